'use strict';

// The main page frame, the configuration editor and the settings dialog,
// against the program without a password and a local feed server.

const assert = require('node:assert/strict');
const {after, before, test} = require('node:test');
const {
  launchBrowser, numberedItems, openPage, recordRequests, rss, startFeedServer,
  startProgram, textOf: text, waitFor,
} = require('./harness');

let program;
let feeds;
let browser;

before(async () => {
  feeds = await startFeedServer();
  const feed = (title, name, count) => rss({title, link: feeds.site, items: numberedItems(name, count, feeds.site)});
  feeds.set('harbour', feed('  Harbour News  ', 'harbour', 2));
  feeds.set('lighthouse', feed('Lighthouse Log', 'lighthouse', 2));
  feeds.set('untitled', feed(null, 'untitled', 1));
  feeds.set('slow', feed('Slow Tide', 'slow', 1), 1500);
  feeds.set('ebb', feed('Ebb Tide', 'ebb', 1), 1500);
  feeds.set('estuary', feed('Estuary Notes', 'estuary', 1));
  feeds.set('quay', feed('Quay Diary', 'quay', 1));
  program = await startProgram();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (program) await program.stop();
  if (feeds) await feeds.close();
});

async function openMain(tab) {
  await tab.page.goto(program.url);
  await waitFor(() => tab.page.isEnabled('#save-top'), {message: 'the configuration to load'});
}

function feedRow(page, index) {
  return page.locator('#feed-list > .feed-row').nth(index);
}

function webhookRow(page, index) {
  return page.locator('#webhook-list > .webhook-row').nth(index);
}

async function waitForText(page, selector, expected) {
  await waitFor(async () => (await text(page, selector)) === expected, {message: selector + ' to read ' + expected});
}

async function selectedTab(page) {
  return page.evaluate(() => {
    const tabs = Array.from(document.querySelectorAll('[role="tab"]'));
    return {
      selected: tabs.filter((tab) => tab.getAttribute('aria-selected') === 'true').map((tab) => tab.textContent),
      focusable: tabs.filter((tab) => tab.tabIndex === 0).map((tab) => tab.textContent),
      focused: document.activeElement.getAttribute('role') === 'tab' ? document.activeElement.textContent : null,
      panels: Array.from(document.querySelectorAll('[role="tabpanel"]')).filter((panel) => !panel.hidden)
        .map((panel) => panel.id),
      formShown: !document.getElementById('config-form').hidden,
    };
  });
}

