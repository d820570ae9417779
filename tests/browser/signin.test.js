'use strict';

// Sign-in page, sessions and sign-out, against the program with a password.

const assert = require('node:assert/strict');
const {after, before, test} = require('node:test');
const {launchBrowser, openPage, startProgram, textOf: text, waitFor} = require('./harness');

const PASSWORD = 'tide and time';

let program;
let browser;

before(async () => {
  program = await startProgram({password: PASSWORD});
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (program) await program.stop();
});

async function signIn(page, url, password) {
  await page.goto(url);
  await page.fill('#password', password);
  await page.click('#login-button');
  await page.locator('#tab-feeds').waitFor();
}

test('sign-in page refuses a wrong password, then signs in and out', async () => {
  const tab = await openPage(browser);
  const {page} = tab;
  tab.allowHttpError('/login', 401);
  await page.goto(program.url);

  assert.equal(await page.title(), 'Sign in - Tidecaster');
  assert.equal(await text(page, '.eyebrow'), 'FEED AUTOMATION');
  assert.equal(await text(page, 'h1'), 'Tidecaster');
  assert.equal(await text(page, '.lead'), 'Sign in to manage feeds, webhooks, and deliveries.');
  assert.equal(await text(page, 'h2'), 'Sign in');
  assert.equal(await text(page, 'label[for="password"]'), 'Password');
  assert.equal(await text(page, '#login-button'), 'Sign in');
  assert.equal(await text(page, 'footer'), 'Sessions stay signed in for 12 hours of inactivity.');
  assert.equal(await page.getAttribute('#password', 'type'), 'password');
  assert.equal(await page.getAttribute('#password', 'autocomplete'), 'current-password');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  assert.equal(await text(page, '#login-status'), '');

  await page.fill('#password', 'low tide');
  await page.click('#login-button');
  await waitFor(async () => (await text(page, '#login-status')) === 'Incorrect password',
    {message: 'the wrong-password message'});
  assert.match(await page.getAttribute('#login-status', 'class'), /\berror\b/);
  assert.equal(await page.isEnabled('#login-button'), true);
  const selection = await page.evaluate(() => {
    const field = document.getElementById('password');
    return [document.activeElement === field, field.selectionStart, field.selectionEnd, field.value.length];
  });
  assert.deepEqual(selection, [true, 0, 8, 8]);

  await page.fill('#password', PASSWORD);
  await page.click('#login-button');
  await page.locator('#tab-feeds').waitFor();
  assert.equal(await page.title(), 'Tidecaster');
  await page.locator('#sign-out').waitFor({state: 'visible'});
  const cookie = (await tab.context.cookies()).find((item) => item.name === 'tdc_session');
  assert.ok(cookie, 'the session cookie is set');
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Strict');
  // The browser is remembered for 30 days by a token of its own.
  const browserCookie = (await tab.context.cookies()).find((item) => item.name === 'tdc_browser');
  assert.ok(browserCookie, 'the browser cookie is set');
  assert.equal(browserCookie.httpOnly, true);
  assert.equal(browserCookie.sameSite, 'Strict');
  const days = (browserCookie.expires - Date.now() / 1000) / 86400;
  assert.ok(days > 29.9 && days <= 30, String(days));

  await page.click('#sign-out');
  await page.locator('#login-form').waitFor();
  assert.equal(await page.title(), 'Sign in - Tidecaster');
  // Signing out ends the session, not the browser's memory.
  const afterSignOut = await tab.context.cookies();
  assert.equal(afterSignOut.find((item) => item.name === 'tdc_session'), undefined);
  assert.equal(afterSignOut.find((item) => item.name === 'tdc_browser')?.value, browserCookie.value);
  const script = await tab.context.request.get(program.url + 'app.js');
  assert.equal(script.status(), 401);
  tab.assertClean();
  await tab.close();
});

test('a session that ends on the server asks for the password on the page, which then goes on', async () => {
  const tab = await openPage(browser);
  const {page} = tab;
  tab.allowHttpError('/login', 401);
  for (const path of ['/api/status', '/api/deliveries', '/api/entries', '/api/config']) tab.allowHttpError(path, 401);
  await signIn(page, program.url, PASSWORD);
  await page.locator('#sign-out').waitFor({state: 'visible'});
  // Let the first refreshes finish, so that only the button below meets the 401.
  await waitFor(async () => (await text(page, '#log-page')) !== '', {message: 'the page to finish loading'});
  const loads = [];
  page.on('load', () => loads.push(page.url()));

  const signedOut = await tab.context.request.post(program.url + 'logout');
  assert.equal(signedOut.status(), 200);
  await page.click('#tab-status');
  await page.click('#refresh-status');
  await page.locator('#session-ended').waitFor();
  assert.equal(await page.isVisible('#content'), false, 'nothing of the configuration stays in sight');
  assert.equal(await page.title(), 'Sign in - Tidecaster');
  assert.equal(await text(page, '#session-ended .notice'),
    'Your session has ended. Sign in to go on; changes you have not saved stay on this page until then.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');

  await page.fill('#password', 'low tide');
  await page.click('#login-button');
  await waitFor(async () => (await text(page, '#login-status')) === 'Incorrect password',
    {message: 'the wrong-password message'});
  await page.fill('#password', PASSWORD);
  await page.click('#login-button');
  await page.locator('#content').waitFor();
  assert.equal(await page.isVisible('#session-ended'), false);
  assert.equal(await page.title(), 'Tidecaster');
  assert.equal(await text(page, '#message'), 'Signed in again.');
  assert.deepEqual(loads, [], 'the page went on without reloading');
  await page.click('#refresh-status');
  await waitFor(async () => (await text(page, '#status-summary')) === '0 queued deliveries', {message: 'the status'});
  tab.assertClean();
  await tab.close();
});

test('the sixth failed sign-in within five minutes is throttled', async () => {
  // A program of its own, so the throttle does not block the other tests.
  const throttled = await startProgram({password: PASSWORD});
  const tab = await openPage(browser);
  const {page} = tab;
  tab.allowHttpError('/login', 401);
  tab.allowHttpError('/login', 429);
  try {
    await page.goto(throttled.url);
    for (let attempt = 1; attempt <= 5; attempt += 1) {
      await page.fill('#password', 'wrong ' + attempt);
      await page.click('#login-button');
      await waitFor(async () => (await page.isEnabled('#login-button'))
        && (await text(page, '#login-status')) === 'Incorrect password', {message: 'refusal ' + attempt});
      await page.fill('#password', '');
    }
    await page.fill('#password', PASSWORD);
    await page.click('#login-button');
    const message = await waitFor(async () => {
      const shown = await text(page, '#login-status');
      return shown.startsWith('Too many') ? shown : null;
    }, {message: 'the throttle message'});
    const match = /^Too many failed sign-in attempts\. Try again in (\d+) seconds\.$/.exec(message);
    assert.ok(match, message);
    assert.ok(Number(match[1]) >= 1 && Number(match[1]) <= 300, message);
    assert.match(await page.getAttribute('#login-status', 'class'), /\berror\b/);
    assert.equal(await page.title(), 'Sign in - Tidecaster');
    tab.assertClean();
  } finally {
    await tab.close();
    await throttled.stop();
  }
});
