'use strict';

// The main admin page: configuration editor, settings dialog and the three
// views. Everything that came from a feed or the server is put on the page
// with textContent, never as markup.
(() => {
  const $ = (id) => document.getElementById(id);

  // Each at most limits::kMaxPageItems (src/poller/limits.h).
  const ENTRY_PAGE_SIZE = 20;
  const LOG_PAGE_SIZE = 25;
  const REFRESH_MS = 10000;
  // Mirror limits::kMinPollIntervalSeconds and limits::kMaxPollIntervalSeconds
  // (src/core/limits.h).
  const MIN_INTERVAL_SECONDS = 60;
  const MAX_INTERVAL_SECONDS = 86400;
  // A save looks titles up again only for URLs edited while it waited, so one
  // round settles unless the operator keeps typing URLs; after this many rounds
  // the save stops and asks to be repeated, rather than send a name that
  // belongs to an earlier URL.
  const MAX_TITLE_ROUNDS = 20;
  const TITLE_WAIT_TEXT = 'Looking up feed titles before saving...';
  // A save refused because the public URL changed meanwhile (the one member it
  // does not send) is made again over the newer version, this many times at
  // most, before the person is asked instead.
  const MAX_SAVE_REBASES = 3;
  const CHANGED_ELSEWHERE_TEXT = 'The configuration was changed elsewhere since this page loaded it; '
    + 'the stored configuration is shown now.';

  const page = {
    loaded: false,
    saving: false,
    // The page is on its way to another one (Sign out here or in another
    // tab): it shows and asks nothing more.
    leaving: false,
    // The session ended; the page waits for the password and keeps the rows.
    signedOut: false,
    feedIcons: {},
    // The stored configuration the rows were made from, {config, version}: a
    // save names its version (If-Match), so it never replaces one it has not
    // seen. rowsKey() of the rows as they were then: rows that differ hold
    // unsaved changes.
    base: null,
    cleanKey: null,
    // The newer stored configuration that a conflict shows, until the person
    // reloads it or keeps their changes over it.
    newer: null,
  };

  const form = $('config-form');
  const feedList = $('feed-list');
  const webhookList = $('webhook-list');
  const saveButtons = [$('save-top'), $('save-bottom')];
  const message = $('message');
  const tabs = Array.from(document.querySelectorAll('[role="tab"]'));
  const rowOf = new WeakMap();

  // ---- small helpers -------------------------------------------------------

  function el(tag, options = {}, children = []) {
    const node = document.createElement(tag);
    if (options.className) node.className = options.className;
    if (options.text !== undefined) node.textContent = options.text;
    if (options.attrs) {
      for (const [name, value] of Object.entries(options.attrs)) node.setAttribute(name, value);
    }
    node.append(...children);
    return node;
  }

  function isText(value) {
    return typeof value === 'string';
  }

  function hasText(value) {
    return isText(value) && value.trim() !== '';
  }

  function formatMillis(value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return '';
    return new Date(value).toLocaleString();
  }

  function formatInstantText(value) {
    if (!hasText(value)) return null;
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? null : date.toLocaleString();
  }

  function setStatus(node, text, style) {
    node.textContent = text;
    node.classList.remove('error', 'success');
    if (style) node.classList.add(style);
  }

  function pageLabel(offset, shown, total, noun) {
    if (!total) return '0 ' + noun;
    return (offset + 1) + '-' + (offset + shown) + ' of ' + total + ' ' + noun;
  }

  function lastPageStart(total, size) {
    return total > 0 ? Math.floor((total - 1) / size) * size : 0;
  }

  function bringTopIntoView(node) {
    const {top} = node.getBoundingClientRect();
    if (top < 0 || top >= window.innerHeight) node.scrollIntoView({block: 'start'});
  }

  // ---- shared operations ---------------------------------------------------

  // Sends one API request and answers its successful response. A 401 means
  // the session ended: the page asks for the password (sessionEnded) and the
  // request fails with `signedOut` set, which callers show no message for.
  // Other failures carry the reply's "error" text and the `status`.
  async function request(path, options = {}) {
    const init = {
      method: options.method || 'GET',
      headers: {},
      credentials: 'same-origin',
      cache: 'no-store',
    };
    if (options.signal) init.signal = options.signal;
    if (options.ifMatch) init.headers['If-Match'] = options.ifMatch;
    if (options.body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(options.body);
    }
    const response = await fetch(path, init);
    if (response.status === 401) {
      sessionEnded();
      throw Object.assign(new Error('Signed out'), {signedOut: true});
    }
    if (!response.ok) {
      let reply = null;
      try {
        reply = await response.json();
      } catch (error) {
        reply = null;
      }
      const text = reply && isText(reply.error) ? reply.error : 'Request failed: HTTP ' + response.status;
      throw Object.assign(new Error(text), {status: response.status});
    }
    return response;
  }

  async function api(path, options) {
    return (await request(path, options)).json();
  }

  // A configuration document with the version its ETag names. A proxy that
  // compresses the reply may mark the tag weak (W/); the server's tags are
  // digests of the document, so the quoted part is the version either way.
  async function versioned(path, options) {
    const response = await request(path, options);
    const tag = response.headers.get('ETag');
    return {config: await response.json(), version: tag ? tag.replace(/^W\//, '') : null};
  }

  // style: 'error', 'success' or '' for a plain note.
  function showMessage(text, style) {
    if (page.leaving) return;
    message.textContent = text;
    message.className = style ? 'message ' + style : 'message';
  }

  function notify(text, isError) {
    showMessage(text, isError ? 'error' : 'success');
  }

  // ---- tabs ----------------------------------------------------------------

  function panelOf(tab) {
    return $(tab.getAttribute('aria-controls'));
  }

  function selectTab(tab) {
    for (const other of tabs) {
      const selected = other === tab;
      other.setAttribute('aria-selected', String(selected));
      other.tabIndex = selected ? 0 : -1;
      panelOf(other).hidden = !selected;
    }
    form.hidden = !form.contains(panelOf(tab));
  }

  function tabOfPanel(panel) {
    return tabs.find((tab) => panelOf(tab) === panel) || tabs[0];
  }

  function onTabKey(event) {
    const index = tabs.indexOf(event.target);
    if (index < 0) return;
    let next;
    switch (event.key) {
      case 'ArrowRight': next = (index + 1) % tabs.length; break;
      case 'ArrowLeft': next = (index - 1 + tabs.length) % tabs.length; break;
      case 'Home': next = 0; break;
      case 'End': next = tabs.length - 1; break;
      default: return;
    }
    event.preventDefault();
    selectTab(tabs[next]);
    tabs[next].focus();
  }

  // ---- feed and webhook rows -----------------------------------------------

  function feedRows() {
    return Array.from(feedList.children).map((node) => rowOf.get(node)).filter(Boolean);
  }

  function webhookRows() {
    return Array.from(webhookList.children).map((node) => rowOf.get(node)).filter(Boolean);
  }

  function cachedIcon(url) {
    const path = page.feedIcons[url];
    return isText(path) && path !== '' ? path : null;
  }

  function setImageSource(image, source) {
    if (image.getAttribute('src') !== source) image.setAttribute('src', source);
  }

  function updateFeedRowIcon(row) {
    setImageSource(row.icon, cachedIcon(row.urlInput.value.trim()) || 'favicon.ico');
  }

  function textField(label, input, className) {
    return el('label', {className: 'field ' + className}, [el('span', {className: 'label', text: label}), input]);
  }

  function checkField(label, input) {
    return el('label', {className: 'check'}, [input, el('span', {text: label})]);
  }

  function buildFeedRow(feed) {
    // pageName: the name the page itself put in the name field (a looked-up
    // title, or the stored name of a loaded feed); a URL edit may replace it,
    // but never a name the operator typed.
    const row = {
      kind: 'feed', manual: false, pageName: '', lookupUrl: null, lookup: null, controller: null, version: 0,
      removed: false,
    };
    row.icon = el('img', {className: 'feed-icon', attrs: {alt: '', width: '40', height: '40', src: 'favicon.ico'}});
    row.nameInput = el('input', {attrs: {type: 'text', placeholder: 'Optional', autocomplete: 'off'}});
    row.urlInput = el('input', {attrs: {type: 'url', required: '', autocomplete: 'off', spellcheck: 'false'}});
    row.intervalInput = el('input', {attrs: {
      type: 'number', required: '', min: String(MIN_INTERVAL_SECONDS), max: String(MAX_INTERVAL_SECONDS), step: '1',
    }});
    row.enabledInput = el('input', {attrs: {type: 'checkbox'}});
    const remove = el('button', {className: 'danger', text: 'Remove', attrs: {type: 'button', 'aria-label': 'Remove feed'}});
    row.status = el('p', {className: 'status row-status', attrs: {role: 'status', 'aria-live': 'polite'}});
    row.status.hidden = true;

    if (feed) {
      row.urlInput.value = isText(feed.url) ? feed.url : '';
      row.nameInput.value = isText(feed.name) ? feed.name : '';
      row.intervalInput.value = Number.isInteger(feed.intervalSeconds) ? String(feed.intervalSeconds) : '900';
      row.enabledInput.checked = feed.enabled !== false;
      row.manual = row.urlInput.value !== '' || row.nameInput.value !== '';
      row.pageName = row.nameInput.value;
    } else {
      row.intervalInput.value = '900';
      row.enabledInput.checked = true;
    }

    const nameField = el('label', {className: 'field field-name'}, [
      el('span', {className: 'label', text: 'Feed name'}),
      el('span', {className: 'with-icon'}, [row.icon, row.nameInput]),
    ]);
    row.element = el('div', {className: 'row feed-row', attrs: {role: 'group', 'aria-label': 'Feed'}}, [
      nameField,
      textField('Feed URL', row.urlInput, 'field-url'),
      textField('Interval (seconds)', row.intervalInput, 'field-interval'),
      checkField('Enabled', row.enabledInput),
      remove,
      row.status,
    ]);
    rowOf.set(row.element, row);

    row.nameInput.addEventListener('input', () => {
      row.manual = true;
      cancelFeedTitle(row);
    });
    row.urlInput.addEventListener('input', () => {
      if (nameIsRefillable(row)) row.manual = false;
      if (row.lookupUrl !== null && row.urlInput.value.trim() !== row.lookupUrl) cancelFeedTitle(row);
      updateFeedRowIcon(row);
    });
    row.urlInput.addEventListener('change', () => {
      lookupFeedTitle(row);
    });
    remove.addEventListener('click', () => {
      cancelFeedTitle(row);
      row.removed = true;
      row.element.remove();
      updateFeedChoices();
      $('add-feed').focus();
    });
    updateFeedRowIcon(row);
    return row;
  }

  function buildWebhookRow(webhook) {
    const row = {kind: 'webhook', all: true, selected: new Set(), choices: []};
    row.urlInput = el('input', {attrs: {type: 'url', required: '', autocomplete: 'off', spellcheck: 'false'}});
    row.enabledInput = el('input', {attrs: {type: 'checkbox'}});
    const remove = el('button', {className: 'danger', text: 'Remove', attrs: {type: 'button', 'aria-label': 'Remove webhook'}});
    row.choiceBox = el('div', {className: 'choice-list'});

    if (webhook) {
      row.urlInput.value = isText(webhook.url) ? webhook.url : '';
      row.enabledInput.checked = webhook.enabled !== false;
      if (Array.isArray(webhook.feedUrls)) {
        const wanted = new Set(webhook.feedUrls.filter(isText).map((url) => url.trim()));
        row.all = false;
        for (const feed of feedRows()) {
          if (wanted.has(feed.urlInput.value.trim())) row.selected.add(feed);
        }
      }
    } else {
      row.enabledInput.checked = true;
    }

    row.element = el('div', {className: 'row webhook-row', attrs: {role: 'group', 'aria-label': 'Webhook'}}, [
      textField('Webhook URL', row.urlInput, 'field-url'),
      checkField('Enabled', row.enabledInput),
      remove,
      el('fieldset', {className: 'feed-choices'}, [el('legend', {text: 'Feeds for this endpoint'}), row.choiceBox]),
    ]);
    rowOf.set(row.element, row);

    remove.addEventListener('click', () => {
      row.element.remove();
      $('add-webhook').focus();
    });
    return row;
  }

  // Rows go at the end of their list, where a saved row stays after a reload.
  function addRow(list, item, kind) {
    const row = kind === 'feed' ? buildFeedRow(item) : buildWebhookRow(item);
    list.append(row.element);
    return row;
  }

  // ---- webhook feed choices ------------------------------------------------

  function choiceLabel(feed) {
    const name = feed.nameInput.value.trim();
    const url = feed.urlInput.value.trim();
    let label = name || url || 'New feed (enter a URL)';
    if (!feed.enabledInput.checked) label += ' (disabled)';
    return label;
  }

  function syncChoiceChecks(hook) {
    if (hook.allBox) hook.allBox.checked = hook.all;
    for (const choice of hook.choices) choice.box.checked = hook.all || hook.selected.has(choice.feed);
  }

  function setChoiceIcon(choice) {
    const path = cachedIcon(choice.feed.urlInput.value.trim());
    if (path) {
      if (!choice.icon) {
        choice.icon = el('img', {className: 'choice-icon', attrs: {alt: '', width: '24', height: '24'}});
        choice.box.after(choice.icon);
      }
      setImageSource(choice.icon, path);
    } else if (choice.icon) {
      choice.icon.remove();
      choice.icon = null;
    }
  }

  function renderChoices(hook, feeds) {
    hook.choices = [];
    hook.allBox = null;
    if (feeds.length === 0) {
      hook.choiceBox.replaceChildren(
        el('p', {className: 'hint', text: 'Add feeds on the RSS & Atom feeds tab to select them here.'}));
      return;
    }
    const allBox = el('input', {attrs: {type: 'checkbox'}});
    allBox.addEventListener('change', () => {
      if (allBox.checked) {
        hook.all = true;
        hook.selected.clear();
      } else {
        hook.all = false;
        hook.selected = new Set(feedRows());
      }
      syncChoiceChecks(hook);
    });
    hook.allBox = allBox;
    const nodes = [el('label', {className: 'check choice choice-all'},
      [allBox, el('span', {text: 'All feeds, including feeds added later'})])];
    for (const feed of feeds) {
      const box = el('input', {attrs: {type: 'checkbox'}});
      const url = feed.urlInput.value.trim();
      const label = el('label', {className: 'check choice'}, [box, el('span', {text: choiceLabel(feed)})]);
      if (url) label.title = url;
      const choice = {feed, box, icon: null};
      box.addEventListener('change', () => {
        if (hook.all) {
          hook.all = false;
          hook.selected = new Set(feedRows());
        }
        if (box.checked) hook.selected.add(feed);
        else hook.selected.delete(feed);
        syncChoiceChecks(hook);
      });
      hook.choices.push(choice);
      nodes.push(label);
      setChoiceIcon(choice);
    }
    hook.choiceBox.replaceChildren(...nodes);
    syncChoiceChecks(hook);
  }

  function updateFeedChoices() {
    const feeds = feedRows();
    const live = new Set(feeds);
    for (const hook of webhookRows()) {
      for (const feed of Array.from(hook.selected)) {
        if (!live.has(feed)) hook.selected.delete(feed);
      }
      renderChoices(hook, feeds);
    }
  }

  function refreshFeedIcons() {
    for (const row of feedRows()) updateFeedRowIcon(row);
    for (const hook of webhookRows()) {
      for (const choice of hook.choices) setChoiceIcon(choice);
    }
  }

  // ---- feed-title look-up --------------------------------------------------

  function showRowStatus(row, text, style) {
    setStatus(row.status, text, style);
    row.status.hidden = false;
  }

  function nameIsRefillable(row) {
    return row.nameInput.value.trim() === '' || row.nameInput.value === row.pageName;
  }

  function lookupIsStale(row, version, url) {
    return row.version !== version || row.removed || row.manual || row.urlInput.value.trim() !== url;
  }

  // Starts (or reuses) the title look-up of a feed row; never rejects.
  function lookupFeedTitle(row) {
    const url = row.urlInput.value.trim();
    if (row.manual || url === '' || !row.urlInput.validity.valid) return Promise.resolve();
    if (row.lookup && row.lookupUrl === url) return row.lookup;
    if (row.controller) row.controller.abort();
    row.version += 1;
    const version = row.version;
    const controller = new AbortController();
    row.controller = controller;
    row.lookupUrl = url;
    showRowStatus(row, 'Looking up feed title...', '');
    const lookup = (async () => {
      try {
        const reply = await api('api/feed-title', {method: 'POST', body: {url}, signal: controller.signal});
        if (lookupIsStale(row, version, url)) return;
        const title = reply && isText(reply.title) ? reply.title : '';
        if (title !== '') {
          row.nameInput.value = title;
          row.pageName = title;
          showRowStatus(row, 'Name set from feed title.', 'success');
          updateFeedChoices();
        } else {
          showRowStatus(row, 'This feed has no title, so the name was not changed.', '');
        }
      } catch (error) {
        if (error.name === 'AbortError' || row.version !== version || row.removed) return;
        // A failed look-up is tried again at the next save.
        row.lookup = null;
        if (error.signedOut) row.status.hidden = true;
        if (error.signedOut || lookupIsStale(row, version, url)) return;
        showRowStatus(row, error.message + '. You can enter a name or save without one.', 'error');
      } finally {
        if (row.controller === controller) row.controller = null;
      }
    })();
    row.lookup = lookup;
    return lookup;
  }

  function cancelFeedTitle(row) {
    row.version += 1;
    if (row.controller) row.controller.abort();
    row.controller = null;
    row.lookupUrl = null;
    row.lookup = null;
    row.status.hidden = true;
  }

  // ---- saving the configuration --------------------------------------------

  function setSaveEnabled(enabled) {
    for (const button of saveButtons) button.disabled = !enabled;
  }

  function firstInvalidField() {
    return Array.from(form.elements).find((field) => field.willValidate && !field.validity.valid) || null;
  }

  // Shows the first invalid field with the browser's message; true when there was one.
  function focusInvalidField() {
    const field = firstInvalidField();
    if (!field) return false;
    selectTab(tabOfPanel(field.closest('[role="tabpanel"]')));
    field.focus();
    field.reportValidity();
    return true;
  }

  function readRows() {
    const feeds = feedRows();
    return {
      feeds: feeds.map((row) => ({
        url: row.urlInput.value.trim(),
        enabled: row.enabledInput.checked,
        name: row.nameInput.value.trim(),
        intervalSeconds: Number(row.intervalInput.value),
      })),
      webhooks: webhookRows().map((hook) => {
        const webhook = {url: hook.urlInput.value.trim(), enabled: hook.enabledInput.checked};
        if (!hook.all) {
          webhook.feedUrls = feeds.filter((feed) => hook.selected.has(feed)).map((feed) => feed.urlInput.value.trim());
        }
        return webhook;
      }),
    };
  }

  function titlesSettled() {
    return feedRows().every((row) => row.manual || row.lookupUrl === row.urlInput.value.trim());
  }

  // Waits for the title look-up of every feed row, again for URLs edited
  // meanwhile. Answers 'settled', 'invalid' (a field became invalid and is
  // shown) or 'unsettled' (URLs still changed after MAX_TITLE_ROUNDS rounds).
  async function settleTitles() {
    for (let round = 0; round < MAX_TITLE_ROUNDS; round += 1) {
      const lookups = feedRows().map(lookupFeedTitle);
      // A look-up may take seconds, and its row may be out of sight.
      if (feedRows().some((row) => row.controller)) showMessage(TITLE_WAIT_TEXT, '');
      await Promise.all(lookups);
      if (focusInvalidField()) return 'invalid';
      if (titlesSettled()) return 'settled';
    }
    return 'unsettled';
  }

  async function saveConfiguration() {
    if (!page.loaded || page.saving) return;
    if (focusInvalidField()) return;
    page.saving = true;
    setSaveEnabled(false);
    let saved = false;
    try {
      const titles = await settleTitles();
      if (titles === 'invalid') {
        if (message.textContent === TITLE_WAIT_TEXT) showMessage('', '');
        return;
      }
      if (titles === 'unsettled') {
        notify('Save failed: feed URLs kept changing while their titles were looked up. '
          + 'Save again once they are final.', true);
        return;
      }
      const sentKey = rowsKey();
      const stored = await putConfiguration(readRows());
      if (!stored) return;
      page.base = stored;
      page.cleanKey = sentKey;
      hideConflict();
      updateEntryControls(stored.config);
      notify('Configuration saved. The poller will pick up your changes automatically.', false);
      saved = true;
    } catch (error) {
      if (!error.signedOut) notify('Save failed: ' + error.message, true);
    } finally {
      page.saving = false;
      setSaveEnabled(true);
    }
    if (saved) {
      await refreshStatus();
      await refreshEntries();
    }
  }

  // PUT api/config in the name of the version the rows were made from. When
  // another version is stored by now, answers null once meetNewer has shown
  // it; but when only the public URL changed (a save keeps whatever is stored
  // there), saves again over the newer version.
  async function putConfiguration(body) {
    for (let rebases = 0; ; rebases += 1) {
      try {
        return await versioned('api/config', {method: 'PUT', body, ifMatch: page.base.version});
      } catch (error) {
        if (error.status !== 412 || rebases === MAX_SAVE_REBASES) throw error;
      }
      const newer = await versioned('api/config');
      if (!sameRows(newer.config, page.base.config)) {
        meetNewer(newer);
        return null;
      }
      page.base = newer;
    }
  }

  // ---- a configuration stored elsewhere ------------------------------------

  const conflictNotice = $('conflict');

  // What a save sends of a configuration document: its feeds and webhooks.
  function configKey(config) {
    const list = (value) => (Array.isArray(value) ? value : []);
    return JSON.stringify([
      list(config && config.feeds).map((feed) => [feed.url, feed.name, feed.intervalSeconds, feed.enabled]),
      list(config && config.webhooks).map((hook) => [hook.url, hook.enabled, hook.feedUrls || null]),
    ]);
  }

  function sameRows(config, other) {
    return configKey(config) === configKey(other);
  }

  // What the person sees in the rows.
  function rowsKey() {
    const feeds = feedRows();
    return JSON.stringify([
      feeds.map((row) => [row.urlInput.value, row.nameInput.value, row.intervalInput.value, row.enabledInput.checked]),
      webhookRows().map((hook) => [hook.urlInput.value, hook.enabledInput.checked, hook.all,
        feeds.flatMap((feed, index) => (hook.selected.has(feed) ? [index] : []))]),
    ]);
  }

  function hasUnsavedChanges() {
    return page.loaded && rowsKey() !== page.cleanKey;
  }

  // A version stored since the rows were made: rows without changes show it;
  // rows with changes stay, and the person chooses (the conflict notice).
  function meetNewer(newer) {
    if (sameRows(newer.config, page.base.config)) {
      page.base = newer;
    } else if (!hasUnsavedChanges()) {
      showStored(newer);
      notify(CHANGED_ELSEWHERE_TEXT, false);
    } else {
      page.newer = newer;
      // The notice says it all; an older message ("Configuration saved.") would mislead.
      showMessage('', '');
      conflictNotice.hidden = false;
      bringTopIntoView(conflictNotice);
    }
  }

  function hideConflict() {
    page.newer = null;
    conflictNotice.hidden = true;
  }

  // The conflict's choices: the stored configuration replaces the rows, or the
  // rows stay and the next save replaces it.
  async function reloadConfiguration() {
    if (page.saving) return;
    try {
      showStored(await versioned('api/config'));
    } catch (error) {
      if (!error.signedOut) notify('Unable to load configuration. Reload to try again: ' + error.message, true);
      return;
    }
    selectTab(tabs[0]);
    tabs[0].focus();
    notify('Your changes were dropped; the stored configuration is shown.', false);
  }

  function keepChanges() {
    if (page.saving || !page.newer) return;
    page.base = page.newer;
    hideConflict();
    notify('Your changes are kept. Save them to replace the configuration stored elsewhere.', false);
  }

  // After a sign-in the stored configuration may have moved on.
  async function checkStoredConfiguration() {
    try {
      const stored = await versioned('api/config');
      if (stored.version !== page.base.version) meetNewer(stored);
    } catch (error) {
      // The next save finds out again.
    }
  }

  // ---- the session ---------------------------------------------------------

  // Sign out in any tab ends the session of every tab of this browser: each
  // drops its rows, unsaved changes included, and shows the sign-in page. The
  // name holds the page's directory, so instances behind one proxy origin
  // keep theirs apart.
  const sessionChannel = typeof BroadcastChannel === 'function'
    ? new BroadcastChannel('tidecaster:' + new URL('.', window.location.href).pathname) : null;
  const SIGNED_OUT = 'signed-out';
  const content = $('content');
  const signInPanel = $('session-ended');
  const PAGE_TITLE = document.title;

  // The rows stay in this page only (never in the browser's storage, which
  // may reach the disk: webhook and feed URLs often carry tokens) and out of
  // sight until the password is given again.
  function sessionEnded() {
    if (page.signedOut || page.leaving) return;
    page.signedOut = true;
    if (dialog.open) dialog.close();
    content.hidden = true;
    signInPanel.hidden = false;
    document.title = 'Sign in - ' + PAGE_TITLE;
    $('password').focus();
  }

  async function sessionResumed(event) {
    // This page goes on where it was instead of reloading.
    event.preventDefault();
    page.signedOut = false;
    signInPanel.hidden = true;
    content.hidden = false;
    document.title = PAGE_TITLE;
    if (!page.loaded) {
      await load();
      return;
    }
    notify(hasUnsavedChanges() ? 'Signed in again. Your changes are not saved yet.' : 'Signed in again.', false);
    await checkStoredConfiguration();
    refreshStatus();
    refreshLog();
  }

  // Leaves for the sign-in page with nothing kept and nothing asked.
  function leave() {
    page.leaving = true;
    clearRows();
    window.location.reload();
  }

  function signOut() {
    if (hasUnsavedChanges() && !window.confirm('Sign out and drop the changes you have not saved?')) return;
    page.leaving = true;
    fetch('logout', {method: 'POST', credentials: 'same-origin', cache: 'no-store'})
      .catch(() => {})
      .finally(() => {
        // Only now: a tab that reloaded before the session ended would come
        // back signed in.
        if (sessionChannel) sessionChannel.postMessage(SIGNED_OUT);
        leave();
      });
  }

  // A reload or a closed tab would lose unsaved changes: the browser asks.
  function askBeforeLeaving(event) {
    if (page.leaving || !hasUnsavedChanges()) return;
    event.preventDefault();
    event.returnValue = '';
  }

  // ---- loading -------------------------------------------------------------

  function clearRows() {
    for (const row of feedRows()) {
      cancelFeedTitle(row);
      row.removed = true;
    }
    feedList.replaceChildren();
    webhookList.replaceChildren();
  }

  // Rows from a stored configuration, which becomes their base.
  function showStored(stored) {
    const config = stored.config && typeof stored.config === 'object' ? stored.config : {};
    clearRows();
    for (const feed of Array.isArray(config.feeds) ? config.feeds : []) addRow(feedList, feed, 'feed');
    for (const webhook of Array.isArray(config.webhooks) ? config.webhooks : []) {
      addRow(webhookList, webhook, 'webhook');
    }
    updateFeedChoices();
    updateEntryControls(config);
    page.base = stored;
    page.cleanKey = rowsKey();
    hideConflict();
  }

  async function load() {
    try {
      showStored(await versioned('api/config'));
      page.loaded = true;
      setSaveEnabled(true);
      api('api/session').then((session) => {
        $('sign-out').hidden = !(session && session.passwordProtected === true);
      }).catch(() => {});
    } catch (error) {
      if (!error.signedOut) notify('Unable to load configuration. Reload to try again: ' + error.message, true);
    }
    await refreshStatus();
    await refreshEntries();
    await refreshLog();
  }

  // ---- settings dialog -----------------------------------------------------

  const dialog = $('settings-dialog');
  const publicUrl = $('public-url');
  const settingsStatus = $('settings-status');

  async function openSettings() {
    setStatus(settingsStatus, '', '');
    dialog.showModal();
    publicUrl.focus();
    try {
      const settings = await api('api/settings');
      publicUrl.value = settings && isText(settings.publicUrl) ? settings.publicUrl : '';
    } catch (error) {
      if (!error.signedOut) setStatus(settingsStatus, 'Unable to load settings: ' + error.message, 'error');
    }
  }

  function fetchFromBrowser() {
    const url = new URL('.', window.location.href);
    url.search = '';
    url.hash = '';
    publicUrl.value = url.href;
    publicUrl.focus();
  }

  async function saveSettings() {
    if (!publicUrl.checkValidity()) {
      publicUrl.reportValidity();
      return;
    }
    const button = $('settings-save');
    button.disabled = true;
    try {
      const settings = await api('api/settings', {method: 'PUT', body: {publicUrl: publicUrl.value.trim()}});
      const stored = settings && isText(settings.publicUrl) ? settings.publicUrl : '';
      publicUrl.value = stored;
      dialog.close();
      notify(stored ? 'Settings saved. Webhooks will include icon URLs under ' + stored
        : 'Settings saved. Icon URLs are disabled.', false);
    } catch (error) {
      if (!error.signedOut) setStatus(settingsStatus, 'Save failed: ' + error.message, 'error');
    } finally {
      button.disabled = false;
    }
  }

  // ---- filter lists --------------------------------------------------------

  function fillSelect(select, options) {
    const previous = select.value;
    select.replaceChildren(...options.map((option) => {
      const node = el('option', {text: option.text});
      node.value = option.value;
      if (option.value) node.title = option.value;
      return node;
    }));
    const index = options.findIndex((option) => option.value !== '' && option.value === previous);
    select.selectedIndex = index >= 0 ? index : 0;
  }

  function updateEntryControls(config) {
    const feeds = config && Array.isArray(config.feeds) ? config.feeds : [];
    const webhooks = config && Array.isArray(config.webhooks) ? config.webhooks : [];
    const webhookOptions = webhooks.filter((hook) => isText(hook.url)).map((hook) => ({
      value: hook.url, text: hook.url + (hook.enabled === false ? ' (disabled)' : ''),
    }));
    fillSelect($('entry-feed'), [{value: '', text: 'All feeds'}].concat(
      feeds.filter((feed) => isText(feed.url)).map((feed) => ({
        value: feed.url,
        text: (hasText(feed.name) ? feed.name : feed.url) + (feed.enabled === false ? ' (disabled)' : ''),
      }))));
    fillSelect($('entry-endpoint'), [
      {value: '', text: webhookOptions.length ? 'Select an endpoint' : 'Configure an endpoint first'},
    ].concat(webhookOptions));
    fillSelect($('log-endpoint'), [{value: '', text: 'All endpoints'}].concat(webhookOptions));
  }

  // ---- paged lists ---------------------------------------------------------

  // One server list shown a page at a time under a status line, with its pager.
  // `view` names the API path, the reply member that holds the page, the page
  // size, the noun of the page label, the current filters (query members; empty
  // ones are left out), how to render a page, and the elements (`top`: the one
  // whose top a new page is shown from). Each request takes the next number and
  // only the newest one's reply or failure is shown, so a slow reply never
  // overwrites a newer page or filter.
  function pagedList(view) {
    // toTop: the page asked for by Previous or Next is shown from its top once
    // it arrives; a refresh leaves the view where it is.
    const list = {offset: 0, request: 0, failure: null, toTop: false};

    function showFailure(text) {
      list.failure = text;
      setStatus(view.status, text, 'error');
    }

    // Clears only the failure this list showed: the line may hold another
    // text by now (a test send's outcome).
    function clearFailure() {
      if (list.failure !== null && view.status.textContent === list.failure) setStatus(view.status, '', '');
      list.failure = null;
    }

    function showPage(items, total, filters) {
      view.render(items, filters);
      view.label.textContent = pageLabel(list.offset, items.length, total, view.noun);
      view.previous.disabled = list.offset === 0;
      view.next.disabled = list.offset + items.length >= total;
    }

    async function refresh() {
      list.request += 1;
      const number = list.request;
      const filters = view.filters();
      const query = new URLSearchParams({offset: String(list.offset), limit: String(view.pageSize)});
      for (const [name, value] of Object.entries(filters)) if (value) query.set(name, value);
      let reply;
      try {
        reply = await api(view.path + '?' + query.toString());
      } catch (error) {
        if (number === list.request && !error.signedOut) {
          list.toTop = false;
          showFailure(view.failurePrefix + error.message);
        }
        return;
      }
      if (number !== list.request) return;
      if (!reply || typeof reply !== 'object') reply = {};
      const total = Number.isInteger(reply.total) ? reply.total : 0;
      if (list.offset >= total && list.offset !== 0) {
        // Items have gone since the page was shown: go to the last page that still has some.
        list.offset = lastPageStart(total, view.pageSize);
        await refresh();
        return;
      }
      clearFailure();
      showPage(Array.isArray(reply[view.member]) ? reply[view.member] : [], total, filters);
      if (list.toTop) {
        list.toTop = false;
        bringTopIntoView(view.top);
      }
    }

    function moveTo(offset) {
      list.offset = offset;
      return refresh();
    }

    function turnTo(offset) {
      list.toTop = true;
      return moveTo(offset);
    }

    view.previous.addEventListener('click', () => turnTo(Math.max(0, list.offset - view.pageSize)));
    view.next.addEventListener('click', () => turnTo(list.offset + view.pageSize));
    return {refresh, first: () => moveTo(0)};
  }

  // ---- imported entries ----------------------------------------------------

  const entriesStatus = $('entries-status');

  function entryCard(entry) {
    const payload = entry && entry.payload && typeof entry.payload === 'object' ? entry.payload : {};
    const title = hasText(payload.title) ? payload.title : '(Untitled entry)';
    const source = hasText(payload.feedTitle) ? payload.feedTitle : String(entry.feedUrl || '');
    const when = formatInstantText(payload.publishedAt) || formatInstantText(payload.updatedAt) || 'No publication date';
    const button = el('button', {className: 'secondary', text: 'Test send', attrs: {type: 'button'}});
    // The card repeats the outcome of its own test send: the status line is
    // out of sight once the list is scrolled.
    const outcome = el('p', {className: 'status test-outcome', attrs: {role: 'status', 'aria-live': 'polite'}});
    button.addEventListener('click', () => testSend(entry, payload, button, outcome));
    return el('article', {className: 'entry'}, [
      el('h3', {text: title}),
      el('p', {className: 'meta', text: source + ' - ' + when}),
      el('details', {}, [
        el('summary', {text: 'View JSON payload'}),
        el('pre', {className: 'payload', text: JSON.stringify(payload, null, 2)}),
      ]),
      el('div', {className: 'actions entry-actions'}, [outcome, button]),
    ]);
  }

  function renderEntries(entries) {
    const list = $('entry-list');
    if (entries.length === 0) {
      list.replaceChildren(el('p', {className: 'empty',
        text: 'No imported entries yet. Enable a feed and wait for its first successful scan.'}));
    } else {
      list.replaceChildren(...entries.map(entryCard));
    }
  }

  const entryPages = pagedList({
    path: 'api/entries',
    member: 'entries',
    pageSize: ENTRY_PAGE_SIZE,
    noun: 'entries',
    failurePrefix: 'Unable to load entries: ',
    filters: () => ({feedUrl: $('entry-feed').value}),
    render: renderEntries,
    status: entriesStatus,
    top: $('entry-list'),
    label: $('entries-page'),
    previous: $('entries-prev'),
    next: $('entries-next'),
  });
  const refreshEntries = entryPages.refresh;

  function showTestOutcome(outcome, text, style) {
    setStatus(outcome, text, style);
    setStatus(entriesStatus, text, style);
  }

  async function testSend(entry, payload, button, outcome) {
    const select = $('entry-endpoint');
    const endpoint = select.value;
    if (!endpoint) {
      // Focus takes the view to the endpoint list, beside the status line.
      setStatus(entriesStatus, 'Select a test endpoint first.', 'error');
      select.focus();
      return;
    }
    button.disabled = true;
    const name = hasText(payload.title) ? payload.title : String(payload.id !== undefined ? payload.id : entry.id);
    showTestOutcome(outcome, 'Sending "' + name + '" to ' + endpoint + '...', 'success');
    try {
      const result = await api('api/test-send', {method: 'POST', body: {entryId: entry.id, webhookUrl: endpoint}});
      showTestOutcome(outcome, 'Test delivered to ' + endpoint + ': HTTP ' + (result && result.statusCode)
        + '. Automatic delivery state is unchanged.', 'success');
    } catch (error) {
      if (!error.signedOut) showTestOutcome(outcome, error.message, 'error');
    } finally {
      button.disabled = false;
      refreshLog();
    }
  }

  // ---- webhook log ---------------------------------------------------------

  function isPresent(value) {
    return value !== undefined && value !== null;
  }

  // Records from older files may lack any member but "at", "webhookUrl" and
  // "success"; a missing part is left out rather than shown as "undefined".
  function logDetails(record) {
    const parts = [];
    if (isPresent(record.error)) parts.push(String(record.error));
    if (isPresent(record.attempt)) parts.push('Attempt ' + record.attempt);
    if (isPresent(record.durationMs)) parts.push(record.durationMs + ' ms');
    if (isPresent(record.deliveryId)) parts.push('ID ' + record.deliveryId);
    const details = el('td', {className: 'details', text: parts.join(' · ')});
    if (isPresent(record.error)) details.classList.add('error');
    return details;
  }

  // Narrow screens stack each call's cells, each under its column's heading.
  const logColumns = Array.from(document.querySelectorAll('.log-table th'), (heading) => heading.textContent);

  function labelled(cells) {
    cells.forEach((cell, index) => cell.setAttribute('data-label', logColumns[index]));
    return cells;
  }

  function logRow(record) {
    const success = record.success === true;
    const result = el('td', {className: 'result'}, [
      el('span', {className: 'pill ' + (success ? 'pill-ok' : 'pill-fail'),
        text: Number.isInteger(record.statusCode) ? 'HTTP ' + record.statusCode : 'Failed'}),
    ]);
    if (record.test === true) result.append(' ', el('span', {className: 'pill pill-test', text: 'Test'}));
    return el('tr', {}, labelled([
      el('td', {className: 'nowrap', text: formatMillis(record.at)}),
      result,
      el('td', {className: 'url', text: String(record.webhookUrl || '')}),
      el('td', {text: hasText(record.title) ? record.title : '(Untitled entry)'}),
      logDetails(record),
    ]));
  }

  function renderLog(records, filters) {
    const rows = $('log-rows');
    if (records.length === 0) {
      const text = filters.webhookUrl || filters.failed
        ? 'No webhook calls match these filters.' : 'No webhooks have been triggered yet.';
      rows.replaceChildren(el('tr', {}, [el('td', {className: 'empty', text, attrs: {colspan: '5'}})]));
    } else {
      rows.replaceChildren(...records.map(logRow));
    }
  }

  const logPages = pagedList({
    path: 'api/deliveries',
    member: 'deliveries',
    pageSize: LOG_PAGE_SIZE,
    noun: 'calls',
    failurePrefix: 'Unable to load webhook log: ',
    filters: () => ({webhookUrl: $('log-endpoint').value, failed: $('log-failed').checked ? 'true' : ''}),
    render: renderLog,
    status: $('log-status'),
    top: $('log-rows').closest('table'),
    label: $('log-page'),
    previous: $('log-prev'),
    next: $('log-next'),
  });
  const refreshLog = logPages.refresh;

  // ---- delivery status -----------------------------------------------------

  function statusFeedLine(url, feed) {
    const checked = typeof feed.lastCheckedAt === 'number' && feed.lastCheckedAt !== 0
      ? formatMillis(feed.lastCheckedAt) : 'not yet checked';
    const seen = Number.isInteger(feed.seenCount) ? feed.seenCount : 0;
    const icon = el('img', {className: 'status-icon', attrs: {alt: '', width: '24', height: '24'}});
    setImageSource(icon, cachedIcon(url) || 'favicon.ico');
    const line = el('p', {className: 'status-feed'}, [
      icon, url + ' - ' + seen + ' known entries - last checked ' + checked,
    ]);
    if (feed.error !== undefined && feed.error !== null) {
      line.append(' - ', el('span', {className: 'error', text: String(feed.error)}));
    }
    return line;
  }

  async function refreshStatus() {
    let status;
    try {
      status = await api('api/status');
    } catch (error) {
      if (!error.signedOut) notify('Status unavailable: ' + error.message, true);
      return;
    }
    if (!status || typeof status !== 'object') status = {};
    const icons = status.feedIcons && typeof status.feedIcons === 'object' ? status.feedIcons : {};
    page.feedIcons = Object.assign(Object.create(null), icons);
    refreshFeedIcons();
    $('status-summary').textContent = (Number.isInteger(status.pendingCount) ? status.pendingCount : 0)
      + ' queued deliveries';
    const items = [];
    if (status.error !== undefined && status.error !== null) {
      items.push(el('p', {className: 'error', text: String(status.error)}));
    }
    const feeds = status.feeds && typeof status.feeds === 'object' ? Object.entries(status.feeds) : [];
    for (const [url, feed] of feeds) {
      if (feed && typeof feed === 'object') items.push(statusFeedLine(url, feed));
    }
    for (const failure of Array.isArray(status.failures) ? status.failures : []) {
      if (!failure || typeof failure !== 'object') continue;
      items.push(el('p', {className: 'error',
        text: failure.webhookUrl + ': ' + failure.error + '; retry after ' + formatMillis(failure.nextAttemptAt)}));
    }
    if (feeds.length === 0) {
      items.push(el('p', {className: 'empty',
        text: 'No feeds have been scanned yet. Enabled feeds are checked automatically after saving.'}));
    }
    $('status-list').replaceChildren(...items);
  }

  // ---- wiring --------------------------------------------------------------

  for (const tab of tabs) tab.addEventListener('click', () => selectTab(tab));
  document.querySelector('[role="tablist"]').addEventListener('keydown', onTabKey);

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    saveConfiguration();
  });
  feedList.addEventListener('input', updateFeedChoices);
  $('add-feed').addEventListener('click', () => {
    const row = addRow(feedList, null, 'feed');
    updateFeedChoices();
    row.urlInput.focus();
  });
  $('add-webhook').addEventListener('click', () => {
    const row = addRow(webhookList, null, 'webhook');
    renderChoices(row, feedRows());
    row.urlInput.focus();
  });

  $('settings-button').addEventListener('click', openSettings);
  $('fetch-url').addEventListener('click', fetchFromBrowser);
  $('settings-cancel').addEventListener('click', () => dialog.close());
  $('settings-form').addEventListener('submit', (event) => {
    event.preventDefault();
    saveSettings();
  });
  $('sign-out').addEventListener('click', signOut);
  $('conflict-reload').addEventListener('click', reloadConfiguration);
  $('conflict-keep').addEventListener('click', keepChanges);
  // login.js signs in; this page goes on instead of reloading.
  $('login-form').addEventListener('signed-in', sessionResumed);
  if (sessionChannel) {
    sessionChannel.addEventListener('message', (event) => {
      if (event.data === SIGNED_OUT) leave();
    });
  }
  window.addEventListener('beforeunload', askBeforeLeaving);

  $('entry-feed').addEventListener('change', entryPages.first);
  $('refresh-entries').addEventListener('click', refreshEntries);
  $('log-endpoint').addEventListener('change', logPages.first);
  $('log-failed').addEventListener('change', logPages.first);
  $('refresh-log').addEventListener('click', refreshLog);
  $('refresh-status').addEventListener('click', refreshStatus);

  selectTab(tabs[0]);
  setInterval(() => {
    if (page.signedOut) return;
    refreshStatus();
    refreshLog();
  }, REFRESH_MS);
  load();
})();
