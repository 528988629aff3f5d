// Duplicate screen: copy a pipeline inside the hub with new agent tags and
// passwords, optionally another host and port per agent and other schemas
// for every entity. While the copy is made the screen shows the elapsed time
// and a Cancel that the server honours between steps; afterwards the
// pipeline list is read again. ES module, no build step; it registers itself
// with the console (app.js) before the console starts.

const qv = window.qvConsole;
const { el, show, showAlert } = qv;
const $ = (id) => document.getElementById(id);

const view = {
  busy: false,
  pipelineId: '',
  hintedFor: null,  // the pipeline whose agents the hints show
  startedAt: 0,
  timer: null,
};

// ------------------------------------------------------------------ markup

function field(id, label, attrs = {}, hint) {
  return el('div', { class: 'field' },
    el('label', { for: id }, label),
    el('input', { id, ...attrs }),
    hint ? el('p', { class: 'hint' }, hint) : '');
}

function agentCard(side, title) {
  return el('fieldset', { class: 'card' },
    el('legend', {}, title),
    el('p', { id: `dup-${side}-original`, class: 'hint' }),
    field(`dup-${side}-tag`, 'New agent tag', { type: 'text', required: true, autocomplete: 'off' }),
    field(`dup-${side}-password`, 'Password', { type: 'password', required: true, autocomplete: 'new-password' },
      'The copy never takes the original\'s password: the hub only shows it hidden.'),
    field(`dup-${side}-host`, 'Host (optional)', { type: 'text', autocomplete: 'off' }, 'Empty keeps the original host.'),
    field(`dup-${side}-port`, 'Port (optional)', { type: 'number', min: '0', max: '65535' }, 'Empty or 0 keeps the original port.'));
}

function buildSection() {
  const section = el('section', { id: 'screen-duplicate', class: 'screen', 'aria-labelledby': 'duplicate-title', hidden: true },
    el('div', { class: 'screen-head' }, el('h1', { id: 'duplicate-title' }, 'Duplicate a pipeline')),
    el('form', { id: 'duplicate-form', novalidate: true },
      el('div', { class: 'card' },
        el('div', { class: 'field' },
          el('label', { for: 'dup-pipeline' }, 'Pipeline to copy'),
          el('select', { id: 'dup-pipeline' })),
        field('dup-name', 'Name of the copy (optional)', { type: 'text', autocomplete: 'off' },
          'Empty: the original\'s name followed by "(copy)".'),
        el('label', { class: 'check' }, el('input', { id: 'dup-clone-entities', type: 'checkbox', checked: true }),
          ' Copy the entities and their functions')),
      agentCard('source', 'Source agent of the copy'),
      agentCard('target', 'Target agent of the copy'),
      el('div', { class: 'card' },
        el('label', { class: 'check' }, el('input', { id: 'dup-override-schemas', type: 'checkbox' }),
          ' Redirect every entity to other schemas'),
        el('div', { id: 'dup-schema-fields', hidden: true },
          field('dup-source-schema', 'Source schema', { type: 'text', autocomplete: 'off' }),
          field('dup-target-schema', 'Target schema', { type: 'text', autocomplete: 'off' },
            'Give at least one; an empty one keeps each entity\'s own.'))),
      el('div', { class: 'actions' },
        el('button', { id: 'dup-start', type: 'submit', class: 'button button-primary' }, 'Duplicate'),
        el('button', { id: 'dup-cancel', type: 'button', class: 'button', hidden: true }, 'Cancel'))),
    el('div', { class: 'card', 'aria-labelledby': 'dup-result-title' },
      el('div', { class: 'run-status-head' },
        el('h2', { id: 'dup-result-title' }, 'Result'),
        el('span', { id: 'dup-badge', class: 'status-badge status-idle' }, 'idle')),
      el('p', { id: 'dup-elapsed', class: 'run-progress', 'aria-live': 'off' }),
      el('div', { id: 'dup-message', class: 'alert', role: 'status', hidden: true }),
      el('dl', { id: 'dup-result', class: 'facts', hidden: true })));
  document.querySelector('.content').append(section);
}

