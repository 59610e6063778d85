// Pop-up alerts in the main window: real notifications (no information
// source, a fixed message, the pop-up sender) are run with the list's test
// command, and their tip boxes and alert windows are checked in the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startVelmorant, screenshot } from './harness.mjs';

const NONE_SOURCE = '55A9FBD7-7EA8-4614-9493-097CAD53FC35';
const MESSAGE_BUILDER = '5C4DA423-0541-41fe-82A4-1A122262868D';
const POPUP_SENDER = 'A8057681-577F-4c27-BC70-69EE8EF7E0E7';

// Inside a stored configuration "<" is written "<>".
const stored = (text) => text.replaceAll('<', '<>');

function alertText(name, message, { isTip = true, topMost = false, closeTime = 0 } = {}) {
  const format = `<msg>${message}</msg><rep>1</rep>`;
  const popup = `<is_top_most>${topMost ? 1 : 0}</is_top_most><is_tip>${isTip ? 1 : 0}</is_tip>` +
    `<close_time>${closeTime}</close_time>`;
  return '<alert_config>\r\n' +
    `\t\t<name>${name}</name>\r\n` +
    `\t\t<information_source>\r\n\t\t<plugin_key>${NONE_SOURCE}</plugin_key>\r\n` +
    '\t\t<configuration>none</configuration>\r\n</information_source>\r\n' +
    `\t\t<format>\r\n\t\t<plugin_key>${MESSAGE_BUILDER}</plugin_key>\r\n` +
    `\t\t<configuration>${stored(format)}</configuration>\r\n</format>\r\n` +
    `\t\t<send>\r\n\t\t<plugin_key>${POPUP_SENDER}</plugin_key>\r\n` +
    `\t\t<configuration>${stored(popup)}</configuration>\r\n</send>\r\n` +
    '\t\t<nodefault>1</nodefault>\r\n' +
    '</alert_config>\r\n';
}

