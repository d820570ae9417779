'use strict';

// Imported entries, test sends, the webhook log and the delivery status, with
// a feed whose first download delivers every entry to three endpoints: one
// that accepts, one that answers 500 and one where nothing listens (a pass
// tries that one once and passes over its other items, so it gets one attempt
// a step).

const assert = require('node:assert/strict');
const {after, before, test} = require('node:test');
const {
  freePort, launchBrowser, numberedItems, openPage, recordRequests, rss, startFeedServer,
  startProgram, startWebhookReceiver, waitFor,
} = require('./harness');

const HOSTILE_TITLE = '<img src="x" onerror="window.injected = 1"> & <b>bold</b>';

let program;
let feeds;
let hooks;
let browser;
let harbour;
let lighthouse;
let quiet;
let endpoints;
let untitledId;

before(async () => {
  feeds = await startFeedServer();
  hooks = await startWebhookReceiver();
  harbour = feeds.url('harbour');
  lighthouse = feeds.url('lighthouse');
  quiet = feeds.url('quiet');
  const items = numberedItems('harbour', 11, feeds.site);
  items.splice(3, 0, {id: 'harbour-hostile', title: HOSTILE_TITLE, link: feeds.site + 'hostile',
    published: Date.UTC(2024, 4, 1, 8, 30)});
  untitledId = 'harbour-untitled';
  items.splice(5, 0, {id: untitledId, title: null, link: feeds.site + 'untitled', published: Date.UTC(2024, 4, 1, 6, 30)});
  feeds.set('harbour', rss({title: 'Harbour News', link: feeds.site, items}));
  feeds.set('lighthouse', rss({title: 'Lighthouse Log', link: feeds.site,
    items: numberedItems('lighthouse', 30, feeds.site, Date.UTC(2023, 0, 1))}));
  endpoints = {
    ok: hooks.url('ok'),
    fail: hooks.url('fail'),
    down: 'http://127.0.0.1:' + (await freePort()) + '/hooks/down',
    slow: hooks.url('slow'),
  };
  program = await startProgram({files: {
    'tidecaster.json': {
      feeds: [{url: harbour, name: 'Harbour', intervalSeconds: 3600, enabled: true},
        {url: quiet, name: '', intervalSeconds: 3600, enabled: false}],
      webhooks: [{url: endpoints.ok, enabled: true}, {url: endpoints.fail, enabled: true},
        {url: endpoints.down, enabled: true}, {url: endpoints.slow, enabled: false}],
    },
    // Harbour is known and initialised but has nothing seen, so its first download delivers
    // every entry; the disabled feed has never been polled.
    'state.json': {feeds: {
      [harbour]: {initialized: true, seen: {}, archived: true},
      [quiet]: {initialized: false, seen: {}, archived: true},
    }, pending: []},
  }});
  browser = await launchBrowser();
  await waitFor(() => hooks.calls.filter((call) => call.path === '/hooks/ok').length === 13,
    {message: 'the first deliveries', timeout: 20000});
  await waitFor(async () => (await (await fetch(program.url + 'api/status')).json()).failures.length === 26,
    {message: 'one attempt of every delivery to the endpoints that fail', timeout: 40000, interval: 500});
});

after(async () => {
  if (browser) await browser.close();
  if (program) await program.stop();
  if (hooks) await hooks.close();
  if (feeds) await feeds.close();
});

async function text(locator) {
  return (await locator.textContent()).trim();
}

async function openMain(options) {
  const tab = await openPage(browser, options);
  await tab.page.goto(program.url);
  await waitFor(() => tab.page.isEnabled('#save-top'), {message: 'the configuration to load'});
  return tab;
}

async function waitForLabel(page, selector, pattern, refresh) {
  return waitFor(async () => {
    if (refresh) await page.click(refresh);
    const label = await text(page.locator(selector));
    return pattern.test(label) ? label : null;
  }, {message: selector + ' to match ' + pattern, interval: 300});
}

// Whether the top edge of the element is inside the viewport (scrolling
// rounds to whole pixels, so a fraction above it counts).
function topInView(page, selector) {
  return page.locator(selector).evaluate((node) => {
    const {top} = node.getBoundingClientRect();
    return top > -1 && top < window.innerHeight;
  });
}

