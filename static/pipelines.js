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
    el('td', { 'data-label': 'Name' },
      el('button', { type: 'button', class: 'button-link', onclick: () => openPipeline(p) }, p.name || p.id),
      p.isInMaintenanceMode ? el('span', { class: 'status-badge status-idle maintenance' }, 'maintenance') : null),
    el('td', { class: 'id-cell', 'data-label': 'ID' }, p.id),
    el('td', { 'data-label': 'Description' }, p.description || el('span', { class: 'muted' }, '–')),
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
  fillCertificateForm(null);
  $('agents-body').replaceChildren(el('tr', {}, el('td', { colspan: 4, class: 'muted' }, 'Loading agents…')));
  if (!dialog.open) dialog.showModal();
  loadAgents(p.id);
}

const ROLE_NAMES = { SOURCE: 'Source', TARGET: 'Target' };

// Every agent of the pipeline with its ID, role and type, as the hub holds them.
function agentRow(agent) {
  const dash = () => el('span', { class: 'muted' }, '–');
  const type = agent.agentTag
    ? [agent.typeName || agent.agentTag, agent.typeName ? el('span', { class: 'muted mono small' }, ` (${agent.agentTag})`) : null]
    : dash();
  return el('tr', { 'data-agent-id': agent.agentId || '' },
    el('th', { scope: 'row', 'data-label': 'Role' }, ROLE_NAMES[agent.role] || agent.role || '–'),
    el('td', { class: 'mono', 'data-label': 'Agent ID' }, agent.agentId || dash()),
    el('td', { 'data-label': 'Type' }, type),
    el('td', { 'data-label': 'Certificate' },
      agent.certificateType || (agent.supportsCertificates === false ? el('span', { class: 'muted' }, 'not taken') : dash())));
}

async function loadAgents(pipelineId) {
  try {
    const data = await api(`/api/pipeline/${encodeURIComponent(pipelineId)}/agents`);
    if (!dialogPipeline || dialogPipeline.id !== pipelineId) return;
    const agents = Array.isArray(data.agents) ? data.agents : [];
    $('agents-body').replaceChildren(...(agents.length ? agents.map(agentRow)
      : [el('tr', {}, el('td', { colspan: 4, class: 'muted' }, 'This pipeline has no agents yet.'))]));
    fillCertificateForm(data);
  } catch (err) {
    $('agents-body').replaceChildren();
    showAlert($('agents-error'), err.message);
  }
}

// The certificate form picks the agent from the pipeline's agents and the
// type from the types offered; agents whose type takes no certificate are
// listed but cannot be chosen.
function fillCertificateForm(data) {
  const agents = data && Array.isArray(data.agents) ? data.agents.filter((a) => a.agentId) : [];
  const takers = agents.filter((a) => a.supportsCertificates !== false);
  const agentOptions = [el('option', { value: '' }, agents.length ? 'Choose an agent…' : 'No agents')];
  for (const a of agents) {
    const label = `${ROLE_NAMES[a.role] || a.role || 'Agent'}: ${a.agentId}${a.typeName ? ` (${a.typeName})` : ''}`;
    agentOptions.push(el('option', { value: a.agentId, disabled: a.supportsCertificates === false }, label));
  }
  $('cert-agent-id').replaceChildren(...agentOptions);
  if (takers.length === 1) $('cert-agent-id').value = takers[0].agentId;
  const types = data && Array.isArray(data.certificateTypes) ? data.certificateTypes : [];
  $('cert-type').replaceChildren(...types.map((t) => el('option', { value: t }, t)));
  $('cert-form').querySelector('button[type=submit]').disabled = !takers.length || !types.length;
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
    showAlert(result, 'Choose the agent, the certificate type and a file.');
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