test('main page frame, tabs and their keyboard behaviour', async () => {
  await program.putConfig({feeds: [], webhooks: []});
  const tab = await openPage(browser);
  const {page} = tab;
  const session = page.waitForResponse((response) => response.url().endsWith('/api/session'));
  await openMain(tab);
  await session;

  assert.equal(await page.title(), 'Tidecaster');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await text(page, '.eyebrow'), 'FEED AUTOMATION');
  assert.equal(await text(page, 'h1'), 'Tidecaster');
  assert.equal(await text(page, '#settings-button'), 'Settings');
  assert.equal(await page.locator('#settings-button svg').count(), 1);
  assert.equal(await text(page, '#save-top'), 'Save configuration');
  assert.equal(await page.isVisible('#sign-out'), false, 'no password: Sign out stays hidden');
  assert.equal(await text(page, '.lead'), 'Follow your feeds. Send new stories straight to your webhooks.');
  assert.equal(await page.getAttribute('.tabs', 'aria-label'), 'Admin sections');
  assert.equal(await text(page, '#panel-feeds h2'), 'RSS & Atom feeds');
  assert.equal(await text(page, '#panel-feeds .hint'),
    'New feed names default to the feed title. First scans establish a baseline; only new entries are delivered.');
  assert.equal(await text(page, '#add-feed'), '+ Add feed');
  assert.equal(await text(page, '.save-bar p'), 'Changes take effect after saving. Disabling or deselecting pauses '
    + 'queued deliveries; removing a feed or endpoint discards them.');
  assert.equal(await text(page, '#save-bottom'), 'Save configuration');
  assert.equal(await text(page, 'footer p'), 'Polling defaults to 15 minutes. Failed deliveries retry automatically.');
  assert.equal(await text(page, 'footer a'), 'Third-party license');
  const licence = await tab.context.request.get(await page.evaluate(() => document.querySelector('footer a').href));
  assert.equal(licence.status(), 200);
  assert.match(licence.headers()['content-type'], /^text\/plain/);
  const emptyText = await page.evaluate(() => getComputedStyle(document.getElementById('feed-list'), '::before').content);
  assert.equal(emptyText, '"Nothing configured yet. Use the Add button to get started."');

  assert.deepEqual(await selectedTab(page), {
    selected: ['RSS & Atom feeds'], focusable: ['RSS & Atom feeds'], focused: null,
    panels: ['panel-feeds'], formShown: true,
  });
  assert.deepEqual(await page.locator('[role="tab"]').allTextContents(),
    ['RSS & Atom feeds', 'Webhook endpoints', 'Imported entries', 'Webhook logs', 'Delivery status']);

  await page.click('#tab-entries');
  let state = await selectedTab(page);
  assert.deepEqual([state.selected, state.panels, state.formShown], [['Imported entries'], ['panel-entries'], false]);
  assert.equal(await page.isVisible('.save-bar'), false);

  const steps = [
    ['ArrowRight', 'Webhook logs', 'panel-log', false],
    ['End', 'Delivery status', 'panel-status', false],
    ['ArrowRight', 'RSS & Atom feeds', 'panel-feeds', true],
    ['ArrowLeft', 'Delivery status', 'panel-status', false],
    ['Home', 'RSS & Atom feeds', 'panel-feeds', true],
    ['ArrowRight', 'Webhook endpoints', 'panel-webhooks', true],
    ['x', 'Webhook endpoints', 'panel-webhooks', true],
    ['ArrowDown', 'Webhook endpoints', 'panel-webhooks', true],
  ];
  await page.focus('#tab-entries');
  for (const [key, name, panel, formShown] of steps) {
    await page.keyboard.press(key);
    state = await selectedTab(page);
    assert.deepEqual(state, {selected: [name], focusable: [name], focused: name, panels: [panel], formShown}, key);
  }
  assert.equal(await text(page, '#panel-webhooks .hint'), 'Choose which feeds send new entries to each endpoint.');
  assert.equal(await text(page, '#add-webhook'), '+ Add webhook');

  // The views of an empty configuration.
  assert.deepEqual(await page.locator('#entry-feed option').allTextContents(), ['All feeds']);
  assert.deepEqual(await page.locator('#entry-endpoint option').allTextContents(), ['Configure an endpoint first']);
  assert.deepEqual(await page.locator('#log-endpoint option').allTextContents(), ['All endpoints']);
  await page.click('#tab-entries');
  await waitForText(page, '#entries-page', '0 entries');
  assert.equal(await text(page, '#entry-list'),
    'No imported entries yet. Enable a feed and wait for its first successful scan.');
  assert.equal(await page.isDisabled('#entries-prev'), true);
  assert.equal(await page.isDisabled('#entries-next'), true);
  await page.click('#tab-log');
  await waitForText(page, '#log-page', '0 calls');
  assert.equal(await text(page, '#log-rows'), 'No webhooks have been triggered yet.');
  await page.click('#tab-status');
  await waitForText(page, '#status-summary', '0 queued deliveries');
  assert.equal(await text(page, '#status-list'),
    'No feeds have been scanned yet. Enabled feeds are checked automatically after saving.');
  tab.assertClean();
  await tab.close();
});