function localTime(page, millis) {
  return page.evaluate((value) => new Date(value).toLocaleString(), millis);
}

test('imported entries show as text with their JSON payload', async () => {
  const tab = await openMain();
  const {page} = tab;
  await page.click('#tab-entries');
  assert.equal(await text(page.locator('#panel-entries h2')), 'Imported entries');
  assert.equal(await text(page.locator('#panel-entries .hint')),
    'Browse saved entries, inspect their JSON, and send a one-off test.');
  await waitForLabel(page, '#entries-page', /^1-13 of 13 entries$/, '#refresh-entries');
  assert.equal(await page.isDisabled('#entries-prev'), true);
  assert.equal(await page.isDisabled('#entries-next'), true);
  assert.deepEqual(await page.locator('#entry-feed option').allTextContents(),
    ['All feeds', 'Harbour', quiet + ' (disabled)']);
  assert.equal(await page.locator('#entry-feed option').nth(1).getAttribute('title'), harbour);
  assert.deepEqual(await page.locator('#entry-endpoint option').allTextContents(),
    ['Select an endpoint', endpoints.ok, endpoints.fail, endpoints.down, endpoints.slow + ' (disabled)']);
  assert.equal(await page.locator('#entry-endpoint option').nth(1).getAttribute('title'), endpoints.ok);

  const cards = page.locator('#entry-list .entry');
  assert.equal(await cards.count(), 13);
  const headings = await cards.locator('h3').allTextContents();
  assert.equal(headings[0], 'harbour story 11', 'newest first');
  assert.ok(headings.includes(HOSTILE_TITLE), 'a title with markup is shown as text');
  assert.ok(headings.includes('(Untitled entry)'));
  assert.equal(await page.locator('#entry-list img, #entry-list b').count(), 0);
  assert.equal(await page.evaluate(() => window.injected), undefined);
  assert.equal(await text(cards.first().locator('.meta')),
    'Harbour News - ' + await localTime(page, Date.UTC(2024, 4, 1, 12)));

  const first = cards.first();
  assert.equal(await first.locator('pre').isVisible(), false);
  assert.equal(await text(first.locator('summary')), 'View JSON payload');
  await first.locator('summary').click();
  const shown = await first.locator('pre').textContent();
  const payload = JSON.parse(shown);
  assert.equal(shown, JSON.stringify(payload, null, 2), 'indented by two spaces');
  assert.equal(payload.feedUrl, harbour);
  assert.equal(payload.title, 'harbour story 11');
  assert.equal(payload.publishedAt, '2024-05-01T12:00:00Z');
  assert.equal(await text(first.locator('button')), 'Test send');
  tab.assertClean();
  await tab.close();
});

