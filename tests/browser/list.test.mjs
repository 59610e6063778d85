// The notification list with many notifications: search and pages from the
// address, a failing notification marked failed with its reason and its row
// updated after a run without a reload, and Test with "send even if nothing
// changed".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startVelmorant, screenshot } from './harness.mjs';

const NONE_SOURCE = '55A9FBD7-7EA8-4614-9493-097CAD53FC35';
const WEB_SOURCE = 'B83CDF21-1CBC-42b9-B1DC-DC6811FC2FDB';
const MESSAGE_BUILDER = '5C4DA423-0541-41fe-82A4-1A122262868D';
const NONE_SENDER = '28386055-E85B-4273-8278-50292F43CCAA';
const POPUP_SENDER = 'A8057681-577F-4c27-BC70-69EE8EF7E0E7';

// Inside a stored configuration "<" is written "<>".
const stored = (text) => text.replaceAll('<', '<>');

function alertText({ name, description = '', source = [NONE_SOURCE, 'none'], sender = [NONE_SENDER, 'none'],
  message = 'news', tests = '' }) {
  return '<alert_config>\r\n' +
    `\t\t<name>${name}</name>\r\n` +
    (description ? `\t\t<description>${description}</description>\r\n` : '') +
    `\t\t<information_source>\r\n\t\t<plugin_key>${source[0]}</plugin_key>\r\n` +
    `\t\t<configuration>${stored(source[1])}</configuration>\r\n</information_source>\r\n` +
    tests +
    `\t\t<format>\r\n\t\t<plugin_key>${MESSAGE_BUILDER}</plugin_key>\r\n` +
    `\t\t<configuration>${stored(`<msg>${message}</msg><rep>1</rep>`)}</configuration>\r\n</format>\r\n` +
    `\t\t<send>\r\n\t\t<plugin_key>${sender[0]}</plugin_key>\r\n` +
    `\t\t<configuration>${stored(sender[1])}</configuration>\r\n</send>\r\n` +
    '\t\t<nodefault>1</nodefault>\r\n' +
    '</alert_config>\r\n';
}

// Imports through the import page, as a user's upload would.
async function addAlert(ui, fields) {
  const upload = await ui.context.request.post(`${ui.origin}/import`, {
    multipart: {
      token: ui.token,
      file: { name: 'alert.vlm', mimeType: 'application/octet-stream', buffer: Buffer.from(alertText(fields)) },
    },
  });
  const pending = /name="pending" value="([^"]+)"/.exec(await upload.text());
  assert.ok(pending, `the import of ${fields.name} was not offered`);
  const saved = await ui.context.request.post(`${ui.origin}/import/confirm`, {
    form: { token: ui.token, pending: pending[1] },
  });
  assert.equal(saved.status(), 200);
}

