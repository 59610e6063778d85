// Creating, test-running, exporting, importing, disabling and deleting a
// notification through the main window, with a local page as its source.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { startVelmorant, screenshot } from './harness.mjs';

// The price goes up with every request, so every run sees a change (the
// engine may already have run the new notification on its own).
function startPriceServer() {
  let requests = 0;
  const server = createServer((req, res) => {
    requests += 1;
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<html><body><h1>Shop</h1><price>${40 + requests}.50</price></body></html>`);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// A step that shows a plug-in's settings: the raw editor takes the text,
// a form of its own gets `address` in its first text field when given.
async function fillSettings(page, raw, address) {
  const rawEditor = page.locator('textarea[name="configuration"]');
  if (await rawEditor.count() > 0) {
    await rawEditor.fill(raw);
  } else if (address) {
    await page.locator('fieldset.plugin-form input[type="text"], fieldset.plugin-form input[type="url"]').first().fill(address);
  }
}

async function next(page) {
  await page.getByRole('button', { name: /Next/ }).click();
  await page.waitForLoadState();
}

test('a notification is created, tested, exported, imported, disabled and deleted', async () => {
  const shop = await startPriceServer();
  const address = `http://127.0.0.1:${shop.address().port}/`;
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    await page.getByRole('link', { name: 'Create…' }).click();
    await page.getByText('Please select how the information should be gathered').waitFor();
    await page.getByLabel('Gets the information from an Internet address').check();
    await screenshot(page, 'wizard-source');
    await next(page);

    await fillSettings(page,
      `<url>${address}</url><user></user><password></password><type>0</type><post_data></post_data>`,
      address);
    await next(page);

    // Tests: a refused one shows the dialog's message, then a change test.
    await page.locator('#cond_type').selectOption('8');
    await page.locator('#cond_value').fill('42.50');
    await page.getByRole('button', { name: 'Add the test' }).click();
    await page.getByText('For this type of condition you need to specify tag information').waitFor();
    await page.locator('#cond_type').selectOption('4');
    // A change test takes no value.
    await page.locator('#cond_value').waitFor({ state: 'hidden' });
    await page.locator('#cond_tag').fill('price');
    await page.getByRole('button', { name: 'Add the test' }).click();
    await page.getByText('1- Test for a change in content').waitFor();
    assert.match(await page.locator('table.tests').innerText(), /"<price>" and "<\/price>"/);
    await screenshot(page, 'wizard-tests');
    await next(page);

    await page.getByLabel('Builds a simple message text').check();
    await next(page);
    await fillSettings(page, '');
    await next(page);
    await page.getByText('Please pick the delivery method').waitFor();
    await page.getByLabel('Does nothing').check();
    await next(page);
    await fillSettings(page, 'none');
    await next(page);

    // The schedule refuses a pattern of every 0 days.
    await page.locator('#pattern-daily').check();
    await page.locator('input[name="daily_days"]').fill('0');
    await next(page);
    await page.locator('.notice.error').getByText('Invalid day frequency').waitFor();
    await screenshot(page, 'wizard-schedule-invalid');
    await page.locator('input[name="daily_days"]').fill('1');
    await next(page);

    await page.locator('#alert_name').fill('Price watch');
    await page.locator('#alert_description').fill('The price of the local shop');
    await page.getByRole('button', { name: 'Finish' }).click();
    await page.getByText('The notification Price watch was created.').waitFor();
    const rows = page.locator('table#alerts tbody tr');
    assert.equal(await rows.count(), 1);
    await screenshot(page, 'list');

    // The property sheet, its tests tab, and a test run from there.
    await rows.first().getByRole('link', { name: 'Price watch' }).click();
    await page.locator('#alert_name').waitFor();
    await page.getByRole('link', { name: 'Tests', exact: true }).click();
    await page.getByText('1- Test for a change in content').waitFor();
    await screenshot(page, 'property-sheet-tests');
    await page.getByRole('button', { name: 'Test', exact: true }).click();
    await page.getByRole('heading', { name: 'Test Results' }).waitFor();
    const log = await page.locator('pre.log').innerText();
    for (const step of ['-Getting the information-', '-Testing the information-',
      '-Building the alert message-', '-Sending the alert-', 'Alert was sent successfully']) {
      assert.ok(log.includes(step), `the step messages hold "${step}":\n${log}`);
    }
    await screenshot(page, 'test-results');

    // Export, then import the file again.
    await page.getByRole('link', { name: 'Back to the list' }).first().click();
    // A row's commands are in its Actions menu.
    await rows.first().locator('details.menu summary').click();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      rows.first().getByRole('link', { name: 'Export' }).click(),
    ]);
    assert.match(download.suggestedFilename(), /^Price watch\.vlm$/);
    const exported = await download.path();
    const text = readFileSync(exported, 'utf8');
    assert.ok(text.includes('<name>Price watch</name>'));
    assert.ok(!text.includes('<id>'), 'an export carries no id');
    await page.goto(`${ui.origin}/import`);
    await page.locator('#file').setInputFiles(exported);
    await page.getByRole('button', { name: 'Show what it will do', exact: true }).click();
    await page.getByRole('button', { name: 'Save and schedule' }).click();
    await page.getByText('Saved the alert Price watch').waitFor();
    assert.equal(await rows.count(), 2);

    // Disable one, delete the other.
    await rows.first().locator('details.menu summary').click();
    await rows.first().getByRole('button', { name: 'Disable' }).click();
    await page.getByText('The notification Price watch was disabled.').waitFor();
    assert.equal(await page.locator('table#alerts tr.state-disabled').count(), 1);
    page.once('dialog', (dialog) => dialog.accept());
    const other = page.locator('table#alerts tr.state-active, table#alerts tr.state-done').first();
    await other.locator('details.menu summary').click();
    await other.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('The notification Price watch was deleted.').waitFor();
    assert.equal(await rows.count(), 1);
    assert.equal(await page.locator('table#alerts tr.state-disabled').count(), 1);
  } finally {
    await ui.stop();
    await new Promise((resolve) => shop.close(resolve));
  }
});
