// The settings pages: values changed on two pages stay after a reload and
// land in the registry file; a refused page says why and keeps what was
// typed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startVelmorant, screenshot } from './harness.mjs';

test('settings are kept, written into the registry and refused with a message', async () => {
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    await page.getByRole('link', { name: 'Settings' }).click();
    await page.getByRole('link', { name: 'Logs', exact: true }).click();
    await page.getByLabel('Delete logs older than').fill('12');
    await page.getByLabel('Gathered data in run logs').fill('512');
    await page.getByLabel('Delete logs older than').press('Enter');
    await page.getByText('The Logs settings were saved.').waitFor();
    await page.reload();
    assert.equal(await page.getByLabel('Delete logs older than').inputValue(), '12');
    assert.equal(await page.getByLabel('Gathered data in run logs').inputValue(), '512');

    await page.getByRole('link', { name: 'Email', exact: true }).click();
    await page.waitForURL((url) => url.pathname === '/settings/email');
    await page.waitForLoadState('load');  // the script that keeps typed fields
    const address = page.getByLabel('Sender address');
    // A refusal: the message shows and every field keeps what was typed.
    await address.fill('not-an-address');
    await page.getByLabel('Server').fill('smtp.example.org:2525');
    await page.getByLabel('Password', { exact: true }).fill('typed secret');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('alert').filter({ hasText: 'Please enter a valid email address' }).waitFor();
    assert.equal(await address.inputValue(), 'not-an-address');
    assert.equal(await page.getByLabel('Server').inputValue(), 'smtp.example.org:2525');
    assert.equal(await page.getByLabel('Password', { exact: true }).inputValue(), 'typed secret');

    await address.fill('alerts@example.org');
    await page.getByLabel('Sender name').fill('Desk alerts');
    await page.getByLabel('Security').selectOption('starttls');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('The Email settings were saved.').waitFor();
    await page.reload();
    assert.equal(await address.inputValue(), 'alerts@example.org');
    assert.equal(await page.getByLabel('Security').inputValue(), 'starttls');
    // The stored password is never sent back to the page.
    const password = page.getByLabel('Password', { exact: true });
    assert.equal(await password.inputValue(), '');
    assert.equal(await password.getAttribute('placeholder'), 'unchanged');
    assert.ok(!(await page.content()).includes('typed secret'));
    await screenshot(page, 'settings-email');

    const registry = ui.readFile('registry.ini');
    for (const line of ['logClean=12', 'logData=512', 'From=alerts@example.org',
      'Name=Desk alerts', 'server=smtp.example.org:2525', 'security=starttls',
      'password=typed secret']) {
      assert.ok(registry.split('\n').includes(line), `registry.ini lacks ${line}:\n${registry}`);
    }

    // Escape leaves the sheet without saving.
    await page.getByRole('link', { name: 'Preferences' }).click();
    await page.waitForURL((url) => url.pathname === '/settings/preferences');
    await page.waitForLoadState('load');  // the page's script handles Escape
    await page.getByLabel('Worker threads').fill('9');
    await page.getByLabel('Worker threads').press('Escape');
    await page.waitForURL((url) => url.pathname === '/');
    assert.ok(!ui.readFile('registry.ini').includes('threadAmount=9'));
  } finally {
    await ui.stop();
  }
});
