// Quorvia Automator: the operator console. Plain script, no build step.
//
// The page talks only to this Automator's own /api routes (same origin); the
// hub token stays in the server's session, never in the browser. Screens are
// chosen by the location hash (#/pipelines, #/run, #/about, ...); a screen
// that is not listed in SCREENS is shown in the navigation as "later".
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
    constructor(status, detail, message) {
      super(message);
      this.status = status;
      this.detail = detail;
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
      const error = new ApiError(response.status, detail, message);
      if (response.status === 401 && detail === 'Authentication required' && !options.noAuthRedirect) {
        onSessionLost();
      }
      throw error;
    }
    return data;
  }

  // --------------------------------------------------------------- notices

  function notify(text, kind = 'info') {
    const box = $('notices');
    const close = el('button', { type: 'button', class: 'button button-quiet button-small', 'aria-label': 'Dismiss' }, '×');
    const notice = el('div', { class: `notice notice-${kind}`, role: kind === 'error' ? 'alert' : 'status' },
      el('span', { class: 'notice-text' }, text), close);
    close.addEventListener('click', () => notice.remove());
    box.append(notice);
    while (box.children.length > 4) box.firstElementChild.remove();
    if (kind !== 'error') setTimeout(() => notice.remove(), 4000);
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
    upload: store.getSession('upload', null),   // {fileId, filename}
  };

  // Screens that exist in this version; every other navigation entry is
  // shown as not yet available and calls nothing.
  const SCREENS = {
    pipelines: { enter: enterPipelines },
    run: { enter: enterRun },
    about: { enter: enterAbout },
  };

  // Screens written as ES modules of their own (static/bulk.js, ...) register
  // here before start() runs, and use the console's shared helpers.
  window.qvConsole = Object.freeze({
    registerScreen(name, screen) { SCREENS[name] = screen; },
    api, el, show, showAlert, notify, store, renderLogLine, plainLine, lineKind, fetchPipelines,
    state: () => app.state,
    loadState,
  });

  function onSessionLost() {
    if (app.state) app.state.tokenPresent = false;
    notify('The hub session has ended (for example after the Automator restarted). Log in again.', 'error');
    renderAuth();
  }

  // ------------------------------------------------------------- shell

  function renderSessionFacts() {
    const s = app.state || {};
    // The run form's "Default" follows the preferences chosen at login.
    const pref = (v) => (typeof v === 'boolean' ? `Default (${v ? 'yes' : 'no'})` : 'Default');
    $('run-enable-scheduling').options[0].textContent = pref(s.enableScheduling);
    $('run-create-tables').options[0].textContent = pref(s.createTables);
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
    if (!loggedIn) {
      prefillLogin();
      closeDialog($('pipeline-dialog'));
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
      if (link.dataset.screen === name) link.setAttribute('aria-current', 'page');
      else link.removeAttribute('aria-current');
    }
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
      // A run started from another tab or tool shows up here too.
      if (alive && !pollTimer && !polling) pollRun();
    };
    setInterval(beat, 10000);
  }

  // ---------------------------------------------------------- login/logout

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
      watchRun();
    } catch (err) {
      showAlert(errorBox, err.message || 'Login failed');
      $('login-password').focus();
      $('login-password').select();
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
    fillPipelinePicker();
    return app.pipelines;
  }

  function enterPipelines(changed) {
    if (changed || !app.pipelines) loadPipelineList(false);
  }

  async function loadPipelineList(force) {
    const errorBox = $('pipelines-error');
    show(errorBox, false);
    const body = $('pipelines-body');
    if (!app.pipelines || force) {
      body.replaceChildren(el('tr', {}, el('td', { colspan: 4, class: 'muted' }, 'Loading pipelines…')));
    }
    $('pipelines-refresh').disabled = true;
    try {
      await fetchPipelines(force);
      renderPipelineList();
    } catch (err) {
      body.replaceChildren();
      showAlert(errorBox, err.message);
    } finally {
      $('pipelines-refresh').disabled = false;
    }
  }

  function pipelineMatches(p, needle) {
    if (!needle) return true;
    return [p.name, p.id, p.description].some((v) => v && String(v).toLowerCase().includes(needle));
  }

  function renderPipelineList() {
    const all = app.pipelines || [];
    const needle = $('pipeline-filter').value.trim().toLowerCase();
    const shown = all.filter((p) => pipelineMatches(p, needle));
    const rows = shown.map((p) => el('tr', { 'data-pipeline-id': p.id },
      el('td', {}, el('button', { type: 'button', class: 'button-link', onclick: () => openPipeline(p) }, p.name || p.id)),
      el('td', { class: 'id-cell' }, p.id),
      el('td', {}, p.description || el('span', { class: 'muted' }, '–')),
      el('td', { class: 'actions-cell' },
        el('button', {
          type: 'button', class: 'button button-small', title: 'Copy the pipeline ID',
          'aria-label': `Copy the ID of ${p.name || p.id}`,
          onclick: () => copyText(p.id, 'Pipeline ID copied'),
        }, 'Copy ID'))));
    $('pipelines-body').replaceChildren(...rows);
    const empty = $('pipelines-empty');
    if (!all.length) { empty.textContent = 'This hub has no pipelines yet.'; show(empty, true); }
    else if (!shown.length) { empty.textContent = 'No pipeline matches the filter.'; show(empty, true); }
    else show(empty, false);
    $('pipelines-count').textContent = all.length
      ? (needle ? `${shown.length} of ${all.length} pipelines` : `${all.length} pipeline${all.length === 1 ? '' : 's'}`)
      : '';
  }

  async function copyText(text, doneMessage) {
    try {
      await navigator.clipboard.writeText(text);
      notify(doneMessage, 'ok');
    } catch {
      notify('Copying is not allowed here; select the text instead.', 'error');
    }
  }

  let dialogPipeline = null;

  function openPipeline(p) {
    dialogPipeline = p;
    const dialog = $('pipeline-dialog');
    $('pipeline-dialog-title').textContent = p.name || p.id;
    $('pipeline-dialog-id').textContent = `ID ${p.id}`;
    $('pipeline-dialog-description').textContent = p.description || '';
    show($('pipeline-dialog-description'), Boolean(p.description));
    show($('agents-error'), false);
    show($('cert-result'), false);
    $('cert-form').reset();
    $('cert-ext').textContent = '';
    $('agents-body').replaceChildren(el('tr', {}, el('td', { colspan: 3, class: 'muted' }, 'Loading agents…')));
    if (!dialog.open) dialog.showModal();
    loadAgents(p.id);
  }

  async function loadAgents(pipelineId) {
    try {
      const data = await api(`/api/pipeline/${encodeURIComponent(pipelineId)}/agents`);
      if (!dialogPipeline || dialogPipeline.id !== pipelineId) return;
      const dash = () => el('span', { class: 'muted' }, '–');
      const row = (role, type, tag) => el('tr', {},
        el('th', { scope: 'row' }, role),
        el('td', {}, type || dash()),
        el('td', { class: 'mono' }, tag || dash()));
      $('agents-body').replaceChildren(
        row('Source', data.sourceAgentType, data.sourceAgentTag),
        row('Target', data.targetAgentType, data.targetAgentTag));
    } catch (err) {
      $('agents-body').replaceChildren();
      showAlert($('agents-error'), err.message);
    }
  }

  function closeDialog(dialog) {
    if (dialog.open) dialog.close();
  }

  function certExtension(name) {
    const base = name.split(/[\\/]/).pop();
    const dot = base.lastIndexOf('.');
    return dot > 0 && dot < base.length - 1 ? base.slice(dot + 1).toLowerCase() : 'crt';
  }

  async function onCertificateUpload(event) {
    event.preventDefault();
    const result = $('cert-result');
    const agentId = $('cert-agent-id').value.trim();
    const certificateType = $('cert-type').value.trim();
    const file = $('cert-file').files[0];
    if (!agentId || !certificateType || !file) {
      showAlert(result, 'Agent ID, certificate type and a file are needed.');
      return;
    }
    const form = new FormData();
    form.append('pipelineId', dialogPipeline.id);
    form.append('agentId', agentId);
    form.append('certificateType', certificateType);
    form.append('file', file, file.name);
    const button = event.submitter || $('cert-form').querySelector('button[type=submit]');
    button.disabled = true;
    try {
      const data = await api('/api/agent/certificate/upload', { method: 'POST', form });
      showAlert(result, (data && data.message) || 'Certificate uploaded', 'ok');
    } catch (err) {
      showAlert(result, err.message);
    } finally {
      button.disabled = false;
    }
  }

  // ------------------------------------------------------------------- run

  function fillPipelinePicker() {
    const select = $('run-pipeline');
    const wanted = select.value || store.get('lastPipeline', '');
    const options = [el('option', { value: '' }, app.pipelines && app.pipelines.length ? 'Choose a pipeline…' : 'No pipelines')];
    for (const p of app.pipelines || []) {
      options.push(el('option', { value: p.id }, p.name ? `${p.name} (${p.id})` : p.id));
    }
    select.replaceChildren(...options);
    if (wanted && (app.pipelines || []).some((p) => p.id === wanted)) select.value = wanted;
  }

  function enterRun() {
    if (!pollTimer && !polling) pollRun();
    if (!app.pipelines) {
      fetchPipelines(false).catch((err) => showAlert($('run-error'), err.message));
    } else {
      fillPipelinePicker();
    }
    renderUploadStatus();
  }

  function renderUploadStatus(message, kind) {
    const status = $('upload-status');
    status.className = 'upload-status' + (kind ? ` ${kind}` : '');
    if (message) { status.textContent = message; return; }
    if (app.upload) {
      status.className = 'upload-status ok';
      status.textContent = `Ready: ${app.upload.filename}`;
    } else {
      status.textContent = 'No file uploaded yet.';
    }
  }

  async function uploadFile(file) {
    if (!file) return;
    if (!/\.(ya?ml|zip)$/i.test(file.name)) {
      renderUploadStatus(`${file.name}: only YAML or ZIP files are supported.`, 'err');
      return;
    }
    renderUploadStatus(`Uploading ${file.name}…`);
    const form = new FormData();
    form.append('file', file, file.name);
    try {
      const data = await api('/api/upload', { method: 'POST', form });
      app.upload = { fileId: data.fileId, filename: data.filename || file.name };
      store.setSession('upload', app.upload);
      renderUploadStatus();
    } catch (err) {
      app.upload = null;
      store.setSession('upload', null);
      renderUploadStatus(`${file.name}: ${err.message}`, 'err');
    } finally {
      $('run-file').value = '';
    }
  }

  function setupDropZone() {
    const zone = $('drop-zone');
    $('run-file').addEventListener('change', (e) => uploadFile(e.target.files[0]));
    let depth = 0;
    zone.addEventListener('dragenter', (e) => { e.preventDefault(); depth += 1; zone.classList.add('dragging'); });
    zone.addEventListener('dragover', (e) => { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; });
    zone.addEventListener('dragleave', () => { depth = Math.max(0, depth - 1); if (!depth) zone.classList.remove('dragging'); });
    zone.addEventListener('drop', (e) => {
      e.preventDefault();
      depth = 0;
      zone.classList.remove('dragging');
      const file = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
      uploadFile(file);
    });
    // A file dropped beside the zone must not replace the page.
    window.addEventListener('dragover', (e) => e.preventDefault());
    window.addEventListener('drop', (e) => e.preventDefault());
  }

  function triState(value) {
    return value === '' ? null : value === 'true';
  }

  async function onStartRun(event) {
    event.preventDefault();
    const errorBox = $('run-error');
    show(errorBox, false);
    const auto = $('run-auto-schemas').checked;
    const chunkText = $('run-chunk-size').value.trim();
    const chunkSize = Number(chunkText);
    const problems = [];
    if (!app.upload) problems.push('Upload a configuration file first.');
    if (!$('run-pipeline').value) problems.push('Choose a pipeline.');
    // The range (1 to 500) is the server's to check; its answer names the field.
    if (!/^\d+$/.test(chunkText)) problems.push('Chunk size must be a whole number from 1 to 500.');
    if (!auto && (!$('run-source-schema').value.trim() || !$('run-target-schema').value.trim())) {
      problems.push('Give the source and target schema, or process every schema pair of the file.');
    }
    if (problems.length) { showAlert(errorBox, problems.join('\n')); return; }

    const pipelineId = $('run-pipeline').value;
    store.set('lastPipeline', pipelineId);
    const body = {
      pipelineId,
      yamlFileId: app.upload.fileId,
      autoSchemas: auto,
      sourceSchema: auto ? '' : $('run-source-schema').value.trim(),
      targetSchema: auto ? '' : $('run-target-schema').value.trim(),
      sourceType: $('run-source-type').value,
      targetType: $('run-target-type').value,
      skipErrors: $('run-skip-errors').checked,
      chunkSize,
      enableScheduling: triState($('run-enable-scheduling').value),
      createTables: triState($('run-create-tables').value),
    };
    const button = $('run-start');
    button.disabled = true;
    try {
      await api('/api/run', { method: 'POST', json: body });
      notify('Entity creation started', 'ok');
      runView.reset(null);
      runView.setStatus('running', null);
      watchRun();
    } catch (err) {
      showAlert(errorBox, err.message);
      button.disabled = runView.status === 'running';
    }
  }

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

  // ---- progress: the counters the run keeps, as /api/run/current reports
  // them in `progress`.

  const COUNTERS = [
    { key: 'tablesFound', label: 'Tables found' },
    { key: 'tablesProcessed', label: 'Tables processed' },
    { key: 'chunksSent', label: 'Chunks sent' },
    { key: 'entitiesCreated', label: 'Entities created', good: true },
    { key: 'failed', label: 'Failed', bad: true },
  ];

  // Whole, non-negative counters; anything else reads as 0.
  function readCounters(progress) {
    const counters = {};
    for (const { key } of COUNTERS) {
      const value = progress && typeof progress === 'object' ? progress[key] : 0;
      counters[key] = Number.isInteger(value) && value >= 0 ? value : 0;
    }
    return counters;
  }

  const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

  function progressText(p) {
    return [
      `${p.tablesProcessed} of ${plural(p.tablesFound, 'table', 'tables')} processed`,
      `${plural(p.chunksSent, 'chunk', 'chunks')} sent`,
      `${plural(p.entitiesCreated, 'entity', 'entities')} created`,
      `${p.failed} failed`,
    ].join(' · ');
  }

  // ---- the run panel

  const runView = {
    id: null,
    count: 0,
    status: null,
    lines: [],
    errorLines: 0,
    counters: readCounters(null),

    reset(id) {
      this.id = id;
      this.count = 0;
      this.lines = [];
      this.errorLines = 0;
      this.counters = readCounters(null);
      $('run-log').replaceChildren();
      $('run-log').dataset.runId = id || '';
      show($('run-result'), false);
      show($('run-failure'), false);
      this.renderProgress();
    },

    append(lines) {
      if (!lines.length) return;
      const log = $('run-log');
      const follow = $('log-follow').checked;
      const frag = document.createDocumentFragment();
      for (const raw of lines) {
        const text = String(raw);
        this.lines.push(text);
        const kind = lineKind(plainLine(text));
        const node = renderLogLine(text);
        if (kind === 'schema') node.classList.add('line-schema');
        if (kind === 'error') { node.classList.add('line-error'); this.errorLines += 1; }
        frag.append(node);
      }
      log.append(frag);
      if (follow) log.scrollTop = log.scrollHeight;
    },

    setCounters(progress) {
      this.counters = readCounters(progress);
    },

    setStatus(status, error) {
      this.status = status;
      const badge = $('run-badge');
      badge.className = `status-badge status-${status || 'idle'}`;
      badge.textContent = status || 'no run';
      $('run-start').disabled = status === 'running';
      const failure = $('run-failure');
      if (error) showAlert(failure, error); else show(failure, false);
      this.renderProgress();
    },

    renderProgress() {
      const p = this.counters;
      const progress = $('run-progress');
      progress.textContent = this.status ? progressText(p) : 'No run has been started since the Automator started.';
      for (const { key } of COUNTERS) progress.dataset[key] = String(p[key]);

      const bar = $('run-progress-bar');
      const running = this.status === 'running';
      show(bar, running || this.status === 'completed' || this.status === 'failed');
      // Looking at the tables is most of a run; the hub's writes follow.
      let fraction = p.tablesFound ? Math.min(1, p.tablesProcessed / p.tablesFound) * 0.9 : null;
      if (!running) fraction = 1;
      bar.classList.toggle('indeterminate', running && fraction === null);
      bar.classList.toggle('failed', this.status === 'failed');
      bar.firstElementChild.style.width = fraction === null ? '' : `${Math.round(fraction * 100)}%`;
      this.renderResult();
    },

    renderResult() {
      const finished = this.status === 'completed' || this.status === 'failed';
      if (!finished) { show($('run-result'), false); return; }
      const p = this.counters;
      const rows = COUNTERS.map(({ key, label, good, bad }) => {
        const value = p[key];
        const cls = value && good ? 'count-good' : value && bad ? 'count-bad' : '';
        return el('tr', { 'data-counter': key }, el('th', { scope: 'row' }, label), el('td', { class: cls }, String(value)));
      });
      $('run-result-counts').replaceChildren(el('tbody', {}, rows));
      const warn = $('run-result-warning');
      const n = this.errorLines;
      if (n) showAlert(warn, `${plural(n, 'error line', 'error lines')} in the log; use "Errors only" to see them.`, 'warn');
      else show(warn, false);
      show($('run-result'), true);
    },
  };

  // Follows the current run: fetches only the lines after those already
  // shown, until the run leaves "running".
  let pollTimer = null;
  let polling = false;
  // Raised whenever what is shown is reset (a run started here): an answer
  // to a request sent before that is dropped and asked again.
  let pollGeneration = 0;

  function watchRun() {
    pollGeneration += 1;
    if (pollTimer) { clearTimeout(pollTimer); pollTimer = null; }
    if (!polling) pollRun();
  }

  async function pollRun() {
    pollTimer = null;
    polling = true;
    const generation = pollGeneration;
    let again = false;
    let delay = 1000;
    try {
      const since = runView.count;
      const data = await api(`/api/run/current?include_logs=true&since=${since}`, { noAuthRedirect: true });
      if (generation !== pollGeneration) {
        again = true;
        delay = 0;
      } else {
        ({ again, delay } = showRunAnswer(data, since));
      }
    } catch (err) {
      again = true;
      delay = 3000;
    } finally {
      polling = false;
    }
    if (again) pollTimer = setTimeout(pollRun, delay);
  }

  // Applies one answer of /api/run/current; tells whether and when to ask again.
  function showRunAnswer(data, since) {
    const run = data && data.id ? data : null;
    if (!run) {
      if (runView.id !== null || runView.status === null) runView.reset(null);
      if (runView.status === 'running') return { again: true, delay: 1000 }; // registered at once; ask again
      runView.setStatus(null, null);
      return { again: false, delay: 0 };
    }
    if (run.id !== runView.id && runView.count > 0) {
      // Another run replaced the one shown: start over from its first line.
      runView.reset(run.id);
      return { again: true, delay: 0 };
    }
    runView.id = run.id;
    $('run-log').dataset.runId = run.id;
    let lines = Array.isArray(run.logs) ? run.logs : [];
    const total = Number.isInteger(run.logCount) ? run.logCount : since + lines.length;
    // A server that sends the whole log (ignoring `since`) still works.
    if (since > 0 && lines.length === total && total >= since) lines = lines.slice(since);
    runView.append(lines);
    runView.count = since + lines.length;
    runView.setCounters(run.progress);
    runView.setStatus(run.status, run.error);
    if (runView.count < total) return { again: true, delay: 0 };
    return { again: run.status === 'running', delay: 1000 };
  }

  // The run form's options are kept in this browser between visits.
  const RUN_OPTION_FIELDS = ['run-auto-schemas', 'run-source-schema', 'run-target-schema', 'run-source-type',
    'run-target-type', 'run-chunk-size', 'run-enable-scheduling', 'run-create-tables', 'run-skip-errors'];

  function saveRunOptions() {
    const options = {};
    for (const id of RUN_OPTION_FIELDS) {
      const field = $(id);
      options[id] = field.type === 'checkbox' ? field.checked : field.value;
    }
    store.set('runOptions', options);
  }

  function restoreRunOptions() {
    const options = store.get('runOptions', null);
    if (!options || typeof options !== 'object') return;
    for (const id of RUN_OPTION_FIELDS) {
      if (!(id in options)) continue;
      const field = $(id);
      if (field.type === 'checkbox') field.checked = Boolean(options[id]);
      else if (field.tagName !== 'SELECT' || [...field.options].some((o) => o.value === options[id])) field.value = String(options[id]);
    }
  }

  function saveLog() {
    const text = runView.lines.map(plainLine).join('\n') + '\n';
    const blob = new Blob([text], { type: 'text/plain' });
    const stamp = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    const name = `run_${stamp.getFullYear()}${pad(stamp.getMonth() + 1)}${pad(stamp.getDate())}_` +
      `${pad(stamp.getHours())}${pad(stamp.getMinutes())}${pad(stamp.getSeconds())}.log`;
    const link = el('a', { href: URL.createObjectURL(blob), download: name });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }

  function setupRunForm() {
    restoreRunOptions();
    $('run-form').addEventListener('submit', onStartRun);
    const auto = $('run-auto-schemas');
    const sync = () => {
      $('run-source-schema').disabled = auto.checked;
      $('run-target-schema').disabled = auto.checked;
    };
    auto.addEventListener('change', sync);
    sync();
    $('run-pipeline').addEventListener('change', (e) => { if (e.target.value) store.set('lastPipeline', e.target.value); });
    $('log-errors-only').addEventListener('change', (e) => $('run-log').classList.toggle('errors-only', e.target.checked));
    $('log-copy').addEventListener('click', () => copyText(runView.lines.map(plainLine).join('\n'), 'Log copied'));
    $('log-save').addEventListener('click', saveLog);
    for (const id of RUN_OPTION_FIELDS) {
      $(id).addEventListener('change', saveRunOptions);
      $(id).addEventListener('input', saveRunOptions);
    }
    $('log-follow').addEventListener('change', (e) => {
      if (e.target.checked) { const log = $('run-log'); log.scrollTop = log.scrollHeight; }
    });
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
    // The skip link moves focus without touching the screen in the address.
    document.querySelector('.skip-link').addEventListener('click', (e) => {
      e.preventDefault();
      $('main').focus();
    });
    $('login-form').addEventListener('submit', onLogin);
    $('logout-button').addEventListener('click', onLogout);
    $('pipeline-filter').addEventListener('input', renderPipelineList);
    $('pipeline-filter').addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && e.target.value) { e.target.value = ''; renderPipelineList(); }
    });
    $('pipelines-refresh').addEventListener('click', () => loadPipelineList(true));
    const dialog = $('pipeline-dialog');
    for (const button of dialog.querySelectorAll('[data-close]')) button.addEventListener('click', () => dialog.close());
    dialog.addEventListener('click', (e) => { if (e.target === dialog) dialog.close(); });
    $('cert-form').addEventListener('submit', onCertificateUpload);
    $('cert-file').addEventListener('change', (e) => {
      const file = e.target.files[0];
      $('cert-ext').textContent = file ? `Sent to the hub with the extension "${certExtension(file.name)}".` : '';
    });
    $('pipeline-run-button').addEventListener('click', () => {
      if (dialogPipeline) store.set('lastPipeline', dialogPipeline.id);
      dialog.close();
      $('run-pipeline').value = dialogPipeline ? dialogPipeline.id : '';
      location.hash = '#/run';
    });
    setupDropZone();
    setupRunForm();
    window.addEventListener('hashchange', route);

    await loadVersion();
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
    watchRun();
    startHeartbeat();
  }

  // Deferred: module screens (loaded after this script) register first.
  if (document.readyState === 'complete') start();
  else document.addEventListener('DOMContentLoaded', start);
}());