test('feed names come from the feed title unless the operator names the feed', async () => {
  await program.putConfig({
    feeds: [{url: feeds.url('lighthouse'), name: 'Our lighthouse', intervalSeconds: 600, enabled: false}],
    webhooks: []});
  const tab = await openPage(browser);
  const {page} = tab;
  tab.allowHttpError('/api/feed-title', 502);
  const lookups = recordRequests(page, '/api/feed-title');
  await openMain(tab);

  // A loaded feed keeps its values and is not looked up.
  const loaded = feedRow(page, 0);
  assert.equal(await loaded.locator('.field-name input').inputValue(), 'Our lighthouse');
  assert.equal(await loaded.locator('.field-interval input').inputValue(), '600');
  assert.equal(await loaded.locator('input[type="checkbox"]').isChecked(), false);
  assert.equal(await loaded.locator('.feed-icon').getAttribute('src'), 'favicon.ico');
  assert.equal(await loaded.locator('button').getAttribute('aria-label'), 'Remove feed');

  // A new row goes at the end of the list, as a new webhook does.
  await page.click('#add-feed');
  const fresh = feedRow(page, 1);
  assert.equal(await page.locator('#feed-list > .feed-row').count(), 2);
  assert.equal(await fresh.locator('.field-url input').evaluate((field) => field === document.activeElement), true);
  assert.equal(await fresh.locator('.field-interval input').inputValue(), '900');
  assert.equal(await fresh.locator('input[type="checkbox"]').isChecked(), true);
  assert.equal(await fresh.locator('.field-name input').getAttribute('placeholder'), 'Optional');
  assert.deepEqual(await fresh.locator('.label').allTextContents(), ['Feed name', 'Feed URL', 'Interval (seconds)']);

  await fresh.locator('.field-url input').fill('  ' + feeds.url('harbour') + ' ');
  await page.keyboard.press('Tab');
  await waitFor(async () => (await fresh.locator('.row-status').textContent()) === 'Name set from feed title.',
    {message: 'the title look-up'});
  assert.equal(await fresh.locator('.field-name input').inputValue(), 'Harbour News');
  assert.deepEqual(lookups.map((call) => call.body), [{url: feeds.url('harbour')}]);

  // A feed without a title keeps the (empty) name.
  await fresh.locator('.field-url input').fill(feeds.url('untitled'));
  assert.equal(await fresh.locator('.row-status').isVisible(), false, 'editing the URL cancels the old status');
  await page.keyboard.press('Tab');
  await waitFor(async () => (await fresh.locator('.row-status').textContent())
    === 'This feed has no title, so the name was not changed.', {message: 'the untitled answer'});
  assert.equal(await fresh.locator('.field-name input').inputValue(), 'Harbour News');

  // A failed look-up explains itself.
  await fresh.locator('.field-url input').fill(feeds.base + 'feeds/missing.xml');
  await page.keyboard.press('Tab');
  await waitFor(async () => (await fresh.locator('.row-status').textContent())
    === 'Unable to look up feed title: Feed returned HTTP 404. You can enter a name or save without one.',
  {message: 'the failed look-up'});
  assert.match(await fresh.locator('.row-status').getAttribute('class'), /\berror\b/);

  // Typing a name while a look-up runs cancels it and keeps the name.
  await fresh.locator('.field-url input').fill(feeds.url('slow'));
  await fresh.locator('.field-name input').click();
  await waitFor(async () => (await fresh.locator('.row-status').textContent()) === 'Looking up feed title...',
    {message: 'the slow look-up to start'});
  await fresh.locator('.field-name input').fill('Chosen name');
  assert.equal(await fresh.locator('.row-status').isVisible(), false);
  await page.waitForTimeout(1800);
  assert.equal(await fresh.locator('.field-name input').inputValue(), 'Chosen name');

  // Editing the URL of a loaded feed hands its name back to the feed title.
  await loaded.locator('.field-url input').fill(feeds.url('harbour'));
  await page.keyboard.press('Tab');
  await waitFor(async () => (await loaded.locator('.field-name input').inputValue()) === 'Harbour News',
    {message: 'the loaded row to be renamed'});
  tab.assertClean();
  await tab.close();
});