async function alertIds(ui) {
  const list = await (await ui.context.request.get(`${ui.origin}/`)).text();
  return new Set([...list.matchAll(/\/alert\/([^/"]+)\/test/g)].map((m) => decodeURIComponent(m[1])));
}

// Imports the notification through the import page and returns its id.
async function addAlert(ui, name, message, popup) {
  const before = await alertIds(ui);
  const upload = await ui.context.request.post(`${ui.origin}/import`, {
    multipart: {
      token: ui.token,
      file: { name: 'alert.vlm', mimeType: 'application/octet-stream', buffer: Buffer.from(alertText(name, message, popup)) },
    },
  });
  const pending = /name="pending" value="([^"]+)"/.exec(await upload.text());
  assert.ok(pending, `the import of ${name} was not offered`);
  const saved = await ui.context.request.post(`${ui.origin}/import/confirm`, {
    form: { token: ui.token, pending: pending[1] },
  });
  assert.equal(saved.status(), 200);
  const added = [...(await alertIds(ui))].filter((id) => !before.has(id));
  assert.equal(added.length, 1);
  return added[0];
}

// The list's test command, sent by the page itself so that it stays open.
async function runNow(ui, id) {
  const status = await ui.page.evaluate(async ([alertId, token]) => {
    const answer = await fetch(`/alert/${encodeURIComponent(alertId)}/test`, {
      method: 'POST',
      headers: { 'X-Velmorant-Token': token },
    });
    return answer.status;
  }, [id, ui.token]);
  assert.equal(status, 200);
}

async function tipBoxes(page) {
  return page.$$eval('.popup-tip', (boxes) => boxes.map((box) => {
    const r = box.getBoundingClientRect();
    // The notification's name heads the tip; the text is the message's.
    const title = box.querySelector('.popup-tip-title')?.textContent ?? '';
    const text = box.textContent.replace(title, '');
    return { top: Math.round(r.top), bottom: Math.round(r.bottom), right: Math.round(r.right), title, text, shown: box.dataset.shown === '1', closing: !!box.closing };
  }));
}

// Waits until the page shows `count` tip boxes at rest.
async function settledTips(page, count) {
  await page.waitForFunction((n) => {
    const boxes = [...document.querySelectorAll('.popup-tip')];
    return boxes.length === n && boxes.every((b) => b.dataset.shown === '1');
  }, count);
  // Boxes moving down after a close end within a few steps.
  await page.waitForTimeout(400);
  return tipBoxes(page);
}

test('three alerts stack upward and closing the lowest lowers the stack', async () => {
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    const ids = [];
    for (const name of ['First', 'Second', 'Third']) {
      ids.push(await addAlert(ui, name, `${name} alert: the price changed`));
    }
    await page.goto(`${ui.origin}/`);
    const height = await page.evaluate(() => window.innerHeight);
    const width = await page.evaluate(() => window.innerWidth);

    for (const [index, id] of ids.entries()) {
      await runNow(ui, id);
      await settledTips(page, index + 1);
    }
    // Each tip is headed by its notification's name.
    await page.waitForFunction(() => [...document.querySelectorAll('.popup-tip-title')].every((t) => t.textContent));
    let boxes = await tipBoxes(page);
    assert.deepEqual(boxes.map((b) => b.title), ['First', 'Second', 'Third']);
    assert.deepEqual(boxes.map((b) => b.text.replace('\u00d7', '')),
      ['First alert: the price changed', 'Second alert: the price changed', 'Third alert: the price changed']);
    assert.equal(boxes[0].bottom, height - 5, 'the first box sits 5 pixels above the bottom');
    assert.equal(boxes[0].right, width - 5, 'and 5 pixels left of the right edge');
    assert.equal(boxes[1].bottom, boxes[0].top, 'the second stands on the first');
    assert.equal(boxes[2].bottom, boxes[1].top, 'the third on the second');
    const tip = page.locator('.popup-tip-text').first();
    assert.equal(await tip.getAttribute('title'), 'Click here to see all of the alert message');
    await screenshot(page, 'popup-stack');

    // Closing the lowest: the others come down and the next box goes on top.
    const lowestHeight = boxes[0].bottom - boxes[0].top;
    await page.locator('.popup-tip').first().locator('.popup-tip-close').click();
    boxes = await settledTips(page, 2);
    assert.equal(boxes[0].bottom, height - 5);
    assert.equal(boxes[1].bottom, boxes[0].top);
    assert.equal(boxes[0].text.replace('\u00d7', ''), 'Second alert: the price changed');
    await runNow(ui, ids[0]);
    boxes = await settledTips(page, 3);
    assert.equal(boxes[2].bottom, boxes[1].top, 'the new box stands on the stack, not over it');
    assert.equal(boxes[2].bottom, height - 5 - 2 * lowestHeight);

    // Moving to another page keeps them.
    await page.goto(`${ui.origin}/activity`);
    await settledTips(page, 3);
  } finally {
    await ui.stop();
  }
});

test('a long message is cut in the tip box and shown whole in the alert window', async () => {
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    // 150 letters, then words: the cut falls on the first blank from 150.
    const message = 'a'.repeat(150) + 'bbbbbbb ccccc ' + 'word '.repeat(30);
    const long = await addAlert(ui, 'Long', message, { closeTime: 0 });
    const solid = await addAlert(ui, 'Solid', 'z'.repeat(200));
    await page.goto(`${ui.origin}/`);
    await runNow(ui, long);
    await runNow(ui, solid);
    const boxes = await settledTips(page, 2);
    assert.equal(boxes[0].text.replace('\u00d7', ''), 'a'.repeat(150) + 'bbbbbbb...');
    assert.equal(boxes[1].text.replace('\u00d7', ''), 'z'.repeat(180) + '...');

    // A click opens the alert window with the whole message and closes the box.
    await page.locator('.popup-tip-text').first().click();
    const win = page.locator('.popup-alert');
    await win.waitFor();
    // The window is titled with the notification's name.
    assert.equal(await win.locator('.popup-alert-title').textContent(), 'Long');
    assert.equal(await win.locator('.popup-alert-lead').textContent(), 'You have an alert...');
    assert.equal(await win.locator('.popup-alert-message').textContent(), message);
    assert.equal(await win.locator('.popup-alert-message').getAttribute('title'), 'The notification message.');
    assert.equal(await win.locator('.popup-alert-snooze').getAttribute('title'),
      'Snoozes the alert message box specified amount of time.');
    await page.waitForFunction(() => document.querySelectorAll('.popup-tip').length === 1);
    await screenshot(page, 'popup-alert');
    await win.locator('.popup-close').click();
    assert.equal(await page.locator('.popup-alert').count(), 0);
  } finally {
    await ui.stop();
  }
});

test('snooze hides the alert window and shows it again with a beep', async () => {
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    const id = await addAlert(ui, 'Call back', 'Call the bank back', { isTip: false, topMost: true });
    await page.goto(`${ui.origin}/`);
    // A minute of 6 ticks of 40 ms; the tone is counted instead of played.
    await page.evaluate(() => {
      localStorage.setItem('velmorant.snoozeTickMs', '40');
      window.beeps = 0;
      window.AudioContext = class {
        constructor() { this.state = 'running'; this.currentTime = 0; this.destination = {}; }
        createOscillator() { return { frequency: {}, connect: (next) => next, start() { window.beeps += 1; }, stop() {} }; }
        createGain() { return { gain: {}, connect: (next) => next }; }
        resume() {}
      };
    });
    await runNow(ui, id);
    const win = page.locator('.popup-alert');
    await win.waitFor();
    assert.equal(await page.locator('.popup-tip').count(), 0, 'no tip box first');
    const box = await win.boundingBox();
    assert.deepEqual([box.x, box.y], [200, 200], 'top-most at 200, 200');
    assert.ok(await win.evaluate((w) => w.classList.contains('top-most')));
    assert.equal(await win.locator('input[type="number"]').inputValue(), '5');

    // A negative time counts as one minute.
    await win.locator('input[type="number"]').fill('-3');
    const started = Date.now();
    await win.locator('.popup-snooze').click();
    assert.equal(await win.isHidden(), true, 'snooze hides the window');
    await win.waitFor({ state: 'visible', timeout: 5000 });
    const waited = Date.now() - started;
    assert.ok(waited >= 6 * 40, `shown again after ${waited} ms`);
    assert.equal(await win.locator('input[type="number"]').inputValue(), '1');
    assert.equal(await page.evaluate(() => window.beeps), 1);

    // Too long a time is refused and the window stays.
    await win.locator('input[type="number"]').fill('10001');
    await win.locator('.popup-snooze').click();
    assert.equal(await win.isVisible(), true);
    assert.equal(await win.locator('input[type="number"]').evaluate((i) => i.validationMessage),
      'Please enter the snooze time as a whole number from 1 to 10000 minutes.');
  } finally {
    await ui.stop();
  }
});