async function idOf(ui, name) {
  const list = await (await ui.context.request.get(`${ui.origin}/?q=${encodeURIComponent(name)}`)).text();
  const found = /<tr tabindex="0" class="[^"]*" data-id="([^"]+)"/.exec(list);
  assert.ok(found, `${name} is not listed`);
  return found[1];
}

test('search and pages over 1,000 notifications, from the address', async () => {
  // Every tenth watches a kettle.
  const imports = [];
  for (let i = 0; i < 1000; i += 1) {
    imports.push(alertText({
      name: `Watch ${String(i).padStart(4, '0')}`,
      description: i % 10 === 0 ? 'The price of the red kettle' : 'A shop page',
    }));
  }
  const ui = await startVelmorant({ imports });
  try {
    const { page } = ui;
    await page.goto(`${ui.origin}/`);
    assert.equal(await page.locator('#alerts tbody tr').count(), 100);
    await page.getByText('1 to 100 of 1000 notifications').waitFor();
    assert.equal(await page.locator('#alerts tbody tr').first().locator('td.name a').textContent(), 'Watch 0000');
    await screenshot(page, 'list-many');

    await page.getByRole('link', { name: 'Next →' }).click();
    await page.getByText('101 to 200 of 1000 notifications').waitFor();
    assert.equal(new URL(page.url()).search, '?page=2');
    assert.equal(await page.locator('#alerts tbody tr').first().locator('td.name a').textContent(), 'Watch 0100');

    // The search goes into the address, so that it can be bookmarked.
    await page.locator('#list-q').fill('KETTLE');
    await page.locator('#list-q').press('Enter');
    await page.getByText('1 to 100 of 100 notifications').waitFor();
    assert.match(page.url(), /[?&]q=KETTLE/);
    const shown = await page.locator('#alerts tbody td.name a').allTextContents();
    assert.equal(shown.length, 100);
    assert.ok(shown.every((name) => Number(name.slice(6)) % 10 === 0), 'only the kettle watches');

    // A header sorts; the second click turns the order round.
    await page.getByRole('link', { name: 'Name' }).click();
    await page.waitForURL(/dir=desc/);
    assert.equal(await page.locator('#alerts tbody tr').first().locator('td.name a').textContent(), 'Watch 0990');

    // A bookmarked search with nothing in it says so.
    await page.goto(`${ui.origin}/?q=no%20such%20watch`);
    await page.getByText('No notification matches the search or the filter.').waitFor();

    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(`${ui.origin}/?q=kettle`);
    await screenshot(page, 'list-phone');
  } finally {
    await ui.stop();
  }
});

test('a failing notification shows failed with its reason and its row follows each run', async () => {
  let answering = true;
  const shop = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<html><body><price>41.50</price></body></html>');
  });
  await new Promise((resolve) => shop.listen(0, '127.0.0.1', resolve));
  const address = `http://127.0.0.1:${shop.address().port}/`;
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    await addAlert(ui, {
      name: 'Kettle price',
      source: [WEB_SOURCE, `<url>${address}</url><user></user><password></password><type>0</type><post_data></post_data>`],
    });
    const id = await idOf(ui, 'Kettle price');
    // Runs from elsewhere (another tab, the schedule): the list stays as it is.
    const runElsewhere = async () => {
      const answer = await ui.context.request.post(`${ui.origin}/alert/${encodeURIComponent(id)}/test`, {
        form: { token: ui.token }, maxRedirects: 0,
      });
      assert.equal(answer.status(), 303);
    };
    await page.goto(`${ui.origin}/`);
    const row = page.locator(`#alerts tr[data-id="${id}"]`);
    assert.equal(await row.locator('.outcome').count(), 0, 'no run seen yet');
    await page.evaluate(() => { window.notReloaded = true; });

    await runElsewhere();
    await row.locator('.outcome-sent').waitFor();

    // The shop goes away: the next run fails, and the row says why.
    await new Promise((resolve) => shop.close(resolve));
    shop.closeAllConnections?.();
    answering = false;
    await runElsewhere();
    await row.locator('.outcome-failed').waitFor();
    assert.equal(await row.locator('.outcome-failed').textContent(), 'failed');
    assert.match(await row.getAttribute('class'), /state-failed/);
    const reason = row.locator('a.reason');
    assert.ok((await reason.textContent()).length > 0, 'the reason is shown');
    assert.ok(!(await reason.textContent()).includes('\n'), 'only its first line');
    assert.equal(await page.evaluate(() => window.notReloaded), true, 'without a reload');
    await screenshot(page, 'list-failed');

    // The filter finds it, and the run log is one click away.
    await page.goto(`${ui.origin}/?state=failed`);
    await page.locator(`#alerts tr[data-id="${id}"] a.reason`).click();
    await page.getByRole('heading', { name: 'Run log' }).waitFor();
    assert.ok(await page.locator('pre.log').count() === 1);
  } finally {
    if (answering) shop.close();
    await ui.stop();
  }
});

test('Test with "send even if nothing changed" sends past a test that holds it back', async () => {
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    const tests = '\t\t<conditions>\r\n\t\t\t<test>\r\n\t\t\t\t<test_type>2</test_type>\r\n' +
      '\t\t\t\t<test_value>never there</test_value>\r\n\t\t\t</test>\r\n\t\t</conditions>\r\n';
    await addAlert(ui, {
      name: 'Held back', message: 'Delivered on request', tests,
      sender: [POPUP_SENDER, '<is_top_most>0</is_top_most><is_tip>1</is_tip><close_time>0</close_time>'],
    });
    await page.goto(`${ui.origin}/`);
    const row = page.locator('#alerts tbody tr').first();

    await row.locator('summary', { hasText: 'Actions' }).click();
    await row.getByRole('button', { name: 'Test' }).click();
    await page.getByRole('heading', { name: 'Test Results' }).waitFor();
    await page.getByText('Nothing was sent').waitFor();
    assert.match(new URL(page.url()).pathname, /\/test\/[A-Za-z0-9-]+$/);

    await page.goto(`${ui.origin}/`);
    await row.locator('summary', { hasText: 'Actions' }).click();
    await row.getByLabel('Send even if nothing changed').check();
    await row.getByRole('button', { name: 'Test' }).click();
    await page.getByText('The alert was sent.').waitFor();
    await page.locator('.popup-tip', { hasText: 'Delivered on request' }).waitFor();
    await screenshot(page, 'test-results');

    // A reload shows the same results and runs nothing again.
    const tips = await page.locator('.popup-tip').count();
    await page.reload();
    await page.getByText('The alert was sent.').waitFor();
    await page.waitForTimeout(500);
    assert.equal(await page.locator('.popup-tip').count(), tips, 'no second alert');
  } finally {
    await ui.stop();
  }
});