test('a URL edit refills only an empty name or the one the last look-up put there', async () => {
  await program.putConfig({feeds: [], webhooks: []});
  const tab = await openPage(browser);
  const {page} = tab;
  const calls = recordRequests(page, '/api/config');
  await openMain(tab);

  const setUrl = (row, name) => async () => {
    await row.locator('.field-url input').fill(feeds.url(name));
    await row.locator('.field-url input').press('Tab');
  };
  const setName = (row, text) => () => row.locator('.field-name input').fill(text);
  const lookedUp = (row, title) => () => waitFor(async () => (await row.locator('.field-name input').inputValue()) === title
    && (await row.locator('.row-status').textContent()) === 'Name set from feed title.', {message: 'the title ' + title});
  // Each case builds one new row and ends on a URL of its own.
  const cases = [
    {what: 'a name typed before the URL', steps: (row) => [setName(row, 'Team blog'), setUrl(row, 'harbour')],
      sent: 'Team blog'},
    {what: 'a looked-up name', steps: (row) => [setUrl(row, 'harbour'), lookedUp(row, 'Harbour News'),
      setUrl(row, 'lighthouse')], sent: 'Lighthouse Log'},
    {what: 'a name typed over a looked-up one', steps: (row) => [setUrl(row, 'harbour'), lookedUp(row, 'Harbour News'),
      setName(row, 'Our harbour'), setUrl(row, 'estuary')], sent: 'Our harbour'},
    {what: 'a name the operator emptied', steps: (row) => [setUrl(row, 'harbour'), lookedUp(row, 'Harbour News'),
      setName(row, ''), setUrl(row, 'quay')], sent: 'Quay Diary'},
  ];
  for (const [index, {steps}] of cases.entries()) {
    await page.click('#add-feed');
    for (const step of steps(feedRow(page, index))) await step();
  }
  // Saving waits for every look-up still due, so the names it sends are final.
  await page.click('#save-top');
  await waitForText(page, '#message', 'Configuration saved. The poller will pick up your changes automatically.');
  const sent = calls.filter((call) => call.method === 'PUT').at(-1).body.feeds.map((feed) => feed.name);
  for (const [index, {what, sent: expected}] of cases.entries()) assert.equal(sent[index], expected, what);
  assert.equal(await feedRow(page, 0).locator('.row-status').isVisible(), false, 'a typed name is not looked up');
  tab.assertClean();
  await tab.close();
});

