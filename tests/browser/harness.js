'use strict';

// Shared fixtures of the browser tests: the real program in a temporary
// configuration directory, a local feed server, a webhook receiver, a
// path-prefix reverse proxy, and Chromium pages that fail a test on any console
// error, uncaught exception or Content-Security-Policy violation.

const assert = require('node:assert/strict');
const {spawn} = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const {chromium} = require('playwright-core');

const HOST = '127.0.0.1';

function binaryPath() {
  const binary = process.env.TIDECASTER_BINARY;
  assert.ok(binary, 'Set TIDECASTER_BINARY to the program under test (scripts/test.sh does)');
  assert.ok(fs.existsSync(binary), 'TIDECASTER_BINARY does not exist: ' + binary);
  return binary;
}

// Below the ephemeral range: a port from inside it can be handed to an
// outgoing connection before the program binds it (restarts reuse the port).
function firstEphemeralPort() {
  try {
    return Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
}

function bindsOn(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.unref();
    server.on('error', () => resolve(false));
    server.listen(port, HOST, () => server.close(() => resolve(true)));
  });
}

async function freePort() {
  const high = Math.min(firstEphemeralPort(), 32768) - 1;
  for (let tries = 0; tries < 1000; tries++) {
    const port = 10000 + Math.floor(Math.random() * (high - 10000));
    if (await bindsOn(port)) return port;
  }
  throw new Error('no free port below the ephemeral range');
}

async function waitFor(check, {timeout = 15000, interval = 100, message = 'condition'} = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error('Timed out waiting for ' + message + (last ? ': ' + last.message : ''));
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, HOST, () => resolve(server.address().port));
  });
}

function close(server) {
  return new Promise((resolve) => {
    server.closeAllConnections();
    server.close(() => resolve());
  });
}

// ---- the program -----------------------------------------------------------

// Runs the program on `port` with `directory`; resolves once it answers, or
// rejects (after killing it) when it exits or stays silent.
async function spawnProgram(port, directory, password) {
  const args = ['--port', String(port), '--config-dir', directory, '--bind-address', HOST];
  if (password) args.push('--password', password);
  const child = spawn(binaryPath(), args, {stdio: ['ignore', 'pipe', 'pipe']});
  const run = {stdout: '', stderr: '', exit: null};
  child.stdout.on('data', (chunk) => { run.stdout += chunk; });
  child.stderr.on('data', (chunk) => { run.stderr += chunk; });
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
  run.exited.then((result) => { run.exit = result; });
  run.child = child;
  try {
    await waitFor(async () => {
      if (run.exit) throw new Error('program exited with ' + JSON.stringify(run.exit) + ': ' + run.stderr.trim());
      const response = await fetch('http://' + HOST + ':' + port + '/favicon.ico');
      return response.ok;
    }, {timeout: 15000, message: 'the program to answer'});
  } catch (error) {
    child.kill('SIGKILL');
    await run.exited;
    throw error;
  }
  return run;
}

async function stopRun(run) {
  if (run.exit) return run.exit;
  run.child.kill('SIGTERM');
  const timer = setTimeout(() => run.child.kill('SIGKILL'), 10000);
  const exit = await run.exited;
  clearTimeout(timer);
  return exit;
}

// Starts the program on a free port with a new configuration directory, into
// which `files` (name -> JSON value) are written first. `restart` stops it
// with SIGTERM and starts it again on the same port and directory, as an
// operator does to add a password.
async function startProgram({password, files = {}} = {}) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'tidecaster-browser-'));
  for (const [name, value] of Object.entries(files)) {
    fs.writeFileSync(path.join(directory, name), JSON.stringify(value, null, 2));
  }
  let lastError;
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const port = await freePort();
    let run;
    try {
      run = await spawnProgram(port, directory, password);
    } catch (error) {
      lastError = error;
      continue;
    }
    return {
      url: 'http://' + HOST + ':' + port + '/',
      port,
      directory,
      output: () => ({stdout: run.stdout, stderr: run.stderr}),
      readJson: (name) => JSON.parse(fs.readFileSync(path.join(directory, name), 'utf8')),
      // Stores a configuration as a script would, without a condition (a program without a password).
      async putConfig(document) {
        const response = await fetch('http://' + HOST + ':' + port + '/api/config', {
          method: 'PUT', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(document),
        });
        assert.equal(response.status, 200, await response.text());
      },
      async restart(options = {}) {
        const exit = await stopRun(run);
        assert.deepEqual(exit, {code: 143, signal: null}, 'a stop signal ends the program with 128 + 15');
        run = await spawnProgram(port, directory, options.password);
      },
      async stop() {
        await stopRun(run);
        fs.rmSync(directory, {recursive: true, force: true});
      },
    };
  }
  fs.rmSync(directory, {recursive: true, force: true});
  throw lastError;
}

