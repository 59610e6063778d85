// Velmorant main window: small enhancements over plain HTML forms. Every
// page works without this script.
'use strict';

document.addEventListener('DOMContentLoaded', () => {
  // Ask before commands that cannot be undone.
  for (const form of document.querySelectorAll('form[data-confirm]')) {
    form.addEventListener('submit', (event) => {
      if (!window.confirm(form.dataset.confirm)) event.preventDefault();
    });
  }

  // The list: arrow keys move between rows, Enter opens one, Delete asks
  // to delete it.
  const rows = Array.from(document.querySelectorAll('table.list tbody tr'));
  rows.forEach((row, index) => {
    row.addEventListener('keydown', (event) => {
      if (event.target !== row) return;
      if (event.key === 'ArrowDown' && index + 1 < rows.length) {
        rows[index + 1].focus();
        event.preventDefault();
      } else if (event.key === 'ArrowUp' && index > 0) {
        rows[index - 1].focus();
        event.preventDefault();
      } else if (event.key === 'Enter' && row.dataset.href) {
        window.location.assign(row.dataset.href);
      } else if (event.key === 'Delete') {
        const button = row.querySelector('button.danger');
        if (button) button.click();
      }
    });
    row.addEventListener('dblclick', (event) => {
      if (!event.target.closest('button, a') && row.dataset.href) {
        window.location.assign(row.dataset.href);
      }
    });
  });
  if (rows.length > 0 && document.activeElement === document.body) rows[0].focus();

  // The recurrence editor shows the details of the chosen pattern only.
  const patterns = document.querySelectorAll('input[name="pattern"]');
  const showPattern = () => {
    const chosen = document.querySelector('input[name="pattern"]:checked');
    for (const detail of document.querySelectorAll('.pattern-detail')) {
      detail.hidden = chosen !== null && detail.dataset.pattern !== chosen.value;
    }
  };
  for (const radio of patterns) radio.addEventListener('change', showPattern);
  if (patterns.length > 0) showPattern();
});

// Settings pages (and any sheet that asks for it through these attributes).
document.addEventListener('DOMContentLoaded', () => {
  // Escape leaves a sheet without saving.
  for (const form of document.querySelectorAll('form[data-escape]')) {
    form.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && !event.defaultPrevented) {
        window.location.assign(form.dataset.escape);
      }
    });
  }

  // A box that turns a field on: the field takes part only while it is ticked.
  for (const box of document.querySelectorAll('input[type="checkbox"][data-enables]')) {
    const target = document.getElementById(box.dataset.enables);
    if (!target) continue;
    const apply = () => { target.disabled = !box.checked; };
    box.addEventListener('change', () => {
      apply();
      if (box.checked) target.focus();
    });
    apply();
  }

  // Picking another plug-in shows its settings at once.
  for (const select of document.querySelectorAll('select[data-pick]')) {
    select.addEventListener('change', () => {
      const button = document.getElementById(select.dataset.pick);
      if (button) button.click();
    });
  }

  // A form marked data-keep is sent in the background: a refusal shows its
  // message and leaves every field as typed (passwords too, which the
  // program never sends back); a success goes on to the answer's page.
  for (const form of document.querySelectorAll('form[data-keep]')) {
    form.addEventListener('submit', async (event) => {
      const submitter = event.submitter;
      if (submitter && submitter.dataset.reload !== undefined) return;
      event.preventDefault();
      const data = submitter ? new FormData(form, submitter) : new FormData(form);
      let response;
      try {
        // getAttribute: a field named "action" hides the form's property.
        response = await fetch(form.getAttribute('action'), {
          method: 'POST', body: new URLSearchParams(data), credentials: 'same-origin',
        });
      } catch {
        form.submit();
        return;
      }
      if (response.redirected) {
        window.location.assign(response.url);
        return;
      }
      const answer = new DOMParser().parseFromString(await response.text(), 'text/html');
      const notice = answer.querySelector('main .notice');
      document.querySelector('main .notice')?.remove();
      if (notice) document.querySelector('main h1')?.after(document.importNode(notice, true));
    });
  }

  // "Send a test message": the plug-in form's fields as they stand go to the
  // program, which sends one message and answers with the service's reply.
  for (const button of document.querySelectorAll('button[data-push-test]')) {
    button.addEventListener('click', async () => {
      const form = button.closest('form');
      const output = button.parentElement.querySelector('.push-test-answer');
      if (!form || !output) return;
      const data = new FormData(form);
      data.set('push_key', button.dataset.pushTest);
      output.textContent = 'Sending…';
      button.disabled = true;
      try {
        const response = await fetch('/push-test', {
          method: 'POST', body: new URLSearchParams(data), credentials: 'same-origin',
        });
        output.textContent = await response.text();
      } catch (error) {
        output.textContent = String(error);
      } finally {
        button.disabled = false;
      }
    });
  }

  // "Include secrets": the export links of the page ask for them too.
  for (const box of document.querySelectorAll('input[data-export-secrets]')) {
    box.addEventListener('change', () => {
      for (const link of document.querySelectorAll('a[href*="/export"]')) {
        const url = new URL(link.href, window.location.href);
        if (!/\/alert\/[^/]+\/export$/.test(url.pathname)) continue;
        if (box.checked) url.searchParams.set('secrets', '1');
        else url.searchParams.delete('secrets');
        link.href = url.pathname + url.search;
      }
    });
  }
});
