// Velmorant main window: the new-notification wizard and the property
// sheets. Every page works without this script; it only saves clicks.
'use strict';

document.addEventListener('DOMContentLoaded', () => {
  // Escape cancels the open dialog or the wizard, as in a desktop dialog.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    const cancel = document.querySelector('[data-cancel]');
    if (cancel) {
      event.preventDefault();
      cancel.click();
    }
  });

  // The condition dialog: the value's label follows the chosen test, and
  // the change test takes no value.
  for (const select of document.querySelectorAll('select.condition-type')) {
    const form = select.form;
    const label = form.querySelector('#cond_value_label');
    const row = form.querySelector('.condition-value');
    const update = () => {
      const option = select.selectedOptions[0];
      if (label && option) label.textContent = option.dataset.prompt;
      if (row) row.hidden = select.value === '4';
    };
    select.addEventListener('change', update);
    update();
  }

  // Double-clicking a plug-in in a picker goes on as Next or "Use this plug-in" would.
  for (const radio of document.querySelectorAll('fieldset.picker input[type="radio"]')) {
    radio.closest('label').addEventListener('dblclick', () => {
      const form = radio.form;
      for (const selector of ['button[value="choose"]', 'button[value="next"]:not(.sr)',
        'button[type="submit"]:not(.sr)']) {
        const button = form.querySelector(selector);
        if (button) {
          button.click();
          return;
        }
      }
    });
  }
});
