'use strict';

// Unsaved configuration across the end of a session: the program restarted
// with a password under an open page, a save that meets a signed-out server,
// and the ways a kept copy ends.

const assert = require('node:assert/strict');
const {after, before, test} = require('node:test');
const {launchBrowser, numberedItems, openPage, rss, startFeedServer, startProgram, waitFor} = require('./harness');

const PASSWORD = 'high water';
const RESTORED = 'Your unsaved changes were restored; review them and Save';
const HOOK = 'http://127.0.0.1:9/hooks/one';
// Where the first test's save leaves the configuration; the later tests start from it.
const saved = () => ({
  feeds: [{url: lighthouse, name: 'Lighthouse', intervalSeconds: 1200, enabled: true},
    {url: harbour, name: 'Harbour (renamed)', intervalSeconds: 900, enabled: true}],
  webhooks: [{url: HOOK, enabled: true, feedUrls: [lighthouse]}],
});

let program;
let feeds;
let browser;
let harbour;
let lighthouse;

before(async () => {
  feeds = await startFeedServer();
  harbour = feeds.url('harbour');
  lighthouse = feeds.url('lighthouse');
  feeds.set('harbour', rss({title: 'Harbour News', link: feeds.site, items: numberedItems('harbour', 2, feeds.site)}));
  feeds.set('lighthouse', rss({title: 'Lighthouse Log', link: feeds.site,
    items: numberedItems('lighthouse', 2, feeds.site)}));
  // The first day: no password yet.
  program = await startProgram({files: {'tidecaster.json': {
    feeds: [{url: harbour, name: 'Harbour', intervalSeconds: 900, enabled: true}],
    webhooks: [{url: HOOK, enabled: true}],
  }}});
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (program) await program.stop();
  if (feeds) await feeds.close();
});

async function text(page, selector) {
  return (await page.locator(selector).first().textContent()).trim();
}

function feedRow(page, index) {
  return page.locator('#feed-list > .feed-row').nth(index);
}

function fieldValues(page, selector) {
  return page.locator(selector).evaluateAll((fields) => fields.map((field) => field.value));
}

function choiceChecks(page) {
  return page.locator('#webhook-list .webhook-row').first().locator('.choice input')
    .evaluateAll((boxes) => boxes.map((box) => box.checked));
}

// A tab that expects the session to end under it. Its clock is held, so the
// 10-second refresh runs only when a test moves the clock on.
async function openTab() {
  const tab = await openPage(browser);
  const now = Date.now();
  await tab.page.clock.install({time: now});
  await tab.page.clock.pauseAt(now + 1000);
  for (const path of ['/api/status', '/api/deliveries', '/api/entries', '/api/config', '/api/session']) {
    tab.allowHttpError(path, 401);
  }
  return tab;
}

async function loaded(page) {
  await waitFor(() => page.isEnabled('#save-top'), {message: 'the configuration to load'});
  // The first refreshes end, so only what a test does meets the end of the session.
  await waitFor(async () => (await text(page, '#log-page')) !== '', {message: 'the page to finish loading'});
}

async function signIn(page) {
  await page.locator('#login-form').waitFor();
  await page.fill('#password', PASSWORD);
  await page.click('#login-button');
  await loaded(page);
}

// Signs in from elsewhere and stores a configuration, as another person would.
async function storeElsewhere(document) {
  const login = await fetch(program.url + 'login', {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({password: PASSWORD}),
  });
  assert.equal(login.status, 200);
  const cookie = login.headers.get('set-cookie').split(';')[0];
  const put = await fetch(program.url + 'api/config', {
    method: 'PUT', headers: {'Content-Type': 'application/json', Cookie: cookie}, body: JSON.stringify(document),
  });
  assert.equal(put.status, 200, await put.text());
}

// A signed-in tab on the configuration the first test saved.
async function signedInTab() {
  await storeElsewhere(saved());
  const tab = await openTab();
  await tab.page.goto(program.url);
  await signIn(tab.page);
  return tab;
}

async function restoredNotice(page) {
  if (!(await page.isVisible('#restored'))) return null;
  return {text: await text(page, '#restored p'), stale: await page.isVisible('#restored-stale')};
}