// ---- feeds -----------------------------------------------------------------

function escapeXml(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// An RSS 2.0 document; an item's title may be null (no title element).
function rss({title, link, items}) {
  const parts = ['<?xml version="1.0" encoding="UTF-8"?>', '<rss version="2.0"><channel>'];
  if (title !== null && title !== undefined) parts.push('<title>' + escapeXml(title) + '</title>');
  parts.push('<link>' + escapeXml(link) + '</link>');
  for (const item of items) {
    parts.push('<item>');
    if (item.title !== null) parts.push('<title>' + escapeXml(item.title) + '</title>');
    parts.push('<link>' + escapeXml(item.link) + '</link>');
    parts.push('<guid isPermaLink="false">' + escapeXml(item.id) + '</guid>');
    if (item.published) parts.push('<pubDate>' + new Date(item.published).toUTCString() + '</pubDate>');
    if (item.summary) parts.push('<description>' + escapeXml(item.summary) + '</description>');
    parts.push('</item>');
  }
  parts.push('</channel></rss>');
  return parts.join('\n');
}

// Items numbered 1..count, newest first, one hour apart, linking below `base`.
function numberedItems(prefix, count, base, newest = Date.UTC(2024, 4, 1, 12)) {
  const items = [];
  for (let i = count; i >= 1; i -= 1) {
    items.push({
      id: prefix + '-' + i,
      title: prefix + ' story ' + i,
      link: base + prefix + '/' + i,
      published: newest - (count - i) * 3600 * 1000,
      summary: 'Summary of ' + prefix + ' story ' + i,
    });
  }
  return items;
}

// Serves feeds at /feeds/<name>.xml (`delay` in ms holds an answer back) and,
// for icon discovery, the program's own icon as /favicon.ico; every link in the
// test feeds points here, so nothing leaves this machine.
async function startFeedServer() {
  const feeds = new Map();
  const icon = fs.readFileSync(path.join(__dirname, '..', '..', 'resources', 'tidecaster.ico'));
  const server = http.createServer((request, response) => {
    if (request.url === '/favicon.ico') {
      response.writeHead(200, {'Content-Type': 'image/x-icon'});
      response.end(icon);
      return;
    }
    const match = /^\/feeds\/([a-z0-9-]+)\.xml$/.exec(request.url);
    const feed = match && feeds.get(match[1]);
    if (!feed) {
      response.writeHead(404, {'Content-Type': 'text/plain'});
      response.end('not found');
      return;
    }
    setTimeout(() => {
      response.writeHead(200, {'Content-Type': 'application/rss+xml; charset=utf-8'});
      response.end(feed.body);
    }, feed.delay || 0);
  });
  const port = await listen(server);
  const base = 'http://' + HOST + ':' + port + '/';
  return {
    base,
    site: base + 'site/',
    url: (name) => base + 'feeds/' + name + '.xml',
    set(name, document, delay = 0) {
      feeds.set(name, {body: document, delay});
    },
    close: () => close(server),
  };
}

// Records every POST; the path decides the answer: .../fail -> 500, .../slow ->
// 200 after a second, anything else -> 200.
async function startWebhookReceiver() {
  const calls = [];
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      calls.push({path: request.url, headers: request.headers, body: Buffer.concat(chunks).toString('utf8')});
      const status = request.url.endsWith('/fail') ? 500 : 200;
      setTimeout(() => {
        response.writeHead(status, {'Content-Type': 'text/plain'});
        response.end(status === 200 ? 'ok' : 'failed');
      }, request.url.endsWith('/slow') ? 1000 : 0);
    });
  });
  const port = await listen(server);
  const base = 'http://' + HOST + ':' + port + '/';
  return {base, url: (name) => base + 'hooks/' + name, calls, close: () => close(server)};
}

