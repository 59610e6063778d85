// The main window opens with the entry address and keeps its token in a
// cookie that scripts cannot read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startVelmorant, screenshot } from './harness.mjs';

test('the entry address logs in once and the list shows', async () => {
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    assert.equal(new URL(page.url()).search, '', 'the token leaves the address bar');
    await page.locator('h1').first().waitFor();
    const cookies = await ui.context.cookies();
    assert.ok(cookies.some((c) => c.httpOnly && c.sameSite === 'Strict'));
    assert.equal(await page.evaluate(() => document.cookie), '');
    await screenshot(page, 'empty-list');
  } finally {
    await ui.stop();
  }
});
