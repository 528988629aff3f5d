// Quorvia Automator: the operator console's shell. Plain script, no build
// step: shared helpers, the API call, notices, login and logout, navigation
// and the About screen. Every other screen is an ES module of its own
// (static/pipelines.js, static/run.js, ...) that registers through
// window.qvConsole before the shell starts.
//
// The page talks only to this Automator's own /api routes (same origin); the
// hub token stays in the server's session, never in the browser. Screens are
// chosen by the location hash (#/pipelines, #/run, #/about, ...); a screen
// that is not registered is shown in the navigation as "later".
'use strict';

(function () {
  // ---------------------------------------------------------------- helpers

  const $ = (id) => document.getElementById(id);

  // el('div', {class: 'x', onclick: fn}, 'text', childNode, ...)
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
      else if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = value;
      else node.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function show(node, visible) { node.hidden = !visible; }

  const store = {
    get(key, fallback) {
      try { const v = localStorage.getItem('qv.' + key); return v === null ? fallback : JSON.parse(v); } catch { return fallback; }
    },
    set(key, value) { try { localStorage.setItem('qv.' + key, JSON.stringify(value)); } catch { /* private mode */ } },
    getSession(key, fallback) {
      try { const v = sessionStorage.getItem('qv.' + key); return v === null ? fallback : JSON.parse(v); } catch { return fallback; }
    },
    setSession(key, value) { try { sessionStorage.setItem('qv.' + key, JSON.stringify(value)); } catch { /* ignore */ } },
  };

  // ------------------------------------------------------------------- API

  class ApiError extends Error {
    constructor(status, detail, message, data) {
      super(message);
      this.status = status;
      this.detail = detail;
      this.data = data;   // the whole answer (some carry more than `detail`)
    }
  }

  // Turns an answer's `detail` into readable text: a string as it is, a
  // validation list as one "field: message" line per entry.
  function describeDetail(detail) {
    if (typeof detail === 'string') return detail;
    if (Array.isArray(detail)) {
      return detail.map((item) => {
        if (item && typeof item === 'object') {
          const loc = Array.isArray(item.loc) ? item.loc.filter((p) => p !== 'body' && p !== 'query' && p !== 'path') : [];
          const field = loc.join('.');
          const msg = item.msg || item.message || JSON.stringify(item);
          return field ? `${field}: ${msg}` : msg;
        }
        return String(item);
      }).join('\n');
    }
    if (detail && typeof detail === 'object') return JSON.stringify(detail);
    return null;
  }

  // Every call: same origin, JSON unless a form is sent (then the browser
  // writes the multipart type with its boundary).
  async function api(path, options = {}) {
    const { method = 'GET', json, form } = options;
    const headers = { Accept: 'application/json' };
    let body;
    if (form) {
      body = form;
    } else {
      headers['Content-Type'] = 'application/json';
      if (json !== undefined) body = JSON.stringify(json);
    }
    let response;
    try {
      response = await fetch(path, { method, headers, body, credentials: 'same-origin', cache: 'no-store' });
    } catch (err) {
      throw new ApiError(0, null, 'Automator server not reachable');
    }
    const text = await response.text();
    let data = null;
    if (text) {
      try { data = JSON.parse(text); } catch { data = null; }
    }
    if (!response.ok) {
      const detail = data && typeof data === 'object' ? data.detail : undefined;
      const message = describeDetail(detail) ||
        `${response.status} ${response.statusText || 'Request failed'}`.trim();
      const error = new ApiError(response.status, detail, message, data);
      if (response.status === 401 && detail === 'Authentication required' && !options.noAuthRedirect) {
        onSessionLost();
      }
      throw error;
    }
    return data;
  }

  // --------------------------------------------------------------- notices

  // Notices clear themselves (errors stay longer) and can be dismissed at
  // once; the returned function removes the notice early.
  const NOTICE_MS = { error: 15000, default: 5000 };

  function notify(text, kind = 'info') {
    const box = $('notices');
    const close = el('button', { type: 'button', class: 'button button-quiet button-small', 'aria-label': 'Dismiss' }, '×');
    const notice = el('div', { class: `notice notice-${kind}`, role: kind === 'error' ? 'alert' : 'status' },
      el('span', { class: 'notice-text' }, text), close);
    const remove = () => notice.remove();
    close.addEventListener('click', remove);
    box.append(notice);
    while (box.children.length > 4) box.firstElementChild.remove();
    setTimeout(remove, NOTICE_MS[kind] || NOTICE_MS.default);
    return remove;
  }

  function showAlert(node, text, kind = 'error') {
    node.className = `alert alert-${kind}`;
    node.textContent = text;
    show(node, Boolean(text));
  }

  // ------------------------------------------------------------ app state

  const app = {
    state: null,        // last /api/state answer
    version: null,
    pipelines: null,    // list once loaded
    screen: null,
  };

  // Screens that exist in this version; every other navigation entry is
  // shown as not yet available and calls nothing.
  const SCREENS = {
    about: { enter: enterAbout },
  };

  // Screens are ES modules of their own (static/run.js, static/bulk.js, ...)
  // that register here before start() runs, and use the console's shared
  // helpers. A screen is {enter(changed)} and may add:
  //   session(state)   after the state was read, a login or a logout;
  //   pipelines(list)  when the pipeline list was (re)loaded;
  //   heartbeat()      every few seconds while the Automator answers.
  window.qvConsole = Object.freeze({
    registerScreen(name, screen) { SCREENS[name] = screen; },
    $, api, el, show, showAlert, notify, store, copyText, renderLogLine, plainLine, lineKind, fetchPipelines,
    state: () => app.state,
    pipelines: () => app.pipelines,
    loadState,
  });

  function tellScreens(hook, ...args) {
    for (const screen of Object.values(SCREENS)) {
      if (typeof screen[hook] !== 'function') continue;
      try { screen[hook](...args); } catch (err) { console.error(err); }
    }
  }

  function onSessionLost() {
    if (app.state) app.state.tokenPresent = false;
    notify('The hub session has ended (for example after the Automator restarted). Log in again.', 'error');
    renderAuth();
  }

  // ------------------------------------------------------------- shell

  function renderSessionFacts() {
    const s = app.state || {};
    const onOff = (v) => (v === null || v === undefined ? '–' : v ? 'on' : 'off');
    const facts = $('session-facts');
    facts.replaceChildren(el('dl', {},
      el('dt', {}, 'SSL'), el('dd', {}, onOff(s.useSsl)),
      el('dt', {}, 'Skip verify'), el('dd', {}, onOff(s.skipVerify)),
      el('dt', {}, 'Schedules'), el('dd', {}, onOff(s.enableScheduling)),
      el('dt', {}, 'Create tables'), el('dd', {}, onOff(s.createTables))));
  }

  function renderAuth() {
    const s = app.state || {};
    const loggedIn = Boolean(s.tokenPresent);
    show($('hub-badge'), loggedIn && Boolean(s.baseUrl));
    $('hub-url').textContent = s.baseUrl || '';
    show($('logout-button'), loggedIn);
    show($('app-shell'), loggedIn);
    show($('screen-login'), !loggedIn);
    tellScreens('session', app.state);
    if (!loggedIn) {
      prefillLogin();
      $(($('login-base-url').value ? 'login-username' : 'login-base-url')).focus();
      return;
    }
    renderSessionFacts();
    route();
  }

  function prefillLogin() {
    const s = app.state || {};
    if (!$('login-base-url').value && s.baseUrl) $('login-base-url').value = s.baseUrl;
    // Always send what is shown. Skipping certificate verification is never
    // suggested by the server's start-up defaults: it stays off unless this
    // browser's operator chose it at an earlier login.
    $('login-use-ssl').checked = s.useSsl === null || s.useSsl === undefined ? false : Boolean(s.useSsl);
    followScheme();
    $('login-skip-verify').checked = Boolean(store.get('skipVerify', false));
    if (typeof s.enableScheduling === 'boolean') $('login-enable-scheduling').checked = s.enableScheduling;
    if (typeof s.createTables === 'boolean') $('login-create-tables').checked = s.createTables;
  }

  function setupNavigation() {
    for (const link of document.querySelectorAll('#nav-list a[data-screen]')) {
      const name = link.dataset.screen;
      if (SCREENS[name]) continue;
      const label = link.textContent;
      const off = el('span', { class: 'nav-off', 'aria-disabled': 'true', title: 'Not available in this version yet' },
        label, el('span', { class: 'soon' }, 'later'));
      link.replaceWith(off);
    }
  }

  // Narrow screens: the navigation folds into a menu button.
  function setMenuOpen(open) {
    $('sidebar').classList.toggle('open', open);
    $('nav-toggle').setAttribute('aria-expanded', String(open));
  }

  function setupMenu() {
    $('nav-toggle').addEventListener('click', () => setMenuOpen(!$('sidebar').classList.contains('open')));
    $('nav-list').addEventListener('click', (e) => { if (e.target.closest('a')) setMenuOpen(false); });
    $('sidebar').addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && $('sidebar').classList.contains('open')) {
        setMenuOpen(false);
        $('nav-toggle').focus();
      }
    });
  }

  function currentScreenName() {
    const m = /^#\/([a-z-]+)/.exec(location.hash);
    return m ? m[1] : app.screen || 'pipelines';
  }

  function route() {
    if (!app.state || !app.state.tokenPresent) return;
    const name = currentScreenName();
    const known = SCREENS[name];
    for (const section of document.querySelectorAll('.content > .screen')) section.hidden = true;
    const section = known ? $(`screen-${name}`) : $('screen-later');
    section.hidden = false;
    for (const link of document.querySelectorAll('#nav-list a[data-screen]')) {
      if (link.dataset.screen === name) {
        link.setAttribute('aria-current', 'page');
        $('nav-toggle-current').textContent = `: ${link.textContent.trim()}`;
      } else {
        link.removeAttribute('aria-current');
      }
    }
    setMenuOpen(false);
    const changed = app.screen !== name;
    app.screen = name;
    if (known) known.enter(changed);
    if (changed) {
      const heading = section.querySelector('h1');
      if (heading && document.activeElement && document.activeElement.closest('#nav-list')) {
        heading.setAttribute('tabindex', '-1');
        heading.focus({ preventScroll: true });
      }
    }
  }

  async function loadState() {
    app.state = await api('/api/state', { noAuthRedirect: true });
    return app.state;
  }

  async function loadVersion() {
    try {
      const data = await api('/api/version', { noAuthRedirect: true });
      app.version = data && data.version ? String(data.version) : 'unknown';
    } catch {
      app.version = 'unknown';
    }
    $('app-version').textContent = app.version;
    $('about-version').textContent = app.version;
    if (app.screen === 'about') enterAbout();
  }

  // Slow heartbeat: a failure means the launcher has stopped.
  function startHeartbeat() {
    const beat = async () => {
      let alive = false;
      try {
        const data = await api('/api/healthz', { noAuthRedirect: true });
        alive = Boolean(data && data.status === 'ok');
      } catch { alive = false; }
      show($('offline-banner'), !alive);
      if (alive) tellScreens('heartbeat');
    };
    setInterval(beat, 10000);
  }

  // ---------------------------------------------------------- login/logout

  // The login answer's `field` -> the form control to focus.
  const LOGIN_FIELDS = {
    baseUrl: 'login-base-url', username: 'login-username', password: 'login-password',
    useSsl: 'login-use-ssl', skipVerify: 'login-skip-verify',
  };

  // A typed http:// or https:// decides TLS; the operator can still change
  // the box afterwards (the next edit of the address decides again).
  function followScheme() {
    const m = /^\s*(https?):\/\//i.exec($('login-base-url').value);
    if (m) $('login-use-ssl').checked = m[1].toLowerCase() === 'https';
  }

  async function onLogin(event) {
    event.preventDefault();
    const errorBox = $('login-error');
    show(errorBox, false);
    const baseUrl = $('login-base-url').value.trim();
    const username = $('login-username').value;
    const password = $('login-password').value;
    const missing = [];
    if (!baseUrl) missing.push('Hub URL');
    if (!username) missing.push('Username');
    if (!password) missing.push('Password');
    if (missing.length) {
      showAlert(errorBox, `Please fill in: ${missing.join(', ')}.`);
      const first = !baseUrl ? 'login-base-url' : !username ? 'login-username' : 'login-password';
      $(first).focus();
      return;
    }
    const button = $('login-submit');
    button.disabled = true;
    button.textContent = 'Logging in…';
    try {
      await api('/api/login', {
        method: 'POST',
        noAuthRedirect: true,
        json: {
          baseUrl, username, password,
          useSsl: $('login-use-ssl').checked,
          skipVerify: $('login-skip-verify').checked,
          enableScheduling: $('login-enable-scheduling').checked,
          createTables: $('login-create-tables').checked,
        },
      });
      $('login-password').value = '';
      store.set('skipVerify', $('login-skip-verify').checked);
      app.pipelines = null;
      await loadState();
      if (app.state.run && app.state.run.status === 'running') history.replaceState(null, '', '#/run');
      else if (!location.hash) history.replaceState(null, '', '#/pipelines');
      app.screen = null;
      renderAuth();
    } catch (err) {
      showAlert(errorBox, err.message || 'Login failed');
      // The answer names the field at fault; the cursor goes there.
      const field = err.data && typeof err.data.field === 'string' ? LOGIN_FIELDS[err.data.field] : null;
      const target = $(field || 'login-submit');
      target.focus();
      if (target.select && target.type !== 'checkbox') target.select();
    } finally {
      button.disabled = false;
      button.textContent = 'Log in';
    }
  }

  async function onLogout() {
    try {
      await api('/api/logout', { method: 'POST', noAuthRedirect: true });
    } catch (err) {
      notify(`Logout failed: ${err.message}`, 'error');
      return;
    }
    app.pipelines = null;
    app.screen = null;
    try { await loadState(); } catch { app.state = { ...(app.state || {}), tokenPresent: false }; }
    renderAuth();
    notify('Logged out. The hub URL, preferences and the last run stay on this Automator.', 'ok');
  }

  // ------------------------------------------------------------- pipelines

  async function fetchPipelines(force) {
    if (app.pipelines && !force) return app.pipelines;
    const data = await api('/api/pipelines');
    app.pipelines = (data && Array.isArray(data.pipelines)) ? data.pipelines : [];
    for (const screen of Object.values(SCREENS)) if (screen.pipelines) screen.pipelines(app.pipelines);
    return app.pipelines;
  }

  async function copyText(text, doneMessage) {
    try {
      await navigator.clipboard.writeText(text);
      notify(doneMessage, 'ok');
    } catch {
      notify('Copying is not allowed here; select the text instead.', 'error');
    }
  }

  // ------------------------------------------------------------ log lines

  // ---- log rendering

  const TAG_RE = /\x1b\[(?:4[123])m(PASS|ERROR|FATAL)\x1b\[49m/g;
  // CSI sequences (colours, cursor moves) and the two-byte escapes.
  const ESC_RE = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b[@-Z\\-_]/g;

  function stripEscapes(text) {
    return text.replace(ESC_RE, '');
  }

  function plainLine(text) {
    return stripEscapes(text.replace(TAG_RE, '$1'));
  }

  function renderLogLine(text) {
    const line = el('div', { class: 'log-line' });
    let last = 0;
    TAG_RE.lastIndex = 0;
    let match;
    while ((match = TAG_RE.exec(text)) !== null) {
      if (match.index > last) line.append(stripEscapes(text.slice(last, match.index)));
      line.append(el('span', { class: `tag tag-${match[1].toLowerCase()}` }, match[1]));
      last = match.index + match[0].length;
    }
    if (last < text.length) line.append(stripEscapes(text.slice(last)));
    return line;
  }

  // ---- log line kinds, for display only: schema headers stand out and
  // error lines can be shown alone. Progress never comes from the log.

  const SCHEMA_HEADER_RE = /^\[Schema \d+\/\d+\] Creating entities for /;
  const ERROR_LINE_RE = /^(?:ERROR|FATAL)\b|^Error\b|^Cannot create entity|^CRITICAL ERROR|^Failed to /;

  function lineKind(plain) {
    const text = plain.trim();
    if (SCHEMA_HEADER_RE.test(text)) return 'schema';
    if (ERROR_LINE_RE.test(text)) return 'error';
    return null;
  }


  // ------------------------------------------------------------------ about

  let changelogLoadedFor = null;

  function enterAbout() {
    $('about-hub').textContent = (app.state && app.state.baseUrl) || '–';
    if (app.version && changelogLoadedFor !== app.version) loadChangelog(app.version);
  }

  function renderChangelog(data) {
    const box = $('changelog');
    const items = [];
    const list = (arr) => el('ul', {}, arr.map((x) => el('li', {}, typeof x === 'string' ? x : (x && (x.description || x.text || x.title)) || JSON.stringify(x))));
    const entries = Array.isArray(data) ? data : Array.isArray(data && data.entries) ? data.entries : [data];
    for (const entry of entries) {
      if (!entry || typeof entry !== 'object') { items.push(el('p', {}, String(entry))); continue; }
      const title = [entry.version, entry.date || entry.releaseDate || entry.released].filter(Boolean).join(' · ');
      if (title) items.push(el('h3', {}, title));
      let shown = false;
      for (const key of ['changes', 'notes', 'items', 'highlights', 'fixes', 'features']) {
        if (Array.isArray(entry[key]) && entry[key].length) { items.push(list(entry[key])); shown = true; }
      }
      for (const key of ['summary', 'description', 'body', 'text', 'changelog', 'notes']) {
        if (typeof entry[key] === 'string' && entry[key]) { items.push(el('p', { class: 'changelog-text' }, entry[key])); shown = true; }
      }
      if (!shown) items.push(el('pre', {}, JSON.stringify(entry, null, 2)));
    }
    box.replaceChildren(...items);
  }

  async function loadChangelog(version) {
    const box = $('changelog');
    box.replaceChildren(el('p', { class: 'muted' }, 'Loading…'));
    try {
      const data = await api(`/api/changelog/automator/${encodeURIComponent(version)}`, { noAuthRedirect: true });
      changelogLoadedFor = version;
      renderChangelog(data);
    } catch (err) {
      box.replaceChildren(el('p', { class: 'muted' }, `No changelog available right now (${err.message}).`));
    }
  }

  // ------------------------------------------------------------------ start

  async function start() {
    setupNavigation();
    setupMenu();
    // The skip link moves focus without touching the screen in the address.
    document.querySelector('.skip-link').addEventListener('click', (e) => {
      e.preventDefault();
      $('main').focus();
    });
    $('login-form').addEventListener('submit', onLogin);
    $('login-base-url').addEventListener('input', followScheme);
    $('logout-button').addEventListener('click', onLogout);
    window.addEventListener('hashchange', route);

    // Nothing waits for the version or for any run log: the page is drawn as
    // soon as the state (without logs) has come.
    loadVersion();
    let state = null;
    try {
      state = await loadState();
    } catch (err) {
      app.state = { tokenPresent: false };
      notify(`Could not read the Automator's state: ${err.message}`, 'error');
    }
    if (state && state.tokenPresent && state.run && state.run.status === 'running') {
      history.replaceState(null, '', '#/run');
    }
    renderAuth();
    startHeartbeat();
  }

  // Deferred: module screens (loaded after this script) register first.
  if (document.readyState === 'complete') start();
  else document.addEventListener('DOMContentLoaded', start);
}());
