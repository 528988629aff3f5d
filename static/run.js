// Run screen: upload of a tables-list configuration with the findings of its
// check, the run form (the pipeline the document names is chosen for it, and
// a pipeline that cannot take the run is named before the run), and the
// current run (run_view.js). ES module, no build step; it registers itself
// with the console (app.js) before the console starts.

import { panel, follow, following, requestStop } from './run_view.js';

const qv = window.qvConsole;
const { $, el, show, showAlert, api, notify, store, copyText, plainLine } = qv;

const view = {
  // {fileId, filename, configName, check: {errors, warnings, findings}, pipelineId, pipelinePicked}
  upload: store.getSession('upload', null),
  agents: new Map(),      // pipeline id -> promise of its agents answer
  busyShown: false,       // the run error box holds "A run is already in progress"
};

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// ---------------------------------------------------------------- upload

function checkOf(upload) {
  const c = upload && upload.check && typeof upload.check === 'object' ? upload.check : {};
  return {
    errors: Number.isInteger(c.errors) ? c.errors : 0,
    warnings: Number.isInteger(c.warnings) ? c.warnings : 0,
    findings: Array.isArray(c.findings) ? c.findings : [],
  };
}

function renderUploadStatus(message, kind) {
  const status = $('upload-status');
  status.className = 'upload-status' + (kind ? ` ${kind}` : '');
  if (message) { status.textContent = message; renderFindings(null); return; }
  const upload = view.upload;
  if (!upload) {
    status.textContent = 'No file uploaded yet.';
  } else {
    const { errors, warnings } = checkOf(upload);
    if (errors) {
      status.className = 'upload-status err';
      status.textContent = `${upload.filename}: the check found ${plural(errors, 'error', 'errors')}` +
        (warnings ? ` and ${plural(warnings, 'warning', 'warnings')}` : '');
    } else {
      status.className = 'upload-status ok';
      status.textContent = `Ready: ${upload.filename}` + (warnings ? ` (${plural(warnings, 'warning', 'warnings')})` : '');
    }
  }
  renderFindings(upload);
}

// The findings beside the file: "name:line:column severity: message".
function renderFindings(upload) {
  const { errors, warnings, findings } = checkOf(upload);
  show($('upload-check'), Boolean(upload && (errors || warnings)));
  const items = findings.map((f) => el('li', { class: `finding finding-${f.severity}` },
    el('span', { class: 'finding-pos' }, `${f.file}:${f.line}:${f.column}`), ' ',
    el('span', { class: 'finding-kind' }, f.severity), `: ${f.message}`));
  const more = errors + warnings - findings.length;
  if (more > 0) items.push(el('li', { class: 'finding-more' }, `… and ${more} more`));
  $('upload-findings').replaceChildren(...items);
  $('upload-check-summary').textContent = upload && (errors || warnings)
    ? (errors ? `Start is blocked until the errors are corrected, unless you choose to run anyway.`
      : 'Warnings do not block the run.')
    : '';
  show($('run-anyway-label'), errors > 0);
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
    view.upload = {
      fileId: data.fileId,
      filename: data.filename || file.name,
      configName: data.configName || data.filename || file.name,
      check: data.check || null,
      pipelineId: typeof data.pipelineId === 'string' ? data.pipelineId : null,
      pipelinePicked: false,
    };
    $('run-anyway').checked = false;
  } catch (err) {
    view.upload = null;
    store.setSession('upload', null);
    renderUploadStatus(`${file.name}: ${err.message}`, 'err');
    return;
  } finally {
    $('run-file').value = '';
  }
  store.setSession('upload', view.upload);
  renderUploadStatus();
  applyDocumentPipeline();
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

// -------------------------------------------------------------- pipeline

function fillPipelinePicker() {
  const select = $('run-pipeline');
  const list = qv.pipelines() || [];
  const wanted = select.value || store.get('lastPipeline', '');
  const options = [el('option', { value: '' }, list.length ? 'Choose a pipeline…' : 'No pipelines')];
  for (const p of list) {
    options.push(el('option', { value: p.id }, p.name ? `${p.name} (${p.id})` : p.id));
  }
  select.replaceChildren(...options);
  if (wanted && list.some((p) => p.id === wanted)) select.value = wanted;
  applyDocumentPipeline();
}

