'use strict';

// Unsaved configuration across the end of a session: the program restarted
// with a password under an open page, a configuration stored elsewhere while
// the session was over (however often it ends before Save), and Sign out in
// another tab of the same browser.

const assert = require('node:assert/strict');
const {after, before, test} = require('node:test');
const {
  launchBrowser, numberedItems, openPage, rss, startFeedServer, startProgram, textOf: text, waitFor,
} = require('./harness');

const PASSWORD = 'high water';
const HOOK = 'http://127.0.0.1:9/hooks/one';
// Where the first test's save leaves the configuration; the later tests start from it.
const saved = () => ({
  feeds: [{url: harbour, name: 'Harbour (renamed)', intervalSeconds: 900, enabled: true},
    {url: lighthouse, name: 'Lighthouse', intervalSeconds: 1200, enabled: true}],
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

// A tab that expects the session to end under it. The clock of its browser is
// held, so the 10-second refresh runs only when a test moves the clock on;
// `context` makes it another tab of that page's browser.
async function openTab(context) {
  const tab = await openPage(browser, {context});
  if (!context) {
    const now = Date.now();
    await tab.page.clock.install({time: now});
    await tab.page.clock.pauseAt(now + 1000);
  }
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

// The sign-in form: the sign-in page's, or the one the main page shows once
// its session has ended.
async function signIn(page) {
  await page.locator('#login-form').waitFor();
  await page.fill('#password', PASSWORD);
  await page.click('#login-button');
  await loaded(page);
}

async function endSession(tab) {
  assert.equal((await tab.context.request.post(program.url + 'logout')).status(), 200);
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

async function savedOrRefused(page) {
  await waitFor(async () => (await text(page, '#message')).startsWith('Configuration saved.')
    || page.isVisible('#conflict'), {message: 'the save to end'});
}

test('a restart that adds a password keeps typed changes on the page, and nothing in the browser', async () => {
  const tab = await openTab();
  const {page} = tab;
  await page.goto(program.url);
  await loaded(page);
  const stored = program.readJson('tidecaster.json');

  // A renamed feed, a new one, and the webhook narrowed to the new one.
  await feedRow(page, 0).locator('.field-name input').fill('Harbour (renamed)');
  await page.click('#add-feed');
  await feedRow(page, 1).locator('.field-name input').fill('Lighthouse');
  await feedRow(page, 1).locator('.field-url input').fill(lighthouse);
  await feedRow(page, 1).locator('.field-interval input').fill('1200');
  await page.click('#tab-webhooks');
  await page.locator('#webhook-list .choice input').nth(1).uncheck();
  assert.deepEqual(await choiceChecks(page), [false, false, true]);

  await program.restart({password: PASSWORD});
  // The 10-second refresh meets the 401, and the sign-in form shows.
  await page.clock.fastForward(10000);
  await page.locator('#login-form').waitFor();
  // Webhook URLs often carry tokens: nothing goes to storage that may reach the disk.
  assert.equal(await page.evaluate(() => sessionStorage.length + localStorage.length), 0);
  assert.equal(await page.isVisible('#content'), false, 'nothing of the configuration stays in sight');
  assert.deepEqual(program.readJson('tidecaster.json'), stored, 'nothing is saved on the way');

  await signIn(page);
  assert.equal(await text(page, '#message'), 'Signed in again. Your changes are not saved yet.');
  assert.equal(await page.isVisible('#conflict'), false);
  assert.deepEqual(await fieldValues(page, '#feed-list .field-name input'), ['Harbour (renamed)', 'Lighthouse']);
  assert.deepEqual(await fieldValues(page, '#feed-list .field-url input'), [harbour, lighthouse]);
  assert.deepEqual(await fieldValues(page, '#feed-list .field-interval input'), ['900', '1200']);
  await page.click('#tab-webhooks');
  assert.deepEqual(await choiceChecks(page), [false, false, true]);
  assert.deepEqual(program.readJson('tidecaster.json'), stored, 'nothing is saved before Save');

  await page.click('#save-top');
  await waitFor(async () => (await text(page, '#message')).startsWith('Configuration saved.'), {message: 'the save'});
  assert.deepEqual(program.readJson('tidecaster.json'), saved());
  tab.assertClean();
  await tab.close();
});

test('a configuration stored elsewhere while the session was over is not overwritten, however often the session '
  + 'ends before Save', async () => {
  const tab = await signedInTab();
  const {page} = tab;
  tab.allowHttpError('/api/config', 412);
  await feedRow(page, 1).locator('.field-name input').fill('Lighthouse beam');

  // The session ends, someone else changes an interval, and the Save meets the end of the session.
  await endSession(tab);
  const elsewhere = saved();
  elsewhere.feeds[1].intervalSeconds = 600;
  await storeElsewhere(elsewhere);
  await page.click('#save-top');
  await signIn(page);
  const shownAtSignIn = await waitFor(() => page.isVisible('#conflict'), {timeout: 2000}).catch(() => false);

  // It ends a second time before Save.
  await endSession(tab);
  await page.clock.fastForward(10000);
  await signIn(page);
  await page.click('#save-top');
  await savedOrRefused(page);
  assert.deepEqual(program.readJson('tidecaster.json'), elsewhere, 'the change made elsewhere stays');
  assert.equal(shownAtSignIn, true, 'the conflict shows as soon as the person has signed in');
  assert.equal(await text(page, '#conflict p'), 'The stored configuration was changed elsewhere (in another tab, or '
    + 'by someone else) after this page loaded it. Your changes here are not saved.');
  assert.deepEqual(await fieldValues(page, '#feed-list .field-name input'), ['Harbour (renamed)', 'Lighthouse beam']);
  assert.deepEqual(await fieldValues(page, '#feed-list .field-interval input'), ['900', '1200']);

  // Kept knowingly, the changes replace it at the next Save.
  await page.click('#conflict-keep');
  assert.equal(await page.isVisible('#conflict'), false);
  assert.equal(await text(page, '#message'),
    'Your changes are kept. Save them to replace the configuration stored elsewhere.');
  await page.click('#save-top');
  await waitFor(async () => (await text(page, '#message')).startsWith('Configuration saved.'), {message: 'the save'});
  const mine = saved();
  mine.feeds[1].name = 'Lighthouse beam';
  assert.deepEqual(program.readJson('tidecaster.json'), mine);
  tab.assertClean();
  await tab.close();
});

test('Sign out in one tab ends every tab of the browser and leaves no changes behind', async () => {
  const first = await signedInTab();
  // Every question the first tab asks, answered as `answer` says.
  const questions = [];
  let answer = 'dismiss';
  first.page.on('dialog', (dialog) => {
    questions.push([dialog.type(), dialog.message()]);
    dialog[answer]();
  });
  await feedRow(first.page, 0).locator('.field-name input').fill('Left behind');
  // The first tab's session ends and it waits for the password, its changes on the page.
  await endSession(first);
  await first.page.clock.fastForward(10000);
  await first.page.locator('#login-form').waitFor();

  // Another tab signs in and out again.
  const second = await openTab(first.context);
  await second.page.goto(program.url);
  await signIn(second.page);
  await second.page.click('#sign-out');
  await second.page.locator('#login-form').waitFor();
  assert.equal(await second.page.title(), 'Sign in - Tidecaster');

  // The first tab is back on the sign-in page too, and signing in there shows the stored configuration.
  await first.page.clock.fastForward(10000);
  await waitFor(async () => (await first.page.locator('#content').count()) === 0
    && first.page.isVisible('#login-form'), {message: 'the first tab on the sign-in page'});
  assert.equal(await first.page.evaluate(() => sessionStorage.length + localStorage.length), 0);
  assert.deepEqual(questions, [], 'a tab that Sign out ends asks nothing');
  await signIn(first.page);
  assert.equal(await feedRow(first.page, 0).locator('.field-name input').inputValue(), 'Harbour (renamed)');

  // Sign out asks before it drops changes of its own tab.
  await feedRow(first.page, 0).locator('.field-name input').fill('Unsaved');
  await first.page.click('#sign-out');
  await waitFor(() => questions.length === 1, {message: 'the question'});
  assert.deepEqual(questions, [['confirm', 'Sign out and drop the changes you have not saved?']]);
  assert.equal((await first.context.request.get(program.url + 'api/session')).status(), 200, 'still signed in');
  answer = 'accept';
  await first.page.click('#sign-out');
  await waitFor(async () => (await first.page.title()) === 'Sign in - Tidecaster', {message: 'the sign-out'});
  assert.equal(questions.length, 2, 'asked once');
  first.assertClean();
  second.assertClean();
  await second.close();
  await first.close();
});