test('saving checks fields first and sends the webhook feed choices', async () => {
  const harbour = feeds.url('harbour');
  const lighthouse = feeds.url('lighthouse');
  await program.putConfig({
    publicUrl: 'https://feeds.example.com/tc/',
    feeds: [{url: harbour, name: 'Harbour', intervalSeconds: 900, enabled: true},
      {url: lighthouse, name: '', intervalSeconds: 900, enabled: false}],
    webhooks: [{url: 'http://127.0.0.1:9/hooks/one', enabled: true}],
  });
  const tab = await openPage(browser);
  const {page} = tab;
  tab.allowHttpError('/api/config', 400);
  const calls = recordRequests(page, '/api/config');
  const sent = () => calls.filter((call) => call.method === 'PUT').map((call) => call.body);
  await openMain(tab);

  // The webhook's choices: all feeds, labelled by name, else URL, with the disabled mark.
  await page.click('#tab-webhooks');
  const hook = webhookRow(page, 0);
  assert.equal(await hook.locator('legend').textContent(), 'Feeds for this endpoint');
  assert.equal(await hook.locator('button').getAttribute('aria-label'), 'Remove webhook');
  assert.deepEqual(await hook.locator('.choice').allTextContents(),
    ['All feeds, including feeds added later', 'Harbour', lighthouse + ' (disabled)']);
  assert.deepEqual(await hook.locator('.choice input').evaluateAll((boxes) => boxes.map((box) => box.checked)),
    [true, true, true]);
  assert.equal(await hook.locator('.choice').nth(2).getAttribute('title'), lighthouse);

  // An interval of 59 selects the feeds tab, focuses the field and sends nothing.
  await page.click('#tab-feeds');
  await feedRow(page, 1).locator('.field-interval input').fill('59');
  await page.click('#tab-log');
  await page.click('#save-top');
  let state = await selectedTab(page);
  assert.deepEqual(state.selected, ['RSS & Atom feeds']);
  assert.equal(await feedRow(page, 1).locator('.field-interval input')
    .evaluate((field) => field === document.activeElement && field.validationMessage !== ''), true);
  await feedRow(page, 1).locator('.field-interval input').fill('900');

  // An empty webhook URL selects the webhooks tab.
  await page.click('#tab-webhooks');
  await page.click('#add-webhook');
  const second = webhookRow(page, 1);
  assert.equal(await second.locator('input[type="url"]').evaluate((field) => field === document.activeElement), true);
  await page.click('#tab-feeds');
  await page.click('#save-bottom');
  state = await selectedTab(page);
  assert.deepEqual(state.selected, ['Webhook endpoints']);
  assert.equal(await second.locator('input[type="url"]')
    .evaluate((field) => field === document.activeElement && field.validationMessage !== ''), true);
  assert.deepEqual(sent(), [], 'nothing is sent while a field is invalid');
  await second.locator('input[type="url"]').fill(' http://127.0.0.1:9/hooks/two ');

  // Unticking one feed of an all-feeds webhook lists the others.
  await hook.locator('.choice input').nth(2).uncheck();
  assert.deepEqual(await hook.locator('.choice input').evaluateAll((boxes) => boxes.map((box) => box.checked)),
    [false, true, false]);
  await page.click('#save-bottom');
  await waitForText(page, '#message', 'Configuration saved. The poller will pick up your changes automatically.');
  assert.match(await page.getAttribute('#message', 'class'), /\bsuccess\b/);
  assert.deepEqual(sent().at(-1), {
    feeds: [{url: harbour, enabled: true, name: 'Harbour', intervalSeconds: 900},
      {url: lighthouse, enabled: false, name: '', intervalSeconds: 900}],
    webhooks: [{url: 'http://127.0.0.1:9/hooks/one', enabled: true, feedUrls: [harbour]},
      {url: 'http://127.0.0.1:9/hooks/two', enabled: true}],
  });
  assert.equal(program.readJson('tidecaster.json').publicUrl, 'https://feeds.example.com/tc/',
    'saving the configuration keeps the public URL');
  assert.deepEqual(await page.locator('#log-endpoint option').allTextContents(),
    ['All endpoints', 'http://127.0.0.1:9/hooks/one', 'http://127.0.0.1:9/hooks/two']);

  // Ticking "All feeds" again sends no feed list; unticking it lists every feed.
  await hook.locator('.choice input').nth(0).check();
  await page.click('#save-top');
  await waitFor(() => sent().length === 2, {message: 'the second save'});
  assert.equal('feedUrls' in sent()[1].webhooks[0], false);
  await waitFor(() => page.isEnabled('#save-top'), {message: 'the save to end'});
  await hook.locator('.choice input').nth(0).uncheck();
  assert.deepEqual(await hook.locator('.choice input').evaluateAll((boxes) => boxes.map((box) => box.checked)),
    [false, true, true]);

  // Removing a feed drops it from the selection.
  await page.click('#tab-feeds');
  await feedRow(page, 1).locator('button.danger').click();
  await page.click('#save-top');
  await waitFor(() => sent().length === 3, {message: 'the third save'});
  assert.deepEqual(sent()[2].webhooks[0].feedUrls, [harbour]);
  assert.deepEqual(sent()[2].feeds.map((feed) => feed.url), [harbour]);
  await waitFor(() => page.isEnabled('#save-top'), {message: 'the save to end'});

  // A configuration error from the server is shown and the buttons come back.
  await page.click('#tab-webhooks');
  await second.locator('input[type="url"]').fill('http://127.0.0.1:9/hooks/one');
  await page.click('#save-top');
  await waitForText(page, '#message', 'Save failed: Duplicate webhook URL: http://127.0.0.1:9/hooks/one');
  assert.match(await page.getAttribute('#message', 'class'), /\berror\b/);
  assert.equal(await page.isEnabled('#save-top'), true);
  assert.equal(await page.isEnabled('#save-bottom'), true);

  // After a reload the rows are built from the stored configuration.
  await page.reload();
  await waitFor(() => page.isEnabled('#save-top'), {message: 'the reload'});
  assert.deepEqual(await page.locator('#feed-list .field-name input').evaluateAll((fields) => fields.map((f) => f.value)),
    ['Harbour']);
  assert.deepEqual(await page.locator('#webhook-list input[type="url"]').evaluateAll((fields) => fields.map((f) => f.value)),
    ['http://127.0.0.1:9/hooks/one', 'http://127.0.0.1:9/hooks/two']);
  await page.click('#tab-webhooks');
  assert.deepEqual(await webhookRow(page, 0).locator('.choice input').evaluateAll((boxes) => boxes.map((box) => box.checked)),
    [false, true]);
  tab.assertClean();
  await tab.close();
});

