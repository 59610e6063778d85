// The notification list: a row is asked for again after its notification
// ran (the event stream of popup.js says which), and the state filter
// applies as soon as it is chosen. The page works without this script.
'use strict';

(() => {
  const pending = new Map();  // id -> a refresh under way

  async function refresh(id) {
    const row = document.querySelector(`#alerts tr[data-id="${CSS.escape(id)}"]`);
    if (!row) return;  // not on this page
    const answer = await fetch(`/alert/${encodeURIComponent(id)}/row`, { credentials: 'same-origin' });
    if (answer.status === 404) {
      row.remove();
      return;
    }
    if (!answer.ok) return;
    const holder = document.createElement('tbody');
    holder.innerHTML = await answer.text();
    const fresh = holder.querySelector('tr');
    if (!fresh) return;
    // Keep what the user had open in the row.
    const open = row.querySelector('details.menu[open]');
    if (open) fresh.querySelector('details.menu')?.setAttribute('open', '');
    const focused = document.activeElement === row;
    row.replaceWith(fresh);
    if (focused) fresh.focus();
    fresh.classList.add('updated');
  }

  window.addEventListener('velmorant:run', (event) => {
    const id = event.detail && event.detail.id;
    if (typeof id !== 'string') return;
    // Runs that end close together refresh a row once.
    const previous = pending.get(id) || Promise.resolve();
    const next = previous.then(() => refresh(id)).catch(() => {});
    pending.set(id, next);
    next.then(() => { if (pending.get(id) === next) pending.delete(id); });
  });

  document.addEventListener('DOMContentLoaded', () => {
    const state = document.getElementById('list-state');
    if (state && state.form) state.addEventListener('change', () => state.form.submit());
  });
})();
