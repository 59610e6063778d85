// The delivery log: an alert that waited in the outbox across a restart is
// listed with its reason, "Retry now" sends it, and the attempt shows as
// delivered late; GET /health tells an outside monitor without the token.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startVelmorant, screenshot } from './harness.mjs';

const kNoneSenderKey = '28386055-E85B-4273-8278-50292F43CCAA';

function hex(text) {
  return Buffer.from(text, 'latin1').toString('hex');
}

// FNV-1a, 64 bits, as the journal seals each record.
function checksum(text) {
  let hash = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(text, 'latin1')) {
    hash ^= BigInt(byte);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return hash.toString(16).padStart(16, '0');
}

// Local wall-clock time in 100-ns units since 1601.
function stampMinutesAgo(minutes) {
  const local = Date.now() - new Date().getTimezoneOffset() * 60000 - minutes * 60000;
  return (BigInt(local) + 11644473600000n) * 10000n;
}

function journalRecord(seq) {
  const far = stampMinutesAgo(-600);  // the next retry: hours away, so only the button sends it
  const body = ['A', seq, stampMinutesAgo(12), 2, far, hex('id-1'), hex('Price watch'),
    hex(kNoneSenderKey), hex('none'), hex('The price fell to 12.'),
    hex('421 mail server busy')].join('\t');
  return `${body}\t${checksum(body)}\n`;
}

test('the delivery log lists the outbox and a retry delivers late', async () => {
  const ui = await startVelmorant({ files: { 'db/outbox.jnl': journalRecord(1) } });
  try {
    const { page, origin } = ui;
    const before = await fetch(`${origin}/health`);
    assert.equal(before.status, 503);
    assert.equal(await before.text(), 'degraded: 0 failing, 0 overdue, 1 undelivered\n');

    await page.goto(`${origin}/delivery`);
    const waiting = page.locator('table.outbox tbody tr');
    await waiting.first().waitFor();
    assert.equal(await waiting.count(), 1);
    const row = await waiting.first().innerText();
    assert.match(row, /Price watch/);
    assert.match(row, /421 mail server busy/);
    assert.match(row, /The price fell to 12\./);
    await screenshot(page, 'delivery-log');

    await page.getByRole('button', { name: 'Retry now' }).click();
    // The outbox's next tick sends it.
    let attempts = '';
    for (let i = 0; i < 50 && !/delivered late/.test(attempts); ++i) {
      await page.waitForTimeout(200);
      await page.goto(`${origin}/delivery`);
      attempts = await page.locator('table.delivery-attempts').innerText().catch(() => '');
    }
    assert.match(attempts, /Price watch/);
    assert.match(attempts, new RegExp(kNoneSenderKey));
    assert.match(attempts, /delivered late/);
    assert.match(await page.locator('main').innerText(), /The outbox is empty\./);

    const after = await fetch(`${origin}/health`);
    assert.equal(after.status, 200);
    assert.equal(await after.text(), 'ok\n');
  } finally {
    await ui.stop();
  }
});