test('web addresses in a message open only as http or https', async () => {
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    const local = `${ui.origin}/look/app.js`;
    const message = `Read ${local}, www.example.com/news and not file:///etc/passwd, ` +
      'javascript:alert(1) or www.example.org:javascript:alert(2).';
    const id = await addAlert(ui, 'Links', message, { isTip: false });
    await page.goto(`${ui.origin}/`);
    await runNow(ui, id);
    const field = page.locator('.popup-alert-message');
    await field.waitFor();
    assert.equal(await field.textContent(), message, 'the text is shown as it is');
    const links = await field.locator('a').evaluateAll((anchors) => anchors.map((a) => [a.textContent, a.href]));
    assert.deepEqual(links, [[local, local], ['www.example.com/news', 'http://www.example.com/news']]);

    const [opened] = await Promise.all([
      ui.context.waitForEvent('page'),
      field.locator('a').first().click(),
    ]);
    await opened.waitForLoadState();
    assert.equal(opened.url(), local);
    assert.equal(await opened.evaluate(() => window.opener), null, 'no handle back to the main window');
  } finally {
    await ui.stop();
  }
});

test('a pop-up closed in one page is gone from the others, after a reload too; the stack keeps three', async () => {
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    const first = await addAlert(ui, 'Kettle', 'The kettle is cheaper');
    await page.goto(`${ui.origin}/`);
    const other = await ui.context.newPage();
    await other.goto(`${ui.origin}/activity`);
    await other.waitForTimeout(500);  // its stream is open

    await runNow(ui, first);
    await settledTips(page, 1);
    await settledTips(other, 1);
    await page.locator('.popup-tip-close').click();
    await other.waitForFunction(() => document.querySelectorAll('.popup-tip').length === 0);
    await other.reload();
    await other.waitForTimeout(800);
    assert.equal(await other.locator('.popup-tip').count(), 0, 'the server kept it closed');

    // Five at once: three tips and a bar that counts the others.
    const more = [];
    for (const name of ['A', 'B', 'C', 'D']) more.push(await addAlert(ui, name, `${name} changed`));
    await page.goto(`${ui.origin}/`);
    for (const id of [first, ...more]) await runNow(ui, id);
    await settledTips(page, 3);
    await page.locator('.popup-stack-count', { hasText: '+2 more alerts' }).waitFor();
    const bar = await page.locator('.popup-stack-bar').boundingBox();
    const tips = await tipBoxes(page);
    assert.ok(bar.y + bar.height <= Math.min(...tips.map((t) => t.top)) + 1, 'the bar sits over the stack');
    await screenshot(page, 'popup-stack-collapsed');

    // Closing one brings a waiting one up; "Close all" closes them everywhere.
    await page.locator('.popup-tip-close').first().click();
    await page.locator('.popup-stack-count', { hasText: '+1 more alerts' }).waitFor();
    await settledTips(page, 3);
    await other.goto(`${ui.origin}/activity`);
    await settledTips(other, 3);
    await page.getByRole('button', { name: 'Close all' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.popup-tip').length === 0);
    await other.waitForFunction(() => document.querySelectorAll('.popup-tip').length === 0);
    await page.reload();
    await page.waitForTimeout(800);
    assert.equal(await page.locator('.popup-tip').count(), 0);
  } finally {
    await ui.stop();
  }
});