test('a restart that adds a password keeps typed changes for review after signing in', async () => {
  const tab = await openTab();
  const {page} = tab;
  await page.goto(program.url);
  await loaded(page);
  const stored = program.readJson('tidecaster.json');

  // A renamed feed, a new one, and the webhook narrowed to the new one.
  await feedRow(page, 0).locator('.field-name input').fill('Harbour (renamed)');
  await page.click('#add-feed');
  await feedRow(page, 0).locator('.field-name input').fill('Lighthouse');
  await feedRow(page, 0).locator('.field-url input').fill(lighthouse);
  await feedRow(page, 0).locator('.field-interval input').fill('1200');
  await page.click('#tab-webhooks');
  await page.locator('#webhook-list .choice input').nth(2).uncheck();
  assert.deepEqual(await choiceChecks(page), [false, true, false]);

  await program.restart({password: PASSWORD});
  // The 10-second refresh meets the 401 and the page reloads into the sign-in form.
  await page.clock.fastForward(10000);
  await page.locator('#login-form').waitFor();
  assert.equal(await page.isVisible('#unsaved-hint'), true);
  assert.equal(await text(page, '#unsaved-hint'), 'Your unsaved changes are kept in this tab; sign in to review them.');
  assert.deepEqual(program.readJson('tidecaster.json'), stored, 'nothing is saved on the way');

  await signIn(page);
  assert.deepEqual(await restoredNotice(page), {text: RESTORED, stale: false});
  assert.deepEqual(await fieldValues(page, '#feed-list .field-name input'), ['Lighthouse', 'Harbour (renamed)']);
  assert.deepEqual(await fieldValues(page, '#feed-list .field-url input'), [lighthouse, harbour]);
  assert.deepEqual(await fieldValues(page, '#feed-list .field-interval input'), ['1200', '900']);
  await page.click('#tab-webhooks');
  assert.deepEqual(await choiceChecks(page), [false, true, false]);
  assert.deepEqual(program.readJson('tidecaster.json'), stored, 'nothing is saved before Save');

  await page.click('#save-top');
  await waitFor(async () => (await text(page, '#message')).startsWith('Configuration saved.'), {message: 'the save'});
  assert.deepEqual(program.readJson('tidecaster.json'), saved());
  assert.equal(await restoredNotice(page), null, 'the notice ends with the save');
  assert.equal(await page.evaluate(() => sessionStorage.length), 0);
  tab.assertClean();
  await tab.close();
});

test('a save that meets the end of the session keeps the changes; a copy older than the stored configuration '
  + 'says so and can be discarded', async () => {
  const tab = await signedInTab();
  const {page} = tab;
  await feedRow(page, 0).locator('.field-name input').fill('Lighthouse beam');

  // The session ends on the server, and someone else saves meanwhile.
  assert.equal((await tab.context.request.post(program.url + 'logout')).status(), 200);
  const elsewhere = saved();
  elsewhere.feeds[0].intervalSeconds = 600;
  await storeElsewhere(elsewhere);
  await page.click('#save-top');
  await signIn(page);
  assert.deepEqual(await restoredNotice(page), {text: RESTORED, stale: true});
  assert.equal(await text(page, '#restored-stale'), 'The stored configuration has changed since these edits were '
    + 'made; saving them replaces that change. Discard them to see the stored configuration.');
  assert.deepEqual(await fieldValues(page, '#feed-list .field-name input'), ['Lighthouse beam', 'Harbour (renamed)']);
  assert.deepEqual(await fieldValues(page, '#feed-list .field-interval input'), ['1200', '900']);
  assert.deepEqual(program.readJson('tidecaster.json'), elsewhere);

  await page.click('#discard-restored');
  assert.equal(await restoredNotice(page), null);
  assert.deepEqual(await fieldValues(page, '#feed-list .field-name input'), ['Lighthouse', 'Harbour (renamed)']);
  assert.deepEqual(await fieldValues(page, '#feed-list .field-interval input'), ['600', '900']);
  assert.deepEqual(program.readJson('tidecaster.json'), elsewhere);

  // Restored once only: a reload shows the stored configuration.
  await page.reload();
  await loaded(page);
  assert.equal(await restoredNotice(page), null);
  tab.assertClean();
  await tab.close();
});

test('nothing is kept once saved, nor after Sign out', async () => {
  const tab = await signedInTab();
  const {page} = tab;

  // The session ends with every change saved.
  await feedRow(page, 0).locator('.field-name input').fill('Lighthouse lamp');
  // A save ends by refreshing the entries; only then does the session end.
  const entriesAfterSave = page.waitForResponse((response) => response.url().includes('/api/entries'));
  await page.click('#save-top');
  await entriesAfterSave;
  assert.match(await text(page, '#message'), /^Configuration saved\./);
  assert.equal((await tab.context.request.post(program.url + 'logout')).status(), 200);
  await page.click('#tab-status');
  await page.click('#refresh-status');
  await page.locator('#login-form').waitFor();
  assert.equal(await page.isVisible('#unsaved-hint'), false);
  await signIn(page);
  assert.equal(await restoredNotice(page), null);

  // Signing out leaves nothing behind for whoever signs in next on this tab, even when a refresh
  // meets the ended session first: the answer to the sign-out is held back until the page reloads.
  await page.click('#tab-feeds');
  await feedRow(page, 0).locator('.field-name input').fill('Left behind');
  await page.click('#tab-status');
  await page.route('**/logout', (route) => route.fetch());
  await page.click('#sign-out');
  await waitFor(async () => (await tab.context.request.get(program.url + 'api/session')).status() === 401,
    {message: 'the session to end'});
  await page.clock.fastForward(10000);
  await page.locator('#login-form').waitFor();
  assert.equal(await page.isVisible('#unsaved-hint'), false);
  assert.equal(await page.evaluate(() => sessionStorage.length), 0);
  await page.unroute('**/logout');
  await signIn(page);
  assert.equal(await restoredNotice(page), null);
  assert.equal(await feedRow(page, 0).locator('.field-name input').inputValue(), 'Lighthouse lamp');
  tab.assertClean();
  await tab.close();
});
