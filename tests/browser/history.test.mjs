// The history page of a notification: runs of a local page whose price
// changes, then the plot of the picked prices and the diff of two versions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startVelmorant, screenshot } from './harness.mjs';

// Every request sees a new price and a new line of news.
function startPriceServer() {
  let requests = 0;
  const server = createServer((req, res) => {
    requests += 1;
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<html>\n<body>\n<h1>Shop</h1>\n<price>${40 + requests * 3}.50</price>\n` +
      `<p>News number ${requests}</p>\n<footer>Same footer</footer>\n</body>\n</html>\n`);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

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

test('the history page plots the picked prices and shows what changed', async () => {
  const shop = await startPriceServer();
  const address = `http://127.0.0.1:${shop.address().port}/`;
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    await page.getByRole('link', { name: 'Create…' }).click();
    await page.getByLabel('Gets the information from an Internet address').check();
    await next(page);
    await fillSettings(page,
      `<url>${address}</url><user></user><password></password><type>0</type><post_data></post_data>`,
      address);
    await next(page);
    await page.locator('#cond_type').selectOption('4');
    await page.locator('#cond_tag').fill('price');
    await page.getByRole('button', { name: 'Add the test' }).click();
    await page.getByText('1- Test for a change in content').waitFor();
    await next(page);
    await page.getByLabel('Builds a simple message text').check();
    await next(page);
    await fillSettings(page, '');
    await next(page);
    await page.getByLabel('Does nothing').check();
    await next(page);
    await fillSettings(page, 'none');
    await next(page);
    await page.locator('#pattern-daily').check();
    await page.locator('input[name="daily_days"]').fill('1');
    await next(page);
    await page.locator('#alert_name').fill('Price history');
    await page.getByRole('button', { name: 'Finish' }).click();
    await page.getByText('The notification Price history was created.').waitFor();

    // Three test runs from the property sheet, each seeing a new price.
    await page.locator('table#alerts tbody tr').first().getByRole('link', { name: 'Price history' }).click();
    await page.locator('#alert_name').waitFor();
    const sheet = page.url();
    for (let run = 0; run < 3; run += 1) {
      await page.goto(sheet);
      await page.getByRole('button', { name: 'Test', exact: true }).click();
      await page.getByRole('heading', { name: 'Test Results' }).waitFor();
    }
    await page.goto(sheet);
    await page.getByRole('link', { name: 'History', exact: true }).click();
    await page.getByRole('heading', { name: 'History of Price history' }).waitFor();

    // The recorder writes within a moment: ask again until every run is in.
    const id = new URL(page.url()).pathname.split('/')[2];
    let runs = 0;
    for (let attempt = 0; attempt < 50 && runs < 3; attempt += 1) {
      await page.goto(`${ui.origin}/alert/${id}/history`);
      runs = await page.locator('table.runs tr').count() - 1;
      if (runs < 3) await page.waitForTimeout(200);
    }
    assert.ok(runs >= 3, `at least three runs are listed, not ${runs}`);

    // The plot: one chart of the prices, drawn by the program's own uPlot.
    const figure = page.locator('figure.history-plot[data-tag="price"]');
    await figure.locator('canvas').first().waitFor();
    assert.ok(Number(await figure.getAttribute('data-drawn')) >= 3);
    await figure.locator('.u-over').hover();

    // The diff of the two newest versions: exactly the price and the news.
    const removed = await page.locator('table.diff tr.removed').allInnerTexts();
    const added = await page.locator('table.diff tr.added').allInnerTexts();
    assert.equal(removed.length, 2, removed.join('\n'));
    assert.equal(added.length, 2, added.join('\n'));
    assert.match(removed[0], /<price>\d+\.50<\/price>/);
    assert.match(added[1], /News number \d+/);
    assert.ok(await page.locator('table.diff tr.added mark').count() >= 2, 'words are marked');
    await screenshot(page, 'history');

    // Side by side, markup stripped.
    await page.locator('select[name="view"]').selectOption('side');
    await page.locator('select[name="markup"]').selectOption('strip');
    await page.getByRole('button', { name: 'Compare' }).click();
    await page.locator('table.diff.side').waitFor();
    await page.locator('figure.history-plot canvas').first().waitFor();
    assert.equal(await page.locator('table.diff.side td.removed').count(), 2);
    assert.ok(!(await page.locator('table.diff.side').innerText()).includes('<price>'));
    await screenshot(page, 'history-side-by-side');

    // The values download.
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('link', { name: 'Download the values (CSV)' }).click(),
    ]);
    const { readFileSync } = await import('node:fs');
    const csv = readFileSync(await download.path(), 'utf8');
    assert.match(csv, /^time,tag,value\n/);
    assert.match(csv, /,price,\d+\.50\n/);
  } finally {
    await ui.stop();
    shop.close();
  }
});
