// A notification that alerts through ntfy, made in the wizard: its form's
// "Send a test message" reaches a local ntfy stand-in and shows its answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startVelmorant, screenshot } from './harness.mjs';

// Records what is published; answers as ntfy does.
function startNtfy() {
  const published = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      published.push({ method: req.method, url: req.url, body });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"id":"abc","event":"message"}');
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, published }));
  });
}

function startPage() {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<html><body><price>41.50</price></body></html>');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

async function next(page) {
  await page.getByRole('button', { name: /Next/ }).click();
  await page.waitForLoadState();
}

test('the wizard makes an ntfy sender and sends a test message', async () => {
  const ntfy = await startNtfy();
  const shop = await startPage();
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    await page.getByRole('link', { name: 'Create…' }).click();
    await page.getByLabel('Gets the information from an Internet address').check();
    await next(page);
    await page.locator('fieldset.plugin-form input[type="text"]').first()
      .fill(`http://127.0.0.1:${shop.address().port}/`);
    await next(page);
    await next(page);  // no tests
    await page.getByLabel('Builds a simple message text').check();
    await next(page);
    await next(page);
    await page.getByText('Please pick the delivery method').waitFor();
    await page.getByLabel('Sends to an ntfy topic').check();
    await next(page);

    await page.locator('input[name="push_server"]').fill(`http://127.0.0.1:${ntfy.server.address().port}`);
    await page.locator('input[name="push_topic"]').fill('alerts');
    await page.locator('input[name="push_token"]').fill('tk_from_the_page');
    await page.getByRole('button', { name: 'Send a test message' }).click();
    const answer = page.locator('.push-test-answer');
    await answer.getByText('The test message was sent. The service answered 200').waitFor();
    await screenshot(page, 'push-test-message');
    assert.equal(ntfy.published.length, 1);
    const sent = ntfy.published[0];
    assert.equal(sent.method, 'POST');
    assert.equal(sent.url, '/');
    const body = JSON.parse(sent.body);
    assert.equal(body.topic, 'alerts');
    assert.equal(body.message, 'This is a test message from Velmorant.');

    // A topic left out is refused in place, and nothing is sent.
    await page.locator('input[name="push_topic"]').fill('');
    await page.getByRole('button', { name: 'Send a test message' }).click();
    await answer.getByText('The test message was not sent: Please enter the topic.').waitFor();
    assert.equal(ntfy.published.length, 1);

    await page.locator('input[name="push_topic"]').fill('alerts');
    await next(page);
    await page.locator('#pattern-daily').check();
    await next(page);
    await page.locator('#alert_name').fill('Shop to phone');
    await page.getByRole('button', { name: 'Finish' }).click();
    await page.getByText('The notification Shop to phone was created.').waitFor();
    // The token went into the notification, never back to a page.
    const rows = page.locator('table#alerts tbody tr');
    await rows.first().getByRole('link', { name: 'Shop to phone' }).click();
    await page.getByRole('link', { name: 'Delivery options' }).click();
    await page.getByRole('link', { name: 'Change…' }).nth(1).click();
    await page.locator('input[name="push_token"][data-secret="set"]').waitFor();
    assert.doesNotMatch(await page.content(), /tk_from_the_page/);
    // Sent from the sheet, the stored token goes along without the page knowing it.
    await page.getByRole('button', { name: 'Send a test message' }).click();
    await page.locator('.push-test-answer').getByText('The test message was sent.').waitFor();
    assert.equal(ntfy.published.length, 2);
  } finally {
    await ui.stop();
    ntfy.server.close();
    shop.close();
  }
});
