// Pipelines screen: the hub's pipelines with a filter, and the pipeline
// dialog with its agents and the certificate upload. ES module, no build
// step; it registers itself with the console (app.js) before the console
// starts.

const qv = window.qvConsole;
const { $, el, show, showAlert, api, copyText, store } = qv;

function enterPipelines(changed) {
  if (changed || !qv.pipelines()) loadPipelineList(false);
}

async function loadPipelineList(force) {
  const errorBox = $('pipelines-error');
  show(errorBox, false);
  const body = $('pipelines-body');
  if (!qv.pipelines() || force) {
    body.replaceChildren(el('tr', {}, el('td', { colspan: 4, class: 'muted' }, 'Loading pipelines…')));
  }
  $('pipelines-refresh').disabled = true;
  try {
    await qv.fetchPipelines(force);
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
  const all = qv.pipelines() || [];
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

function setup() {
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
}

setup();
qv.registerScreen('pipelines', {
  enter: enterPipelines,
  // Logged out: the dialog of the last hub closes.
  session(state) { if (!state || !state.tokenPresent) closeDialog($('pipeline-dialog')); },
});