// The pipeline the document names (exportMetadata.pipelineId) is chosen,
// unless the operator picked another one after the upload.
function applyDocumentPipeline() {
  const hint = $('run-pipeline-hint');
  const upload = view.upload;
  const list = qv.pipelines();
  if (!upload || !upload.pipelineId || !list) { show(hint, false); checkPipeline(); return; }
  const named = list.find((p) => p.id === upload.pipelineId);
  if (!named) {
    hint.textContent = `The document names pipeline ${upload.pipelineId}, which this hub does not have.`;
  } else if (!upload.pipelinePicked) {
    $('run-pipeline').value = named.id;
    hint.textContent = 'Chosen because the document names it (exportMetadata.pipelineId).';
  } else {
    hint.textContent = `The document names ${named.name || named.id}; you chose another pipeline.`;
  }
  show(hint, true);
  checkPipeline();
}

function agentsOf(pipelineId) {
  if (!view.agents.has(pipelineId)) {
    const asked = api(`/api/pipeline/${encodeURIComponent(pipelineId)}/agents`);
    asked.catch(() => view.agents.delete(pipelineId));
    view.agents.set(pipelineId, asked);
  }
  return view.agents.get(pipelineId);
}

// Says before the run when the chosen pipeline cannot take it.
async function checkPipeline() {
  const note = $('run-pipeline-note');
  const id = $('run-pipeline').value;
  if (!id) { show(note, false); return; }
  const pipeline = (qv.pipelines() || []).find((p) => p.id === id);
  const problems = [];
  if (pipeline && pipeline.isInMaintenanceMode) {
    problems.push('This pipeline is in maintenance mode: the hub may refuse the run\'s changes until it leaves maintenance.');
  }
  try {
    const data = await agentsOf(id);
    const agents = data && Array.isArray(data.agents) ? data.agents : [];
    const roles = new Set(agents.map((a) => a.role));
    if (agents.length < 2 || !roles.has('SOURCE') || !roles.has('TARGET')) {
      problems.push(`This pipeline has ${agents.length ? plural(agents.length, 'agent', 'agents') : 'no agents'}: ` +
        'a run needs its source and its target agent. Add them in the hub first.');
    }
  } catch {
    // The agents could not be read now; the run itself will tell.
  }
  if ($('run-pipeline').value !== id) return;   // another choice since
  if (problems.length) showAlert(note, problems.join('\n'), 'warn'); else show(note, false);
}

// ------------------------------------------------------------------ start

function triState(value) {
  return value === '' ? null : value === 'true';
}

function showRunError(text, busy = false) {
  showAlert($('run-error'), text);
  view.busyShown = busy;
}

function onPreview() { return startRun({ plan: true }); }

function onStartRun(event) {
  event.preventDefault();
  return startRun({ onlyChanges: $('run-only-changes').checked });
}

// Starts a run, a preview ({plan: true}) or a run of the differences only.
async function startRun(mode) {
  show($('run-error'), false);
  view.busyShown = false;
  const auto = $('run-auto-schemas').checked;
  const chunkText = $('run-chunk-size').value.trim();
  const chunkSize = Number(chunkText);
  const readsText = $('run-hub-concurrency').value.trim();
  const problems = [];
  const { errors } = checkOf(view.upload);
  if (!view.upload) problems.push('Upload a configuration file first.');
  else if (errors && !$('run-anyway').checked) {
    problems.push(`The check found ${plural(errors, 'error', 'errors')} in ${view.upload.configName || view.upload.filename}: ` +
      'correct the document and upload it again, or tick "Run anyway".');
  }
  if (!$('run-pipeline').value) problems.push('Choose a pipeline.');
  // The range (1 to 500) is the server's to check; its answer names the field.
  if (!/^\d+$/.test(chunkText)) problems.push('Chunk size must be a whole number from 1 to 500.');
  if (readsText && !/^\d+$/.test(readsText)) problems.push('Hub reads at once must be a whole number from 1 to 64.');
  if (!auto && (!$('run-source-schema').value.trim() || !$('run-target-schema').value.trim())) {
    problems.push('Give the source and target schema, or process every schema pair of the file.');
  }
  if (problems.length) { showRunError(problems.join('\n')); return; }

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
    runAnyway: Boolean(errors && $('run-anyway').checked),
  };
  if (readsText) body.hubConcurrency = Number(readsText);
  if (mode.plan) body.plan = true;
  if (mode.onlyChanges) body.onlyChanges = true;
  const button = $('run-start');
  button.disabled = true;
  try {
    await api('/api/run', { method: 'POST', json: body });
    notify(mode.plan ? 'Preview started: nothing is sent to the hub' : 'Entity creation started', 'ok');
    panel.reset(null);
    panel.setStatus('running', null);
    follow();
  } catch (err) {
    showRunError(err.message, err.status === 409);
    button.disabled = panel.status === 'running';
    if (err.status === 409) follow();   // show the run that is going on
  }
}