test('test sends report their outcome and reach the endpoint', async () => {
  const tab = await openMain();
  const {page} = tab;
  tab.allowHttpError('/api/test-send', 502);
  await page.click('#tab-entries');
  await waitForLabel(page, '#entries-page', /^1-13 of 13 entries$/);
  const untitled = page.locator('#entry-list .entry', {hasText: '(Untitled entry)'});
  const callsBefore = hooks.calls.length;

  // Every outcome shows in the status line and, announced, on the card whose button was pressed.
  const inSight = (locator) => locator.evaluate((node) => {
    const box = node.getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
  });
  const shows = async (card, expected, style) => {
    const outcome = card.locator('[role="status"]');
    await waitFor(async () => (await text(page.locator('#entries-status'))) === expected
      && (await text(outcome)) === expected, {message: expected});
    assert.match(await page.getAttribute('#entries-status', 'class'), new RegExp('\\b' + style + '\\b'));
    assert.match(await outcome.getAttribute('class'), new RegExp('\\b' + style + '\\b'));
    assert.equal(await outcome.getAttribute('aria-live'), 'polite');
    assert.equal(await inSight(outcome), true, 'the outcome is in sight: ' + expected);
  };

  // Without an endpoint the view goes to the endpoint list, beside the status line.
  await untitled.locator('button').click();
  assert.equal(await text(page.locator('#entries-status')), 'Select a test endpoint first.');
  assert.match(await page.getAttribute('#entries-status', 'class'), /\berror\b/);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'entry-endpoint');
  assert.equal(await inSight(page.locator('#entries-status')), true);
  assert.equal(hooks.calls.length, callsBefore);

  // The slow endpoint is disabled, which does not stop a test send.
  await page.selectOption('#entry-endpoint', endpoints.slow);
  await untitled.locator('button').click();
  await shows(untitled, 'Sending "' + untitledId + '" to ' + endpoints.slow + '...', 'success');
  assert.equal(await untitled.locator('button').isDisabled(), true);
  await shows(untitled, 'Test delivered to ' + endpoints.slow + ': HTTP 200. Automatic delivery state is unchanged.',
    'success');
  assert.equal(await untitled.locator('button').isEnabled(), true);
  const call = hooks.calls.at(-1);
  assert.equal(call.path, '/hooks/slow');
  assert.equal(call.headers['x-rss-test'], 'true');
  assert.match(call.headers['x-rss-delivery-id'], /^test-/);
  assert.equal(JSON.parse(call.body).id, untitledId);

  // The last card of the page, far below the status line.
  await page.selectOption('#entry-endpoint', endpoints.fail);
  const hostile = page.locator('#entry-list .entry', {hasText: 'bold'});
  await hostile.locator('button').click();
  await shows(hostile, 'Test send failed: Test webhook returned HTTP 500', 'error');
  const last = page.locator('#entry-list .entry').last();
  await last.locator('button').click();
  await shows(last, 'Test send failed: Test webhook returned HTTP 500', 'error');
  assert.equal(await page.locator('#entries-status').evaluate((node) => node.getBoundingClientRect().bottom < 0), true,
    'the status line is out of sight');
  assert.equal(await text(untitled.locator('[role="status"]')), 'Test delivered to ' + endpoints.slow
    + ': HTTP 200. Automatic delivery state is unchanged.', 'each card keeps its own outcome');

  // The log shows the test sends, newest first, marked as tests.
  await page.click('#tab-log');
  const tests = page.locator('#log-rows tr', {has: page.locator('.pill-test')});
  await waitFor(async () => (await tests.count()) === 3, {message: 'the test sends in the log'});
  assert.equal(await text(tests.first().locator('td').nth(3)), 'harbour story 1');
  const hostileCall = tests.nth(1);
  assert.equal(await text(hostileCall.locator('.pill').first()), 'HTTP 500');
  assert.equal(await text(hostileCall.locator('td').nth(3)), HOSTILE_TITLE);
  const untitledCall = tests.nth(2);
  assert.deepEqual(await untitledCall.locator('.pill').allTextContents(), ['HTTP 200', 'Test']);
  assert.equal(await text(untitledCall.locator('td').nth(3)), '(Untitled entry)');
  tab.assertClean();
  await tab.close();
});