test('saving waits for a running title look-up and sends its name', async () => {
  const harbour = feeds.url('harbour');
  await program.putConfig({feeds: [{url: harbour, name: 'Harbour', intervalSeconds: 900, enabled: true}],
    webhooks: [{url: 'http://127.0.0.1:9/hooks/one', enabled: true, feedUrls: [harbour]}]});
  const tab = await openPage(browser);
  const {page} = tab;
  const calls = recordRequests(page, '/api/config');
  const sent = () => calls.filter((call) => call.method === 'PUT').map((call) => call.body);
  await openMain(tab);

  await page.click('#add-feed');
  await feedRow(page, 1).locator('.field-url input').fill(feeds.url('slow'));
  await page.click('#save-top');
  await waitFor(async () => !(await page.isEnabled('#save-bottom')), {message: 'the save buttons to be disabled'});
  assert.equal(await text(feedRow(page, 1), '.row-status'), 'Looking up feed title...');
  // Said where the save was pressed too: the row may be on another tab or out of sight.
  assert.equal(await text(page, '#message'), 'Looking up feed titles before saving...');
  assert.doesNotMatch(await page.getAttribute('#message', 'class'), /\b(error|success)\b/);
  assert.deepEqual(sent(), [], 'the save waits for the look-up');
  await waitFor(() => sent().length === 1, {message: 'the save after the look-up', timeout: 10000});
  assert.equal(sent()[0].feeds[1].name, 'Slow Tide');
  assert.deepEqual(sent()[0].webhooks[0].feedUrls, [harbour], 'a new feed is not added to an explicit selection');
  await waitForText(page, '#message', 'Configuration saved. The poller will pick up your changes automatically.');
  assert.equal(await page.isEnabled('#save-top'), true);

  // A field emptied while the save waits stops it, and the wait is no longer announced.
  await page.click('#add-feed');
  await feedRow(page, 2).locator('.field-url input').fill(feeds.url('ebb'));
  await page.click('#save-top');
  await waitForText(page, '#message', 'Looking up feed titles before saving...');
  await feedRow(page, 1).locator('.field-interval input').fill('');
  await waitFor(() => page.isEnabled('#save-top'), {message: 'the save to stop'});
  assert.equal(await text(page, '#message'), '');
  assert.equal(sent().length, 1);
  tab.assertClean();
  await tab.close();
});

test('a save stops when feed URLs keep changing under its title look-ups', async () => {
  await program.putConfig({feeds: [], webhooks: []});
  const tab = await openPage(browser);
  const {page} = tab;
  const calls = recordRequests(page, '/api/config');
  await openMain(tab);
  await page.click('#add-feed');
  const row = feedRow(page, 0);
  await row.locator('.field-url input').fill(feeds.url('slow'));
  // Stands in for an operator who edits the URL again whenever a look-up starts, and never stops.
  await row.evaluate((node, base) => {
    const url = node.querySelector('.field-url input');
    const status = node.querySelector('.row-status');
    let edits = 0;
    new MutationObserver(() => {
      if (status.hidden || status.textContent !== 'Looking up feed title...') return;
      edits += 1;
      url.value = base + 'feeds/moved-' + edits + '.xml';
      url.dispatchEvent(new Event('input', {bubbles: true}));
    }).observe(status, {childList: true, attributes: true});
  }, feeds.base);
  await page.click('#save-top');
  await waitForText(page, '#message',
    'Save failed: feed URLs kept changing while their titles were looked up. Save again once they are final.');
  assert.match(await page.getAttribute('#message', 'class'), /\berror\b/);
  assert.deepEqual(calls.filter((call) => call.method === 'PUT'), [], 'nothing is saved');
  assert.equal(await page.isEnabled('#save-top'), true);
  assert.equal(await page.isEnabled('#save-bottom'), true);
  tab.assertClean();
  await tab.close();
});

