// Imports that carry configuration wizards, answered in the main window;
// a calendar reminder made from its template; the e-mail setup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startVelmorant, screenshot } from './harness.mjs';

const body =
  '<name>Watch USER_NAME</name>' +
  '<description>Looks for SEARCH_TERM</description>' +
  '<information_source><plugin_key>55A9FBD7-7EA8-4614-9493-097CAD53FC35</plugin_key>' +
  '<configuration>q=QUERY;extra=EXTRA</configuration></information_source>';

const pageWizard =
  `<alert_config>${body}<config_wizard><wiz_page_count>3</wiz_page_count>` +
  '<config_wiz_page><wiz_info>What is your name?</wiz_info><wiz_replace>USER_NAME</wiz_replace></config_wiz_page>' +
  '<config_wiz_page><wiz_info>What should it look for?</wiz_info><wiz_replace>SEARCH_TERM</wiz_replace>' +
  '<wiz_mid>"@mid@" in the news</wiz_mid></config_wiz_page>' +
  '<config_wiz_page><wiz_info>Anything else? (optional)</wiz_info><wiz_replace>EXTRA</wiz_replace>' +
  '<wiz_flag>1<wiz_flag></config_wiz_page>' +
  '</config_wizard></alert_config>';

// Two pages: the first posts the search with a pre-replacement, the second
// the name and finishes; both can cancel.
const htmlWizard =
  `<alert_config>${body.replace('SEARCH_TERM', 'the web')}<config_wizard><wiz_page_count>0</wiz_page_count></config_wizard>` +
  '<html_config_wizard><html_wizard>' +
  '<page><page_name>start.htm</page_name><content><>html><>body><>h1>Search<>/h1>' +
  '<>form method="post" action="second.htm"><>input type="hidden" name="prekey" value="quoted">' +
  '<>input type="hidden" name="key" value="QUERY"><>label>Search for <>input name="val" id="val"><>/label>' +
  '<>button id="next">Next<>/button><>/form><>a id="cancel" href="cancel.htm">Cancel<>/a><>/body><>/html></content>' +
  '<prerep_name>quoted</prerep_name><prerep_string>[$(prerep_old)]</prerep_string></page>' +
  '<page><page_name>second.htm</page_name><content><>html><>body><>h1>Who<>/h1>' +
  '<>form method="post" action="finish.htm"><>input type="hidden" name="key2" value="USER_NAME">' +
  '<>label>Name <>input name="val2" id="val2"><>/label><>button id="finish">Finish<>/button><>/form><>/body><>/html></content></page>' +
  '</html_wizard></html_config_wizard></alert_config>';

async function upload(page, text) {
  await page.goto(new URL('/import', page.url()).href);
  await page.setInputFiles('#file', { name: 'offer.vlm', mimeType: 'application/octet-stream', buffer: Buffer.from(text) });
  await page.getByRole('button', { name: 'Show what it will do', exact: true }).click();
}

function tempEntries(home) {
  const temp = join(home, 'temp');
  return existsSync(temp) ? readdirSync(temp) : [];
}

test('a page wizard asks its questions one by one', async () => {
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    await upload(page, pageWizard);
    await page.locator('h1', { hasText: 'Alerter Configuration' }).waitFor();
    await page.getByLabel('What is your name?').waitFor();
    // An empty required answer keeps the page.
    await page.getByRole('button', { name: 'Next >' }).click();
    await page.getByText('This field should not be empty. Please provide the information.').waitFor();
    await page.getByLabel('What is your name?').fill('ann');
    await page.keyboard.press('Enter');
    await page.getByLabel('What should it look for?').fill('comets');
    await screenshot(page, 'wizard-page');
    await page.getByRole('button', { name: '< Back' }).click();
    assert.equal(await page.getByLabel('What is your name?').inputValue(), 'ann');
    await page.getByRole('button', { name: 'Next >' }).click();
    assert.equal(await page.getByLabel('What should it look for?').inputValue(), 'comets');
    await page.getByRole('button', { name: 'Next >' }).click();
    // The last question may stay empty.
    await page.getByLabel('Anything else? (optional)').waitFor();
    await page.getByRole('button', { name: 'Finish' }).click();
    await page.getByText('Watch ann').first().waitFor();
    await page.getByText('"comets" in the news').waitFor();
    await page.getByRole('button', { name: 'Save and schedule' }).click();
    await page.locator('#alerts').getByText('Watch ann').waitFor();
  } finally {
    await ui.stop();
  }
});