test('webhook log shows results, details, filters and pages', async () => {
  const tab = await openMain();
  const {page} = tab;
  await page.click('#tab-log');
  assert.equal(await text(page.locator('#panel-log h2')), 'Webhook logs');
  assert.equal(await text(page.locator('#panel-log .hint')),
    'Every automatic delivery attempt and test send, newest first (last 500 kept).');
  assert.deepEqual(await page.locator('.log-table th').allTextContents(), ['Time', 'Result', 'Endpoint', 'Entry', 'Details']);
  assert.equal(await page.isVisible('.log-table thead'), true, 'a wide screen shows the log as a table');
  assert.deepEqual(await page.locator('#log-endpoint option').allTextContents(),
    ['All endpoints', endpoints.ok, endpoints.fail, endpoints.down, endpoints.slow + ' (disabled)']);
  const label = await waitForLabel(page, '#log-page', /^1-25 of \d+ calls$/);
  const total = Number(/of (\d+)/.exec(label)[1]);
  assert.ok(total >= 41, label);
  assert.equal(await page.isDisabled('#log-prev'), true);
  assert.equal(await page.isEnabled('#log-next'), true);

  await waitFor(async () => {
    const newest = (await (await tab.context.request.get(program.url + 'api/deliveries?limit=1')).json()).deliveries[0];
    const shown = await text(page.locator('#log-rows tr').first().locator('td').first());
    if (shown === await localTime(page, newest.at)) return true;
    await page.click('#refresh-log');
    return false;
  }, {message: 'the time column to show the newest call', interval: 300});
  assert.equal(await page.locator('#log-rows tr').first().locator('td').first().getAttribute('class'), 'nowrap');

  await page.selectOption('#log-endpoint', endpoints.ok);
  await waitForLabel(page, '#log-page', /^1-13 of 13 calls$/);
  const okRow = page.locator('#log-rows tr', {hasNot: page.locator('.pill-test')}).first();
  assert.equal(await text(okRow.locator('.pill')), 'HTTP 200');
  assert.match(await okRow.locator('.pill').getAttribute('class'), /\bpill-ok\b/);
  assert.equal(await text(okRow.locator('td').nth(2)), endpoints.ok);
  assert.match(await text(okRow.locator('td').nth(4)), /^Attempt 1 · \d+ ms · ID [0-9a-f]{64}$/);
  assert.doesNotMatch(await okRow.locator('td').nth(4).getAttribute('class'), /\berror\b/);

  await page.check('#log-failed');
  await waitForLabel(page, '#log-page', /^0 calls$/);
  assert.equal(await text(page.locator('#log-rows td')), 'No webhook calls match these filters.');
  assert.equal(await page.locator('#log-rows td').getAttribute('colspan'), '5');

  await page.selectOption('#log-endpoint', endpoints.fail);
  await waitForLabel(page, '#log-page', /^1-\d+ of \d+ calls$/);
  const failRow = page.locator('#log-rows tr', {hasNot: page.locator('.pill-test')}).first();
  assert.equal(await text(failRow.locator('.pill')), 'HTTP 500');
  assert.match(await failRow.locator('.pill').getAttribute('class'), /\bpill-fail\b/);
  assert.match(await text(failRow.locator('td').nth(4)),
    /^Webhook returned HTTP 500 · Attempt \d+ · \d+ ms · ID [0-9a-f]{64}$/);
  assert.match(await failRow.locator('td').nth(4).getAttribute('class'), /\berror\b/);

  await page.selectOption('#log-endpoint', endpoints.down);
  // The label reads alike for both endpoints: wait for the rows themselves.
  const downRow = page.locator('#log-rows tr').first();
  await waitFor(async () => (await text(downRow.locator('td').nth(2))) === endpoints.down,
    {message: 'the rows of the unreachable endpoint', interval: 100});
  await waitForLabel(page, '#log-page', /^1-\d+ of \d+ calls$/);
  assert.equal(await text(downRow.locator('.pill')), 'Failed');
  assert.match(await downRow.locator('.pill').getAttribute('class'), /\bpill-fail\b/);
  assert.match(await text(downRow.locator('td').nth(4)), /^\S.* · Attempt \d+ · \d+ ms · ID [0-9a-f]{64}$/);
  assert.match(await downRow.locator('td').nth(4).getAttribute('class'), /\berror\b/);

  await page.uncheck('#log-failed');
  await page.selectOption('#log-endpoint', '');
  await waitForLabel(page, '#log-page', /^1-25 of \d+ calls$/);
  await page.click('#log-next');
  const second = await waitForLabel(page, '#log-page', /^26-\d+ of \d+ calls$/);
  const [, last, all] = /^26-(\d+) of (\d+) calls$/.exec(second).map(Number);
  assert.equal(last, Math.min(all, 50));
  assert.equal(await page.locator('#log-rows tr').count(), last - 25);
  assert.equal(await page.isEnabled('#log-prev'), true);
  await page.click('#log-prev');
  await waitForLabel(page, '#log-page', /^1-25 of \d+ calls$/);
  tab.assertClean();
  await tab.close();
});

