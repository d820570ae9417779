'use strict';

// Two tabs of one browser on one configuration, and leaving a page that holds
// unsaved changes; the program without a password.

const assert = require('node:assert/strict');
const {after, before, test} = require('node:test');
const {launchBrowser, openPage, startProgram, textOf: text, waitFor} = require('./harness');

// Nothing is polled or delivered: the feed is disabled and the port closed.
const FEED = 'http://127.0.0.1:9/feeds/tide.xml';
const HOOK = 'http://127.0.0.1:9/hooks/one';
const OTHER_HOOK = 'http://127.0.0.1:9/hooks/two';
const SAVED = 'Configuration saved. The poller will pick up your changes automatically.';

let program;
let browser;

before(async () => {
  program = await startProgram();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (program) await program.stop();
});

function interval(page) {
  return page.locator('#feed-list > .feed-row').first().locator('.field-interval input');
}

async function openMain(context) {
  const tab = await openPage(browser, {context});
  tab.allowHttpError('/api/config', 412);
  await tab.page.goto(program.url);
  await waitFor(() => tab.page.isEnabled('#save-top'), {message: 'the configuration to load'});
  return tab;
}

// Saves and answers the message shown, or "conflict".
async function save(page) {
  await page.click('#save-top');
  await waitFor(async () => ((await text(page, '#message')) !== '' || page.isVisible('#conflict'))
    && page.isEnabled('#save-top'), {message: 'the save to end'});
  return (await page.isVisible('#conflict')) ? 'conflict' : text(page, '#message');
}

test('a tab never saves its older copy over a newer configuration: it shows the conflict and lets the person '
  + 'reload or keep their changes', async () => {
  await program.putConfig({feeds: [{url: FEED, name: 'Tide', intervalSeconds: 900, enabled: false}],
    webhooks: [{url: HOOK, enabled: true}]});
  const first = await openMain();
  const second = await openMain(first.context);

  // The second tab adds an endpoint; the first, loaded before, changes an interval.
  await second.page.click('#tab-webhooks');
  await second.page.click('#add-webhook');
  await second.page.locator('#webhook-list .webhook-row').last().locator('input[type="url"]').fill(OTHER_HOOK);
  assert.equal(await save(second.page), SAVED);
  await interval(first.page).fill('1200');
  const outcome = await save(first.page);
  assert.deepEqual(program.readJson('tidecaster.json').webhooks.map((hook) => hook.url), [HOOK, OTHER_HOOK],
    'the endpoint saved in the other tab stays');
  assert.equal(program.readJson('tidecaster.json').feeds[0].intervalSeconds, 900);
  assert.equal(outcome, 'conflict');
  assert.equal(await first.page.getAttribute('#conflict .notice-text', 'role'), 'alert');
  assert.equal(await interval(first.page).inputValue(), '1200', 'the changes stay on the page');

  // Reloading shows the other tab's endpoint and drops the interval; made again, both are saved.
  await first.page.click('#conflict-reload');
  await waitFor(async () => (await text(first.page, '#message'))
    === 'Your changes were dropped; the stored configuration is shown.', {message: 'the reload'});
  assert.equal(await first.page.isVisible('#conflict'), false);
  assert.equal(await interval(first.page).inputValue(), '900');
  assert.deepEqual(await first.page.locator('#webhook-list input[type="url"]').evaluateAll(
    (fields) => fields.map((field) => field.value)), [HOOK, OTHER_HOOK]);
  await interval(first.page).fill('1200');
  assert.equal(await save(first.page), SAVED);
  assert.equal(program.readJson('tidecaster.json').feeds[0].intervalSeconds, 1200);
  assert.equal(program.readJson('tidecaster.json').webhooks.length, 2);

  // A tab without changes of its own that meets a newer configuration shows it instead of saving its copy.
  assert.equal(await save(second.page), 'The configuration was changed elsewhere since this page loaded it; '
    + 'the stored configuration is shown now.');
  assert.equal(await interval(second.page).inputValue(), '1200');
  assert.equal(await second.page.isVisible('#conflict'), false);

  // A public URL saved meanwhile, here by the same tab, is no conflict: a save keeps the stored one.
  const settingsLoaded = first.page.waitForResponse((response) => response.url().endsWith('/api/settings'));
  await first.page.click('#settings-button');
  await settingsLoaded;
  await first.page.fill('#public-url', 'https://feeds.example.com/tc/');
  await first.page.click('#settings-save');
  await waitFor(async () => (await text(first.page, '#message')).startsWith('Settings saved.'), {message: 'settings'});
  await first.page.locator('#feed-list .field-name input').fill('Tide times');
  assert.equal(await save(first.page), SAVED);
  const stored = program.readJson('tidecaster.json');
  assert.deepEqual([stored.publicUrl, stored.feeds[0].name], ['https://feeds.example.com/tc/', 'Tide times']);
  first.assertClean();
  second.assertClean();
  await second.close();
  await first.close();
});

test('a reload or a closed tab asks before unsaved changes are lost', async () => {
  await program.putConfig({feeds: [{url: FEED, name: 'Tide', intervalSeconds: 900, enabled: false}], webhooks: []});
  const tab = await openMain();
  const {page} = tab;
  const questions = [];
  page.on('dialog', (dialog) => {
    questions.push(dialog.type());
    dialog.dismiss();
  });
  const name = page.locator('#feed-list .field-name input');
  await name.click();
  await page.keyboard.type(' tables');
  await page.reload({timeout: 2000}).catch(() => {});
  assert.deepEqual(questions, ['beforeunload']);
  assert.equal(await name.inputValue(), 'Tide tables', 'the person chose to stay');
  await page.close({runBeforeUnload: true});
  await waitFor(() => questions.length === 2, {message: 'the question on closing'});
  assert.equal(page.isClosed(), false);

  // Saved, or never changed, the page leaves without a word.
  assert.equal(await save(page), SAVED);
  await page.reload();
  await waitFor(() => page.isEnabled('#save-top'), {message: 'the configuration to load'});
  await page.reload();
  assert.deepEqual(questions, ['beforeunload', 'beforeunload']);
  tab.assertClean();
  await tab.close();
});