test('an HTML wizard runs its pages in a sandboxed frame', async () => {
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    await upload(page, htmlWizard);
    const frame = page.frameLocator('#wizard-frame');
    await frame.locator('h1', { hasText: 'Search' }).waitFor();
    assert.ok(tempEntries(ui.home).some((name) => name.startsWith('wizard_')), 'the pages are in the temp folder');
    // The publisher's page cannot reach the main window's origin.
    const origin = await page.frames()[1].evaluate(() => {
      try { return String(window.parent.document.title); } catch (e) { return 'blocked'; }
    });
    assert.equal(origin, 'blocked');
    assert.equal(await page.frames()[1].evaluate(() => self.origin), 'null');
    await frame.locator('#val').fill('red giant');
    await frame.locator('#next').click();
    await frame.locator('h1', { hasText: 'Who' }).waitFor();
    await frame.locator('#val2').fill('bo');
    await frame.locator('#finish').click();
    await page.getByText('Watch bo').first().waitFor();
    assert.deepEqual(tempEntries(ui.home).filter((name) => name.startsWith('wizard_')), []);
    await page.getByRole('button', { name: 'Save and schedule' }).click();
    await page.locator('#alerts').getByText('Watch bo').waitFor();
  } finally {
    await ui.stop();
  }
});

test('cancelling either wizard leaves no page file behind', async () => {
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    await upload(page, pageWizard);
    await page.getByLabel('What is your name?').waitFor();
    page.once('dialog', (dialog) => {
      assert.match(dialog.message(), /cancel the alerter configuration process/);
      dialog.accept();
    });
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByText('Wizard cancelled!').waitFor();

    await upload(page, htmlWizard);
    const frame = page.frameLocator('#wizard-frame');
    await frame.locator('h1', { hasText: 'Search' }).waitFor();
    // No keeps the wizard; yes ends it.
    page.once('dialog', (dialog) => dialog.dismiss());
    await frame.locator('#cancel').click();
    await page.waitForTimeout(1200);
    await frame.locator('h1', { hasText: 'Search' }).waitFor();
    page.once('dialog', (dialog) => {
      assert.match(dialog.message(), /cancel the alerter creation wizard/);
      dialog.accept();
    });
    await frame.locator('#cancel').click();
    await page.getByText('Wizard cancelled!').waitFor();
    assert.deepEqual(tempEntries(ui.home).filter((name) => name.startsWith('wizard_')), []);
    await page.goto(`${ui.origin}/`);
    assert.equal(await page.locator('#alerts').count(), 0);
  } finally {
    await ui.stop();
  }
});

test('a calendar reminder is made from its template', async () => {
  const ui = await startVelmorant();
  try {
    const { page } = ui;
    await page.getByRole('link', { name: 'Create from template' }).click();
    await page.getByRole('link', { name: /Calendar reminder/ }).click();
    await page.locator('h1', { hasText: 'Calendar Reminder Setup' }).waitFor();
    await page.getByRole('button', { name: 'OK' }).click();
    // The browser's own check asks for the name first.
    await page.getByLabel('Name', { exact: true }).fill('Water the plants');
    await page.getByLabel('Text', { exact: true }).fill('The ficus too.');
    await page.getByRole('button', { name: 'OK' }).click();
    const notice = await page.locator('.notice').first().textContent().catch(() => '');
    await page.locator('#alerts').getByText('Water the plants').waitFor({ timeout: 5000 }).catch(() => {
      throw new Error(`not created: ${notice}`);
    });
    // The text lies in the reminder's own folder of made files.
    const includes = join(ui.home, 'temp', 'includes');
    const texts = readdirSync(includes, { recursive: true }).filter((name) => name.endsWith('.txt'));
    assert.equal(texts.length, 1);
    assert.equal(ui.readFile(join('temp', 'includes', texts[0])), 'The ficus too.');

    await page.goto(`${ui.origin}/setup/mail`);
    await page.getByLabel('POP3 Mail Server Name:').fill('127.0.0.1:1');
    await page.getByLabel('User Name:').fill('ann');
    await page.getByRole('button', { name: 'Test Mail Server' }).click();
    const status = page.locator('#mail-test-status');
    // The progress text names the mail server too: wait for the outcome.
    await status.filter({ hasText: /mail server|POP3 client/i, hasNotText: /Testing POP3/ })
      .waitFor({ timeout: 60000 });
    assert.doesNotMatch(await status.textContent(), /Testing POP3/);
    await screenshot(page, 'mail-setup');
  } finally {
    await ui.stop();
  }
});