// A reverse proxy that serves `target` below `prefix` ("/tidecaster/") with the
// usual forwarding headers. With `weakTags` it marks every ETag weak (W/), as a
// proxy does that compresses the answers it passes on.
async function startPrefixProxy(target, prefix, {weakTags = false} = {}) {
  const targetUrl = new URL(target);
  const server = http.createServer((request, response) => {
    if (request.url === prefix.slice(0, -1)) {
      response.writeHead(301, {Location: prefix});
      response.end();
      return;
    }
    if (!request.url.startsWith(prefix)) {
      response.writeHead(404, {'Content-Type': 'text/plain'});
      response.end('outside the prefix');
      return;
    }
    const {port} = server.address();
    const headers = {...request.headers};
    headers['x-forwarded-for'] = request.socket.remoteAddress;
    headers['x-forwarded-proto'] = 'http';
    headers['x-forwarded-host'] = HOST + ':' + port;
    headers['x-forwarded-port'] = String(port);
    const upstream = http.request({
      host: targetUrl.hostname,
      port: targetUrl.port,
      method: request.method,
      path: '/' + request.url.slice(prefix.length),
      headers,
    }, (answer) => {
      const tag = answer.headers.etag;
      if (weakTags && tag && !tag.startsWith('W/')) answer.headers.etag = 'W/' + tag;
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    });
    upstream.on('error', () => {
      response.writeHead(502, {'Content-Type': 'text/plain'});
      response.end('upstream failed');
    });
    request.pipe(upstream);
  });
  const port = await listen(server);
  return {url: 'http://' + HOST + ':' + port + prefix, close: () => close(server)};
}

// ---- the browser -----------------------------------------------------------

// Chromium as Debian ships it; playwright-core gives every launch a fresh,
// temporary user-data directory of its own.
function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// A new page whose console errors, uncaught exceptions and CSP violations are
// collected; `allowHttpError` names an expected failed API answer, which
// Chromium also reports on the console. Each page is a browser of its own,
// unless `context` names the one of another page: then the two are tabs of one
// browser (cookies, storage and clock shared).
async function openPage(browser, options = {}) {
  const {context: shared, ...contextOptions} = options;
  const context = shared || await browser.newContext({viewport: {width: 1200, height: 900}, ...contextOptions});
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  const problems = [];
  const allowed = [];
  await page.exposeFunction('reportCspViolation', (text) => problems.push('CSP violation: ' + text));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.reportCspViolation(event.violatedDirective + ' ' + event.blockedURI + ' ' + event.sourceFile
        + ':' + event.lineNumber);
    });
  });
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const text = message.text();
    const url = message.location().url || '';
    const expected = allowed.find((rule) => text.includes('status of ' + rule.status + ' ')
      && new URL(url, 'http://x/').pathname.endsWith(rule.path));
    if (!expected) problems.push('console error: ' + text + ' (' + url + ')');
  });
  return {
    page,
    context,
    allowHttpError(pathSuffix, status) {
      allowed.push({path: pathSuffix, status});
    },
    assertClean() {
      assert.deepEqual(problems, [], 'the page reported problems');
    },
    close: () => (shared ? page.close() : context.close()),
  };
}

// The trimmed text of the first element that matches the selector.
async function textOf(page, selector) {
  return (await page.locator(selector).first().textContent()).trim();
}

// Every request body the page sent to one API path (method and parsed body).
function recordRequests(page, pathSuffix) {
  const seen = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname.endsWith(pathSuffix)) {
      const body = request.postData();
      seen.push({method: request.method(), body: body ? JSON.parse(body) : null, url: request.url()});
    }
  });
  return seen;
}

module.exports = {
  HOST,
  freePort,
  launchBrowser,
  numberedItems,
  openPage,
  recordRequests,
  rss,
  startFeedServer,
  startPrefixProxy,
  startProgram,
  startWebhookReceiver,
  textOf,
  waitFor,
};