// ---------------------------------------------------------------- helpers

const text = (id) => $(id).value.trim();

function optionalPort(id) {
  const v = $(id).value.trim();
  return v === '' ? null : Number(v);
}

export function duplicateBody() {
  const override = $('dup-override-schemas').checked;
  return {
    newPipelineName: text('dup-name') || null,
    sourceAgentTag: text('dup-source-tag'),
    targetAgentTag: text('dup-target-tag'),
    sourceAgentPassword: $('dup-source-password').value,
    targetAgentPassword: $('dup-target-password').value,
    cloneEntities: $('dup-clone-entities').checked,
    sourceHost: text('dup-source-host') || null,
    targetHost: text('dup-target-host') || null,
    sourcePort: optionalPort('dup-source-port'),
    targetPort: optionalPort('dup-target-port'),
    overrideSchemas: override,
    overrideSourceSchema: override ? text('dup-source-schema') || null : null,
    overrideTargetSchema: override ? text('dup-target-schema') || null : null,
  };
}

// The server's refusals, in its order: the first that applies, or null.
export function refusal(body) {
  if (!body.sourceAgentTag) return 'sourceAgentTag is required';
  if (!body.targetAgentTag) return 'targetAgentTag is required';
  if (!body.sourceAgentPassword) return 'sourceAgentPassword is required';
  if (!body.targetAgentPassword) return 'targetAgentPassword is required';
  if (body.overrideSchemas && !body.overrideSourceSchema && !body.overrideTargetSchema) {
    return 'At least one of overrideSourceSchema or overrideTargetSchema must be provided when overrideSchemas is enabled';
  }
  return null;
}