test('log records from an older file show only the details they carry', async () => {
  const hook = 'http://127.0.0.1:9/hooks/old';
  const at = Date.UTC(2023, 6, 1, 9);
  // Newest first, as the log is stored; the loader takes any record with "at", "webhookUrl" and "success".
  const rows = [
    {record: {success: true}, details: ''},
    {record: {success: false, error: 'Connection refused'}, details: 'Connection refused'},
    {record: {success: true, statusCode: 200, attempt: 2}, details: 'Attempt 2'},
    {record: {success: false, statusCode: 500, durationMs: 12, error: 'Webhook returned HTTP 500'},
      details: 'Webhook returned HTTP 500 · 12 ms'},
    {record: {success: true, deliveryId: 'old-7'}, details: 'ID old-7'},
    {record: {success: true, attempt: 1, durationMs: 0, deliveryId: 'old-8', title: 'Kept'},
      details: 'Attempt 1 · 0 ms · ID old-8'},
  ];
  const old = await startProgram({files: {
    'tidecaster.json': {feeds: [], webhooks: [{url: hook, enabled: true}]},
    'log.json': rows.map(({record}, index) => ({at: at - index * 60000, webhookUrl: hook, ...record})),
  }});
  const tab = await openPage(browser);
  try {
    const {page} = tab;
    await page.goto(old.url);
    await page.click('#tab-log');
    await waitForLabel(page, '#log-page', new RegExp('^1-' + rows.length + ' of ' + rows.length + ' calls$'));
    const shown = page.locator('#log-rows tr');
    for (const [index, {record, details}] of rows.entries()) {
      const cells = shown.nth(index).locator('td');
      assert.equal(await text(cells.nth(4)), details, JSON.stringify(record));
      assert.equal(/\berror\b/.test(await cells.nth(4).getAttribute('class')), 'error' in record);
      assert.equal(await text(cells.nth(0)), await localTime(page, at - index * 60000));
      assert.equal(await text(cells.nth(2)), hook);
      assert.equal(await text(cells.nth(3)), record.title || '(Untitled entry)');
    }
    assert.doesNotMatch(await text(page.locator('#log-rows')), /undefined|NaN/);
    tab.assertClean();
  } finally {
    await tab.close();
    await old.stop();
  }
});

test('paging the log shows the new page from its top', async () => {
  const tab = await openMain({viewport: {width: 1200, height: 500}});
  const {page} = tab;
  await page.click('#tab-log');
  await waitForLabel(page, '#log-page', /^1-25 of \d+ calls$/);
  await page.click('#log-next');
  await waitForLabel(page, '#log-page', /^26-/);
  assert.equal(await topInView(page, '.log-table'), true, 'after Next');
  await page.locator('#log-prev').scrollIntoViewIfNeeded();
  assert.equal(await topInView(page, '.log-table'), false);
  await page.click('#log-prev');
  await waitForLabel(page, '#log-page', /^1-25 /);
  assert.equal(await topInView(page, '.log-table'), true, 'after Previous');
  // A refresh leaves the view where the person put it.
  await page.locator('#log-next').scrollIntoViewIfNeeded();
  await page.locator('#log-rows tr').first().evaluate((row) => { row.dataset.shown = 'before'; });
  // Stands in for the timer's refresh: a click would bring the button, at the top, into view.
  await page.dispatchEvent('#refresh-log', 'click');
  await waitFor(async () => (await page.locator('#log-rows tr[data-shown]').count()) === 0, {message: 'the refresh'});
  assert.equal(await topInView(page, '.log-table'), false);
  tab.assertClean();
  await tab.close();
});