// "A run is already in progress" goes once that run has ended.
panel.onStatus((status) => {
  if (status !== 'running' && view.busyShown) {
    show($('run-error'), false);
    view.busyShown = false;
  }
});

// ------------------------------------------------------------ run options

// The run form's options are kept in this browser between visits.
const RUN_OPTION_FIELDS = ['run-auto-schemas', 'run-source-schema', 'run-target-schema', 'run-source-type',
  'run-target-type', 'run-chunk-size', 'run-hub-concurrency', 'run-enable-scheduling', 'run-create-tables', 'run-skip-errors',
  'run-only-changes'];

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
  const text = panel.lines.map(plainLine).join('\n') + '\n';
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
  $('run-preview').addEventListener('click', onPreview);
  const auto = $('run-auto-schemas');
  const sync = () => {
    $('run-source-schema').disabled = auto.checked;
    $('run-target-schema').disabled = auto.checked;
  };
  auto.addEventListener('change', sync);
  sync();
  $('run-pipeline').addEventListener('change', (e) => {
    if (e.target.value) store.set('lastPipeline', e.target.value);
    if (view.upload) {
      view.upload.pipelinePicked = true;
      store.setSession('upload', view.upload);
    }
    applyDocumentPipeline();
  });
  $('run-stop').addEventListener('click', requestStop);
  $('log-errors-only').addEventListener('change', (e) => $('run-log').classList.toggle('errors-only', e.target.checked));
  $('log-copy').addEventListener('click', () => copyText(panel.lines.map(plainLine).join('\n'), 'Log copied'));
  $('log-save').addEventListener('click', saveLog);
  for (const id of RUN_OPTION_FIELDS) {
    $(id).addEventListener('change', saveRunOptions);
    $(id).addEventListener('input', saveRunOptions);
  }
  $('log-follow').addEventListener('change', (e) => {
    if (e.target.checked) { const log = $('run-log'); log.scrollTop = log.scrollHeight; }
  });
}

// ------------------------------------------------------------------ screen

// The run form's "Default" follows the preferences chosen at login.
function renderPreferences(s) {
  const pref = (v) => (typeof v === 'boolean' ? `Default (${v ? 'yes' : 'no'})` : 'Default');
  $('run-enable-scheduling').options[0].textContent = pref(s.enableScheduling);
  $('run-create-tables').options[0].textContent = pref(s.createTables);
}

function enterRun() {
  if (!following()) follow();
  if (!qv.pipelines()) {
    qv.fetchPipelines(false).catch((err) => showRunError(err.message));
  } else {
    fillPipelinePicker();
  }
  renderUploadStatus();
}

setupDropZone();
setupRunForm();
renderUploadStatus();
qv.registerScreen('run', {
  enter: enterRun,
  session(state) {
    renderPreferences(state || {});
    if (!state || !state.tokenPresent) return;
    // The state answer carries the run without its log: the panel is drawn
    // from it at once, the log follows in pages.
    if (state.run && state.run.id) panel.showRun(state.run);
    follow();
  },
  pipelines: fillPipelinePicker,
  // A run started from another tab or tool shows up here too.
  heartbeat() { if (!following()) follow(); },
});