export function elapsedText(ms) {
  const s = Math.floor(ms / 1000);
  return `Elapsed ${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function tick() { $('dup-elapsed').textContent = elapsedText(Date.now() - view.startedAt); }

function setBusy(busy) {
  view.busy = busy;
  for (const input of document.querySelectorAll('#duplicate-form input, #duplicate-form select')) input.disabled = busy;
  $('dup-start').disabled = busy || !view.pipelineId;
  show($('dup-cancel'), busy);
  $('dup-cancel').disabled = false;
  clearInterval(view.timer);
  if (busy) {
    view.startedAt = Date.now();
    tick();
    view.timer = setInterval(tick, 1000);
    $('dup-badge').className = 'status-badge status-running';
    $('dup-badge').textContent = 'running';
    show($('dup-message'), false);
    show($('dup-result'), false);
  }
}

function showResult(answer) {
  const rows = [
    ['Original pipeline', answer.originalPipelineId],
    ['New pipeline', `${answer.newPipelineName} (${answer.newPipelineId})`],
    ['Source agent', `${answer.sourceAgent.tag} (${answer.sourceAgent.type})`],
    ['Target agent', `${answer.targetAgent.tag} (${answer.targetAgent.type})`],
    ['Agents available', answer.agentsAvailable ? 'yes' : 'no'],
    ['Deployed agents', (answer.deployedAgents || []).join(', ') || 'none'],
    ['Entities', answer.entityCloneStatus],
    ['Entity errors', answer.entityCloneErrors ? String(answer.entityCloneErrors) : 'none'],
  ];
  $('dup-result').replaceChildren(...rows.flatMap(([k, v]) => [el('dt', {}, k), el('dd', {}, v)]));
  show($('dup-result'), true);
}

function finish(kind, message) {
  setBusy(false);
  $('dup-badge').className = `status-badge ${kind === 'ok' ? 'status-completed' : 'status-failed'}`;
  $('dup-badge').textContent = { ok: 'completed', cancelled: 'cancelled', error: 'failed' }[kind];
  showAlert($('dup-message'), message, kind === 'ok' ? 'ok' : 'error');
}

// ------------------------------------------------------------------ actions

async function start(event) {
  event.preventDefault();
  if (view.busy || !view.pipelineId) return;
  const body = duplicateBody();
  const refused = refusal(body);
  if (refused) {
    finish('error', refused);
    return;
  }
  setBusy(true);
  const id = encodeURIComponent(view.pipelineId);
  try {
    const answer = await qv.api(`/api/duplicate/pipeline/${id}`, { method: 'POST', json: body });
    finish('ok', `Copied to "${answer.newPipelineName}".`);
    showResult(answer);
  } catch (err) {
    const cancelled = err.status === 400 && err.message === 'Duplicate pipeline cancelled by user';
    const lateFailure = err.status === 500 || err.status === 0;
    finish(cancelled ? 'cancelled' : 'error', cancelled
      ? 'Cancelled. A copy created before the cancel stays in the hub, marked as not configured.'
      : lateFailure ? `${err.message}. A copy created before the failure may remain in the hub.` : err.message);
  }
  // Whatever the outcome, a copy may exist now.
  try { await qv.fetchPipelines(true); } catch (err) { qv.notify(`Pipelines could not be listed: ${err.message}`, 'error'); }
}

async function cancel() {
  $('dup-cancel').disabled = true;
  try {
    const answer = await qv.api('/api/duplicate/cancel', { method: 'POST' });
    qv.notify(answer.message, answer.success ? 'info' : 'error');
  } catch (err) {
    qv.notify(`Cancel failed: ${err.message}`, 'error');
    $('dup-cancel').disabled = false;
  }
}

// ---------------------------------------------------------------- pipelines

// The original's agents as hints, and its name in the copy's placeholder.
async function showOriginal(pipelines) {
  const wanted = view.pipelineId;
  view.hintedFor = wanted;
  const pipeline = (pipelines || qv.pipelines() || []).find((p) => p.id === wanted);
  $('dup-name').placeholder = pipeline && pipeline.name ? `${pipeline.name} (copy)` : '';
  $('dup-source-original').textContent = '';
  $('dup-target-original').textContent = '';
  if (!wanted) return;
  try {
    const agents = await qv.api(`/api/pipeline/${encodeURIComponent(wanted)}/agents`);
    if (view.pipelineId !== wanted) return;
    for (const side of ['source', 'target']) {
      const tag = agents[`${side}AgentTag`];
      const type = agents[`${side}AgentType`];
      $(`dup-${side}-original`).textContent = tag ? `The original's ${type || side} agent is ${tag}.` : '';
    }
  } catch { /* hints only */ }
}

function renderPipelines(pipelines) {
  const select = $('dup-pipeline');
  if (!pipelines.some((p) => p.id === view.pipelineId)) view.pipelineId = pipelines.length ? pipelines[0].id : '';
  select.replaceChildren(...pipelines.map((p) => el('option', { value: p.id }, p.name ? `${p.name} (${p.id})` : p.id)));
  select.value = view.pipelineId;
  if (!view.busy) $('dup-start').disabled = !view.pipelineId;
  if (view.hintedFor !== view.pipelineId) showOriginal(pipelines);
}

async function fillPipelines(force) {
  try {
    renderPipelines(await qv.fetchPipelines(force));
  } catch (err) {
    showAlert($('dup-message'), `Pipelines could not be listed: ${err.message}`);
  }
}

// ------------------------------------------------------------------- setup

function setup() {
  buildSection();
  $('dup-pipeline').addEventListener('change', (e) => {
    view.pipelineId = e.target.value;
    showOriginal(null);
  });
  $('dup-override-schemas').addEventListener('change', (e) => show($('dup-schema-fields'), e.target.checked));
  $('duplicate-form').addEventListener('submit', start);
  $('dup-cancel').addEventListener('click', cancel);
}

setup();
qv.registerScreen('duplicate', {
  enter() { fillPipelines(false); },
  pipelines(list) { renderPipelines(list || []); },
  session(state) {
    if (!state || !state.tokenPresent) {
      view.pipelineId = '';
      view.hintedFor = null;
      show($('dup-result'), false);
    }
  },
});