test('delivery status lists feeds, queued deliveries and failures', async () => {
  const tab = await openMain();
  const {page} = tab;
  await page.click('#tab-status');
  assert.equal(await text(page.locator('#panel-status h2')), 'Delivery status');
  await waitForLabel(page, '#status-summary', /^26 queued deliveries$/, '#refresh-status');
  const status = await (await tab.context.request.get(program.url + 'api/status')).json();
  const paragraphs = page.locator('#status-list p');
  const feed = status.feeds[harbour];
  assert.equal(await text(paragraphs.first()),
    harbour + ' - 13 known entries - last checked ' + await localTime(page, feed.lastCheckedAt));
  assert.equal(await page.locator('#status-list p.error').count(), 26);
  await waitFor(async () => {
    const current = await (await tab.context.request.get(program.url + 'api/status')).json();
    const failure = current.failures[0];
    const shown = await text(page.locator('#status-list p.error').first());
    if (shown === failure.webhookUrl + ': ' + failure.error + '; retry after '
      + await localTime(page, failure.nextAttemptAt)) return true;
    await page.click('#refresh-status');
    return false;
  }, {message: 'the first failure to be listed', interval: 300});
  assert.equal(await page.locator('#status-list p.error', {hasText: endpoints.fail + ': Webhook returned HTTP 500; retry after '})
    .count(), 13);
  assert.equal(await text(paragraphs.nth(1)), quiet + ' - 0 known entries - last checked not yet checked');
  // The feed's cached icon once the icon cache has one, the program icon until then.
  await waitFor(async () => {
    const current = await (await tab.context.request.get(program.url + 'api/status')).json();
    const expected = current.feedIcons[harbour] || 'favicon.ico';
    // A webhook's feed choice shows only a cached icon, none in its place.
    const choiceIcons = await page.locator('#webhook-list .webhook-row').first().locator('.choice-icon')
      .evaluateAll((icons) => icons.map((icon) => icon.getAttribute('src')));
    if ((await paragraphs.first().locator('img').getAttribute('src')) === expected
      && (await page.locator('#feed-list .feed-icon').first().getAttribute('src')) === expected
      && JSON.stringify(choiceIcons)
        === JSON.stringify([harbour, quiet].filter((url) => current.feedIcons[url]).map((url) => current.feedIcons[url]))) {
      return true;
    }
    await page.click('#refresh-status');
    return false;
  }, {message: 'the feed icon', interval: 300});
  tab.assertClean();
  await tab.close();
});

test('a feed added in the page brings its entries; paging follows the archive', async () => {
  const tab = await openMain();
  const {page} = tab;
  await page.click('#add-feed');
  const row = page.locator('#feed-list > .feed-row').last();
  await row.locator('.field-url input').fill(lighthouse);
  await page.keyboard.press('Tab');
  await waitFor(async () => (await row.locator('.field-name input').inputValue()) === 'Lighthouse Log',
    {message: 'the title look-up'});
  await page.click('#save-top');
  await waitFor(async () => (await text(page.locator('#message'))).startsWith('Configuration saved.'),
    {message: 'the save'});

  await page.click('#tab-entries');
  await waitForLabel(page, '#entries-page', /^1-20 of 43 entries$/, '#refresh-entries');
  assert.deepEqual(await page.locator('#entry-feed option').allTextContents(),
    ['All feeds', 'Harbour', quiet + ' (disabled)', 'Lighthouse Log']);
  await page.click('#entries-next');
  await waitForLabel(page, '#entries-page', /^21-40 of 43 entries$/);
  assert.equal(await topInView(page, '#entry-list'), true, 'the new page is shown from its top');
  assert.equal(await page.isEnabled('#entries-prev'), true);
  await page.click('#entries-next');
  await waitForLabel(page, '#entries-page', /^41-43 of 43 entries$/);
  assert.equal(await page.isDisabled('#entries-next'), true);
  assert.equal(await page.locator('#entry-list .entry').count(), 3);

  await page.selectOption('#entry-feed', lighthouse);
  await waitForLabel(page, '#entries-page', /^1-20 of 30 entries$/);
  assert.equal(await text(page.locator('#entry-list h3').first()), 'lighthouse story 30');
  await page.selectOption('#entry-feed', '');
  await waitForLabel(page, '#entries-page', /^1-20 of 43 entries$/);

  // The first scan is a baseline: nothing of the new feed is delivered.
  await page.click('#tab-status');
  await waitFor(async () => {
    if ((await page.locator('#status-list p', {hasText: lighthouse + ' - 30 known entries'}).count()) === 1) return true;
    await page.click('#refresh-status');
    return false;
  }, {message: 'the new feed in the status', interval: 300});
  assert.equal(hooks.calls.some((call) => call.body.includes('lighthouse story')), false);

  // Removing the feed while its entries are shown moves the view back to the last page.
  await page.click('#tab-entries');
  await page.click('#entries-next');
  await page.click('#entries-next');
  await waitForLabel(page, '#entries-page', /^41-43 of 43 entries$/);
  await page.click('#tab-feeds');
  await row.locator('button.danger').click();
  await page.click('#save-bottom');
  await waitFor(async () => (await text(page.locator('#message'))).startsWith('Configuration saved.'),
    {message: 'the second save'});
  await page.click('#tab-entries');
  await waitForLabel(page, '#entries-page', /^1-13 of 13 entries$/, '#refresh-entries');
  assert.deepEqual(await page.locator('#entry-feed option').allTextContents(),
    ['All feeds', 'Harbour', quiet + ' (disabled)']);
  tab.assertClean();
  await tab.close();
});