test('settings dialog stores, proposes and clears the public URL', async () => {
  await program.putConfig({feeds: [], webhooks: []});
  const tab = await openPage(browser);
  const {page} = tab;
  tab.allowHttpError('/api/settings', 400);
  const calls = recordRequests(page, '/api/settings');
  await openMain(tab);

  await page.click('#settings-button');
  const dialog = page.locator('#settings-dialog');
  await dialog.waitFor({state: 'visible'});
  assert.equal(await dialog.evaluate((node) => node.open && node.matches(':modal')), true);
  assert.equal(await text(page, '#settings-title'), 'Global settings');
  assert.equal(await text(page, 'label[for="public-url"]'), 'Public URL');
  assert.equal(await text(page, '#settings-dialog .hint'), 'The public address of this admin page, including any '
    + 'reverse-proxy path. When set, webhook payloads include an iconUrl for the feed\'s icon, and cached feed icons '
    + 'can be loaded without signing in. Leave blank to disable.');
  assert.equal(await text(page, '#settings-dialog code'), 'iconUrl');
  assert.match(await page.getAttribute('#public-url', 'placeholder'), /^https:\/\/[^?#]+\/$/);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'public-url');
  await waitFor(() => calls.length === 1, {message: 'the settings to load'});

  await page.click('#fetch-url');
  assert.equal(await page.inputValue('#public-url'), program.url);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'public-url');
  await page.click('#settings-save');
  await waitForText(page, '#message', 'Settings saved. Webhooks will include icon URLs under ' + program.url);
  assert.equal(await dialog.isVisible(), false);
  assert.equal(program.readJson('tidecaster.json').publicUrl, program.url);

  // A field the browser judges invalid is not sent.
  await page.click('#settings-button');
  await waitFor(async () => (await page.inputValue('#public-url')) === program.url, {message: 'the stored URL'});
  await page.fill('#public-url', 'not a url');
  const before = calls.length;
  await page.click('#settings-save');
  assert.equal(await dialog.isVisible(), true);
  assert.equal(await page.evaluate(() => document.getElementById('public-url').validationMessage !== ''), true);
  assert.equal(calls.length, before);

  // The server's refusal is shown in the dialog.
  await page.fill('#public-url', 'https://feeds.example.com/tc/?x=1');
  await page.click('#settings-save');
  await waitForText(page, '#settings-status',
    'Save failed: Public URL must not include a query string: https://feeds.example.com/tc/?x=1');
  assert.match(await page.getAttribute('#settings-status', 'class'), /\berror\b/);
  assert.equal(await page.isEnabled('#settings-save'), true);

  // The stored form gets its final slash; Cancel closes without saving.
  await page.fill('#public-url', ' https://feeds.example.com/tc ');
  await page.click('#settings-save');
  await waitForText(page, '#message',
    'Settings saved. Webhooks will include icon URLs under https://feeds.example.com/tc/');
  await page.click('#settings-button');
  await waitFor(async () => (await page.inputValue('#public-url')) === 'https://feeds.example.com/tc/',
    {message: 'the stored URL with its slash'});
  assert.equal(await text(page, '#settings-status'), '', 'reopening clears the old status');
  await page.fill('#public-url', 'https://elsewhere.example.com/');
  await page.click('#settings-cancel');
  assert.equal(await dialog.isVisible(), false);
  assert.equal(program.readJson('tidecaster.json').publicUrl, 'https://feeds.example.com/tc/');

  await page.click('#settings-button');
  await waitFor(async () => (await page.inputValue('#public-url')) === 'https://feeds.example.com/tc/',
    {message: 'the stored URL again'});
  await page.fill('#public-url', '');
  await page.click('#settings-save');
  await waitForText(page, '#message', 'Settings saved. Icon URLs are disabled.');
  assert.equal('publicUrl' in program.readJson('tidecaster.json'), false);
  tab.assertClean();
  await tab.close();
});
