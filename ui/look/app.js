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