test('status and log refresh every ten seconds; entries do not', async () => {
  const tab = await openMain();
  const {page} = tab;
  await waitForLabel(page, '#log-page', /calls$/);
  const status = recordRequests(page, '/api/status');
  const log = recordRequests(page, '/api/deliveries');
  const entries = recordRequests(page, '/api/entries');
  await page.waitForTimeout(10500);
  assert.equal(status.length, 1);
  assert.equal(log.length, 1);
  assert.equal(entries.length, 0);
  tab.assertClean();
  await tab.close();
});

test('narrow screen stacks the layout without sideways scrolling', async () => {
  const tab = await openMain({viewport: {width: 375, height: 740}});
  const {page} = tab;
  const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.equal(await overflow(), 0);

  const settings = await page.locator('#settings-button').boundingBox();
  const save = await page.locator('#save-top').boundingBox();
  assert.ok(save.y >= settings.y + settings.height, 'header buttons stack');
  assert.ok(Math.abs(save.x + save.width - (settings.x + settings.width)) < 1, 'and keep to the right');

  const row = page.locator('#feed-list > .feed-row').first();
  const rowBox = await row.boundingBox();
  const url = await row.locator('.field-url').boundingBox();
  const name = await row.locator('.field-name').boundingBox();
  assert.ok(url.width > rowBox.width * 0.8, 'a field takes the full width');
  assert.ok(url.y >= name.y + name.height, 'fields stack');
  const heading = await page.locator('#panel-feeds h2').boundingBox();
  const add = await page.locator('#add-feed').boundingBox();
  assert.ok(add.y >= heading.y + heading.height, 'headings stack above their buttons');

  // Checkboxes keep their size when their label wraps.
  await page.click('#tab-webhooks');
  const choices = page.locator('#webhook-list .webhook-row').first().locator('.choice');
  const wrapped = await choices.evaluateAll((labels) => labels.filter((label) => {
    const line = parseFloat(getComputedStyle(label).lineHeight);
    return label.querySelector('span').getBoundingClientRect().height > 1.5 * line;
  }).length);
  assert.ok(wrapped >= 1, 'a choice label wraps on a narrow screen');
  const boxes = await page.locator('#panel-webhooks input[type="checkbox"]').evaluateAll((inputs) => inputs.map((input) => {
    const box = input.getBoundingClientRect();
    return [input.closest('label').textContent, box.width, box.height];
  }));
  assert.ok(boxes.length >= 4 * 4, 'the Enabled box and the feed choices of every webhook');
  for (const [label, width, height] of boxes) assert.deepEqual([label, width, height], [label, 18, 18]);

  await page.click('#tab-entries');
  const feedFilter = await page.locator('#entry-feed').boundingBox();
  const endpoint = await page.locator('#entry-endpoint').boundingBox();
  assert.ok(endpoint.y >= feedFilter.y + feedFilter.height, 'filters stack');
  await page.click('#tab-log');
  await waitForLabel(page, '#log-page', /calls$/);
  assert.equal(await overflow(), 0);
  // Each call stacks its five columns, each under its heading, all in sight.
  const cells = await page.locator('#log-rows tr').first().locator('td').evaluateAll((tds) => tds.map((td) => {
    const box = td.getBoundingClientRect();
    return {label: getComputedStyle(td, '::before').content, left: box.left, right: box.right, height: box.height,
      text: td.textContent};
  }));
  assert.deepEqual(cells.map((cell) => cell.label), ['"Time"', '"Result"', '"Endpoint"', '"Entry"', '"Details"']);
  for (const cell of cells) {
    assert.ok(cell.left >= 0 && cell.right <= 375 && cell.height > 0 && cell.text !== '', JSON.stringify(cell));
  }
  assert.ok(await page.locator('.log-table thead').evaluate((head) => head.getBoundingClientRect().height <= 1),
    'the headings stand beside each value instead');
  tab.assertClean();
  await tab.close();
});
