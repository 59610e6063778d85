// Velmorant main window: the configuration wizards of imports and the
// e-mail setup. Every page works without this script; it adds the
// questions, the keys and the waiting without a page change.
'use strict';

document.addEventListener('DOMContentLoaded', () => {
  // Cancel asks first; Yes posts the cancel form, No stays on the page.
  for (const button of document.querySelectorAll('button[data-ask]')) {
    button.addEventListener('click', (event) => {
      event.preventDefault();
      if (!window.confirm(button.dataset.ask)) return;
      const form = document.getElementById(button.dataset.cancelForm);
      if (form) form.submit();
    });
  }

  // Escape cancels a wizard or a setup.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    const cancel = document.querySelector('button.wizard-cancel, #wizard-cancel button');
    if (cancel) {
      event.preventDefault();
      cancel.click();
    }
  });

  // The HTML wizard: the publisher's pages run in the sandboxed frame; the
  // program tells us when they finish or ask to cancel.
  const html = document.getElementById('html-wizard');
  if (html) {
    const cancelForm = document.getElementById('wizard-cancel');
    const token = cancelForm ? cancelForm.querySelector('input[name="token"]').value : '';
    let busy = false;
    const check = async () => {
      if (busy) return;
      busy = true;
      try {
        const answer = await fetch(html.dataset.state, { cache: 'no-store' });
        const { state } = await answer.json();
        if (state === 'finished' || state === 'gone') {
          window.location.assign(html.dataset.next);
          return;
        }
        if (state === 'ask-cancel') {
          if (window.confirm(html.dataset.question)) {
            cancelForm.submit();
            return;
          }
          await fetch(html.dataset.resume, {
            method: 'POST',
            headers: { 'X-Velmorant-Token': token },
          });
        }
      } catch (error) {
        // The program may be busy or stopping; the next check tries again.
      } finally {
        busy = false;
      }
    };
    window.setInterval(check, 400);
    const frame = document.getElementById('wizard-frame');
    if (frame) frame.addEventListener('load', check);
  }

  // The e-mail setup's connection test: the page stays as it is while the
  // mail reader tries the server.
  const testButton = document.getElementById('mail-test');
  const status = document.getElementById('mail-test-status');
  if (testButton && status) {
    testButton.addEventListener('click', async (event) => {
      event.preventDefault();
      const form = testButton.form;
      const body = new URLSearchParams(new FormData(form));
      body.set('action', 'test');
      testButton.disabled = true;
      status.className = 'status busy';
      status.textContent = status.dataset.progress;
      try {
        // The buttons are named "action", which hides form.action.
        const answer = await fetch(form.getAttribute('action'), {
          method: 'POST',
          headers: { Accept: 'application/json' },
          body,
        });
        const result = await answer.json();
        status.className = result.error ? 'status error' : 'status done';
        status.textContent = result.text;
      } catch (error) {
        status.className = 'status error';
        status.textContent = String(error);
      } finally {
        testButton.disabled = false;
      }
    });
  }

  // Setup's Cancel leaves without the form's checks.
  for (const cancel of document.querySelectorAll('form.mail-setup button.wizard-cancel')) {
    cancel.formNoValidate = true;
  }
});
