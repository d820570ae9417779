'use strict';

// The page behind a reverse proxy that serves it under a path prefix.

const assert = require('node:assert/strict');
const {after, before, test} = require('node:test');
const {launchBrowser, openPage, startPrefixProxy, startProgram, waitFor} = require('./harness');

const PASSWORD = 'harbour master';

let program;
let proxy;
let browser;

before(async () => {
  program = await startProgram({password: PASSWORD});
  proxy = await startPrefixProxy(program.url, '/tidecaster/', {weakTags: true});
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (proxy) await proxy.close();
  if (program) await program.stop();
});

test('sign-in, the API and the settings work under a path prefix', async () => {
  const tab = await openPage(browser);
  const {page} = tab;
  // The save after the settings save names the version from before it, and is made again.
  tab.allowHttpError('/api/config', 412);
  const outside = [];
  page.on('request', (request) => {
    if (!request.url().startsWith(proxy.url)) outside.push(request.url());
  });
  await page.goto(proxy.url);
  assert.equal(await page.title(), 'Sign in - Tidecaster');
  await page.fill('#password', PASSWORD);
  await page.click('#login-button');
  await page.locator('#tab-feeds').waitFor();
  await page.locator('#sign-out').waitFor({state: 'visible'});
  await waitFor(async () => (await page.locator('#status-summary').textContent()) === '0 queued deliveries',
    {message: 'the status through the proxy'});
  await waitFor(async () => (await page.locator('#log-page').textContent()) === '0 calls',
    {message: 'the log through the proxy'});
  const cookies = await tab.context.cookies();
  assert.equal(cookies.find((item) => item.name === 'tdc_session').path, '/tidecaster');
  assert.equal(cookies.find((item) => item.name === 'tdc_browser').path, '/tidecaster');

  await page.click('#tab-webhooks');
  await page.click('#add-webhook');
  await page.locator('#webhook-list input[type="url"]').fill('http://127.0.0.1:9/hooks/prefix');
  await page.click('#save-top');
  await waitFor(async () => (await page.locator('#message').textContent()).startsWith('Configuration saved.'),
    {message: 'the save through the proxy'});
  assert.deepEqual(program.readJson('tidecaster.json').webhooks, [{url: 'http://127.0.0.1:9/hooks/prefix', enabled: true}]);

  await page.click('#settings-button');
  await page.click('#fetch-url');
  assert.equal(await page.inputValue('#public-url'), proxy.url);
  await page.click('#settings-save');
  await waitFor(async () => (await page.locator('#message').textContent())
    === 'Settings saved. Webhooks will include icon URLs under ' + proxy.url, {message: 'the settings save'});

  // The proxy marks the configuration's version weak; the page still names it, also when the
  // settings save above has made the version the page loaded an older one.
  await page.locator('#webhook-list input[type="checkbox"]').first().uncheck();
  await page.click('#save-top');
  await waitFor(async () => (await page.locator('#message').textContent()).startsWith('Configuration saved.'),
    {message: 'the second save through the proxy'});
  assert.deepEqual(program.readJson('tidecaster.json'), {publicUrl: proxy.url,
    feeds: [], webhooks: [{url: 'http://127.0.0.1:9/hooks/prefix', enabled: false}]});

  await page.click('#sign-out');
  await page.locator('#login-form').waitFor();
  assert.equal(page.url(), proxy.url);
  assert.deepEqual(outside, [], 'every request stays below the prefix');
  tab.assertClean();
  await tab.close();
});
