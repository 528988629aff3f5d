// Run screen: upload of a tables-list configuration, the run form, and the
// current run followed to its end (status, progress counters, log). ES
// module, no build step; it registers itself with the console (app.js)
// before the console starts.

const qv = window.qvConsole;
const { $, el, show, showAlert, api, notify, store, copyText, renderLogLine, plainLine, lineKind } = qv;

const view = {
  upload: store.getSession('upload', null),   // {fileId, filename}
};

// ------------------------------------------------------------------- run

function fillPipelinePicker() {
  const select = $('run-pipeline');
  const wanted = select.value || store.get('lastPipeline', '');
  const options = [el('option', { value: '' }, qv.pipelines() && qv.pipelines().length ? 'Choose a pipeline…' : 'No pipelines')];
  for (const p of qv.pipelines() || []) {
    options.push(el('option', { value: p.id }, p.name ? `${p.name} (${p.id})` : p.id));
  }
  select.replaceChildren(...options);
  if (wanted && (qv.pipelines() || []).some((p) => p.id === wanted)) select.value = wanted;
}

function enterRun() {
  if (!pollTimer && !polling) pollRun();
  if (!qv.pipelines()) {
    qv.fetchPipelines(false).catch((err) => showAlert($('run-error'), err.message));
  } else {
    fillPipelinePicker();
  }
  renderUploadStatus();
}

function renderUploadStatus(message, kind) {
  const status = $('upload-status');
  status.className = 'upload-status' + (kind ? ` ${kind}` : '');
  if (message) { status.textContent = message; return; }
  if (view.upload) {
    status.className = 'upload-status ok';
    status.textContent = `Ready: ${view.upload.filename}`;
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
    view.upload = { fileId: data.fileId, filename: data.filename || file.name };
    store.setSession('upload', view.upload);
    renderUploadStatus();
  } catch (err) {
    view.upload = null;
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
  if (!view.upload) problems.push('Upload a configuration file first.');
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
    yamlFileId: view.upload.fileId,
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

// The run form's "Default" follows the preferences chosen at login.
function renderPreferences(s) {
  const pref = (v) => (typeof v === 'boolean' ? `Default (${v ? 'yes' : 'no'})` : 'Default');
  $('run-enable-scheduling').options[0].textContent = pref(s.enableScheduling);
  $('run-create-tables').options[0].textContent = pref(s.createTables);
}

setupDropZone();
setupRunForm();
qv.registerScreen('run', {
  enter: enterRun,
  session(state) {
    renderPreferences(state || {});
    if (state && state.tokenPresent) watchRun();
  },
  pipelines: fillPipelinePicker,
  // A run started from another tab or tool shows up here too.
  heartbeat() { if (!pollTimer && !polling) pollRun(); },
});
