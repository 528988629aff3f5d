// Bulk screen: browse what a pipeline's source agent sees (schemas, then the
// tables of one schema), choose tables, and either create their entities at
// once or download a starter tables-list document. ES module, no build step;
// it registers itself with the console (app.js) before the console starts.

const qv = window.qvConsole;
const { el, show, showAlert, api } = qv;

const view = {
  hubUrl: undefined,   // the hub the browse below belongs to
  pipelineId: '',
  schema: '',
  tables: [],          // every table of the schema, sorted by the server
  selected: new Set(),
  busy: false,
  timer: null,
};

// ------------------------------------------------------------------ markup

function field(id, label, control, hint) {
  return el('div', { class: 'field' }, el('label', { for: id }, label), control,
    hint ? el('p', { class: 'hint' }, hint) : null);
}

function triStateSelect(id) {
  return el('select', { id },
    el('option', { value: '' }, 'Default'), el('option', { value: 'true' }, 'Yes'), el('option', { value: 'false' }, 'No'));
}

function kindSelect(id) {
  return el('select', { id },
    el('option', { value: '' }, 'Automatic'), el('option', { value: 'SQL' }, 'SQL'), el('option', { value: 'NoSQL' }, 'NoSQL'));
}

function buildSection() {
  const section = el('section', { id: 'screen-bulk', class: 'screen', 'aria-labelledby': 'bulk-title', hidden: true },
    el('div', { class: 'screen-head' }, el('h1', { id: 'bulk-title' }, 'Bulk: browse the source and pick tables')),
    el('div', { class: 'bulk-grid' },
      el('div', { class: 'card' },
        el('h2', {}, '1. Source'),
        field('bulk-pipeline', 'Pipeline', el('select', { id: 'bulk-pipeline' })),
        field('bulk-schema', 'Source schema', el('select', { id: 'bulk-schema', disabled: true }),
          'Schemas as the pipeline\'s source agent lists them.'),
        el('p', { id: 'bulk-kinds', class: 'hint' }),
        el('div', { id: 'bulk-browse-error', class: 'alert alert-error', role: 'alert', hidden: true }),
        el('div', { class: 'bulk-table-head' },
          el('label', { class: 'visually-hidden', for: 'bulk-filter' }, 'Filter tables'),
          el('input', { id: 'bulk-filter', type: 'search', placeholder: 'Filter tables', spellcheck: 'false', disabled: true }),
          el('button', { id: 'bulk-select-all', type: 'button', class: 'button button-small', disabled: true }, 'Select all'),
          el('button', { id: 'bulk-select-none', type: 'button', class: 'button button-small', disabled: true }, 'Select none')),
        el('div', { id: 'bulk-tables', class: 'bulk-tables', role: 'group', 'aria-label': 'Tables of the schema' }),
        el('p', { id: 'bulk-count', class: 'muted small', 'aria-live': 'polite' })),
      el('div', { class: 'bulk-side' },
        el('form', { id: 'bulk-form', class: 'card', novalidate: true },
          el('h2', {}, '2. Options'),
          field('bulk-target-schema', 'Target schema', el('input', { id: 'bulk-target-schema', type: 'text', spellcheck: 'false' }),
            'Where the entities write; the source schema\'s name until you change it.'),
          el('div', { class: 'field-row' },
            field('bulk-source-type', 'Source kind', kindSelect('bulk-source-type')),
            field('bulk-target-type', 'Target kind', kindSelect('bulk-target-type'))),
          el('div', { class: 'field-row' },
            field('bulk-enable-scheduling', 'Create schedules', triStateSelect('bulk-enable-scheduling')),
            field('bulk-create-tables', 'Create missing tables', triStateSelect('bulk-create-tables')),
            el('div', { class: 'field field-narrow' },
              el('label', { for: 'bulk-chunk-size' }, 'Chunk size'),
              el('input', { id: 'bulk-chunk-size', type: 'number', min: '1', max: '500', step: '1', value: '50', inputmode: 'numeric' }))),
          el('label', { class: 'check' }, el('input', { id: 'bulk-skip-errors', type: 'checkbox', checked: true }),
            ' Continue past errors (failed tables and chunks are logged and skipped)'),
          el('p', { class: 'hint hint-block' },
            'Creation and templates run inside the request: the Automator answers when the hub has done its part.'),
          el('div', { id: 'bulk-error', class: 'alert alert-error', role: 'alert', hidden: true }),
          el('div', { class: 'actions' },
            el('button', { id: 'bulk-template', type: 'button', class: 'button', disabled: true }, 'Download template'),
            el('button', { id: 'bulk-create', type: 'submit', class: 'button button-primary', disabled: true }, 'Create entities'))),
        el('div', { class: 'card', 'aria-labelledby': 'bulk-result-title' },
          el('div', { class: 'run-status-head' },
            el('h2', { id: 'bulk-result-title' }, 'Result'),
            el('span', { id: 'bulk-badge', class: 'status-badge status-idle' }, 'idle')),
          el('p', { id: 'bulk-progress', class: 'run-progress', 'aria-live': 'polite' }),
          el('div', { id: 'bulk-progress-bar', class: 'progress indeterminate', hidden: true }, el('div', { class: 'progress-fill' })),
          el('div', { id: 'bulk-message', class: 'alert', role: 'status', hidden: true }),
          el('p', { id: 'bulk-download', class: 'small', hidden: true }),
          el('div', { id: 'bulk-log', class: 'log', role: 'log', 'aria-label': 'Log of the last creation', tabindex: '0' })))));
  document.querySelector('.content').append(section);
}

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------- browsing

async function fillPipelines() {
  const select = $('bulk-pipeline');
  let pipelines = [];
  try {
    pipelines = await qv.fetchPipelines(false);
  } catch (err) {
    showAlert($('bulk-browse-error'), `Pipelines could not be listed: ${err.message}`);
  }
  const wanted = view.pipelineId || qv.store.get('lastPipeline', '');
  select.replaceChildren(el('option', { value: '' }, pipelines.length ? 'Choose a pipeline…' : 'No pipelines'),
    ...pipelines.map((p) => el('option', { value: p.id }, p.name ? `${p.name} (${p.id})` : p.id)));
  if (wanted && pipelines.some((p) => p.id === wanted)) select.value = wanted;
  if (select.value !== view.pipelineId) await choosePipeline(select.value);
}

function resetTables() {
  view.schema = '';
  view.tables = [];
  view.selected.clear();
  $('bulk-filter').value = '';
  renderTables();
}

async function choosePipeline(pipelineId) {
  view.pipelineId = pipelineId;
  if (pipelineId) qv.store.set('lastPipeline', pipelineId);
  show($('bulk-browse-error'), false);
  resetTables();
  const schemaSelect = $('bulk-schema');
  schemaSelect.replaceChildren(el('option', { value: '' }, pipelineId ? 'Loading schemas…' : 'Choose a pipeline first'));
  schemaSelect.disabled = true;
  $('bulk-kinds').textContent = '';
  if (!pipelineId) return;
  try {
    const data = await api(`/api/bulk/schemas?pipelineId=${encodeURIComponent(pipelineId)}`);
    if (view.pipelineId !== pipelineId) return;  // another pipeline was chosen meanwhile
    const schemas = Array.isArray(data.schemas) ? data.schemas : [];
    schemaSelect.replaceChildren(el('option', { value: '' }, schemas.length ? 'Choose a schema…' : 'No schemas'),
      ...schemas.map((s) => el('option', { value: s }, s)));
    schemaSelect.disabled = schemas.length === 0;
    $('bulk-kinds').textContent = `Source kind ${data.sourceType || '–'}, target kind ${data.targetType || '–'} (from the pipeline's agents).`;
    if (data.sourceType) $('bulk-source-type').value = data.sourceType;
    if (data.targetType) $('bulk-target-type').value = data.targetType;
  } catch (err) {
    if (view.pipelineId !== pipelineId) return;
    schemaSelect.replaceChildren(el('option', { value: '' }, 'No schemas'));
    showAlert($('bulk-browse-error'), err.message);
  }
}

async function chooseSchema(schema) {
  resetTables();
  view.schema = schema;
  show($('bulk-browse-error'), false);
  const target = $('bulk-target-schema');
  if (!target.value || target.dataset.auto === 'true') {
    target.value = schema;
    target.dataset.auto = 'true';
  }
  if (!schema) return;
  $('bulk-tables').replaceChildren(el('p', { class: 'empty' }, 'Loading tables…'));
  try {
    const q = `pipelineId=${encodeURIComponent(view.pipelineId)}&schema=${encodeURIComponent(schema)}`;
    const data = await api(`/api/bulk/tables?${q}`);
    if (view.schema !== schema) return;
    view.tables = Array.isArray(data.tables) ? data.tables : [];
  } catch (err) {
    if (view.schema !== schema) return;
    showAlert($('bulk-browse-error'), err.message);
  }
  renderTables();
}

function visibleTables() {
  const needle = $('bulk-filter').value.trim().toLowerCase();
  return needle ? view.tables.filter((t) => t.toLowerCase().includes(needle)) : view.tables;
}

function renderTables() {
  const list = $('bulk-tables');
  const shown = visibleTables();
  const hasTables = view.tables.length > 0;
  for (const id of ['bulk-filter', 'bulk-select-all', 'bulk-select-none']) $(id).disabled = !hasTables;
  if (!hasTables) {
    list.replaceChildren(el('p', { class: 'empty' }, view.schema ? 'This schema has no tables.' : 'Choose a pipeline and a schema.'));
  } else if (!shown.length) {
    list.replaceChildren(el('p', { class: 'empty' }, 'No table matches the filter.'));
  } else {
    list.replaceChildren(...shown.map((name) => {
      const box = el('input', { type: 'checkbox', value: name, checked: view.selected.has(name) });
      box.addEventListener('change', () => {
        if (box.checked) view.selected.add(name); else view.selected.delete(name);
        renderCount();
      });
      return el('label', { class: 'check bulk-table', 'data-table': name }, box, el('span', { class: 'mono' }, name));
    }));
  }
  renderCount();
}

function renderCount() {
  const total = view.tables.length;
  const shown = visibleTables().length;
  const parts = [`${view.selected.size} of ${total} ${total === 1 ? 'table' : 'tables'} selected`];
  if (shown !== total) parts.push(`${shown} shown`);
  $('bulk-count').textContent = total ? parts.join(' · ') : '';
  const ready = view.selected.size > 0 && !view.busy;
  $('bulk-create').disabled = !ready;
  $('bulk-template').disabled = !ready;
}

function selectVisible(on) {
  for (const name of visibleTables()) {
    if (on) view.selected.add(name); else view.selected.delete(name);
  }
  renderTables();
}

// ------------------------------------------------------------------ actions

function triState(value) {
  return value === '' ? null : value === 'true';
}

// The selection in the order the server listed the tables.
function selectedTables() {
  return view.tables.filter((t) => view.selected.has(t));
}

function checkForm() {
  const target = $('bulk-target-schema').value.trim();
  if (!view.pipelineId || !view.schema) return 'Choose a pipeline and a source schema.';
  if (!target) return 'Enter the target schema.';
  if (!view.selected.size) return 'Select at least one table.';
  const chunk = Number($('bulk-chunk-size').value);
  if (!Number.isInteger(chunk) || chunk < 1 || chunk > 500) return 'The chunk size is a whole number from 1 to 500.';
  return null;
}

// Busy state with elapsed seconds while a request is pending.
function setBusy(label) {
  view.busy = Boolean(label);
  clearInterval(view.timer);
  show($('bulk-progress-bar'), view.busy);
  const badge = $('bulk-badge');
  if (view.busy) {
    const started = Date.now();
    const tick = () => { $('bulk-progress').textContent = `${label} · ${Math.round((Date.now() - started) / 1000)} s`; };
    tick();
    view.timer = setInterval(tick, 1000);
    badge.className = 'status-badge status-running';
    badge.textContent = 'running';
  }
  renderCount();
}

function finish(kind, message) {
  setBusy(null);
  const badge = $('bulk-badge');
  badge.className = `status-badge status-${kind === 'ok' ? 'completed' : 'failed'}`;
  badge.textContent = kind === 'ok' ? 'completed' : 'failed';
  showAlert($('bulk-message'), message, kind === 'ok' ? 'ok' : 'error');
}

function renderLog(lines) {
  const log = $('bulk-log');
  log.replaceChildren(...(lines || []).map((text) => {
    const line = qv.renderLogLine(text);
    const kind = qv.lineKind(qv.plainLine(text));
    if (kind) line.classList.add(`line-${kind}`);
    return line;
  }));
}

async function onCreate(event) {
  event.preventDefault();
  const problem = checkForm();
  showAlert($('bulk-error'), problem || '');
  if (problem) return;
  const tables = selectedTables();
  show($('bulk-download'), false);
  show($('bulk-message'), false);
  renderLog([]);
  setBusy(`Creating entities for ${tables.length} ${tables.length === 1 ? 'table' : 'tables'}`);
  try {
    const data = await api('/api/bulk/create', {
      method: 'POST',
      json: {
        pipelineId: view.pipelineId,
        sourceSchema: view.schema,
        targetSchema: $('bulk-target-schema').value.trim(),
        sourceType: $('bulk-source-type').value,
        targetType: $('bulk-target-type').value,
        tableNames: tables,
        chunkSize: Number($('bulk-chunk-size').value),
        skipErrors: $('bulk-skip-errors').checked,
        enableScheduling: triState($('bulk-enable-scheduling').value),
        createTables: triState($('bulk-create-tables').value),
      },
    });
    renderLog(data.logs);
    finish(data.success ? 'ok' : 'error', data.message || (data.success ? 'Done' : 'Bulk entity creation failed'));
    $('bulk-progress').textContent = `${tables.length} ${tables.length === 1 ? 'table' : 'tables'} sent · ${(data.logs || []).length} log lines`;
  } catch (err) {
    finish('error', err.message);
    $('bulk-progress').textContent = '';
  }
}

// The name the server gave in Content-Disposition, else the usual pattern.
function downloadName(response) {
  const header = response.headers.get('Content-Disposition') || '';
  const m = /filename="([^"]+)"/.exec(header);
  return m ? m[1] : `template_${view.pipelineId}_${view.schema}.yaml`;
}

async function onTemplate() {
  const problem = checkForm();
  showAlert($('bulk-error'), problem || '');
  if (problem) return;
  const tables = selectedTables();
  show($('bulk-message'), false);
  setBusy(`Reading ${tables.length} ${tables.length === 1 ? 'table' : 'tables'} for the template`);
  try {
    const response = await fetch('/api/bulk/template', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/x-yaml, application/json' },
      credentials: 'same-origin',
      body: JSON.stringify({
        pipelineId: view.pipelineId,
        sourceSchema: view.schema,
        targetSchema: $('bulk-target-schema').value.trim(),
        tableNames: tables,
      }),
    });
    if (!response.ok) {
      let detail = `${response.status} ${response.statusText}`;
      try { detail = (await response.json()).detail || detail; } catch { /* not JSON */ }
      throw new Error(typeof detail === 'string' ? detail : JSON.stringify(detail));
    }
    const blob = await response.blob();
    const name = downloadName(response);
    const url = URL.createObjectURL(blob);
    const link = el('a', { href: url, download: name, id: 'bulk-download-link' }, name);
    $('bulk-download').replaceChildren('Template ready: ', link, ` (${blob.size} bytes). It also lies in your downloads.`);
    show($('bulk-download'), true);
    link.click();
    finish('ok', `Template for ${tables.length} ${tables.length === 1 ? 'table' : 'tables'} downloaded as ${name}.`);
    $('bulk-progress').textContent = '';
  } catch (err) {
    finish('error', err.message);
    $('bulk-progress').textContent = '';
  }
}

// ------------------------------------------------------------------- setup

function setup() {
  buildSection();
  $('bulk-pipeline').addEventListener('change', (e) => choosePipeline(e.target.value));
  $('bulk-schema').addEventListener('change', (e) => chooseSchema(e.target.value));
  $('bulk-filter').addEventListener('input', renderTables);
  $('bulk-filter').addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && e.target.value) { e.target.value = ''; renderTables(); }
  });
  $('bulk-select-all').addEventListener('click', () => selectVisible(true));
  $('bulk-select-none').addEventListener('click', () => selectVisible(false));
  $('bulk-target-schema').addEventListener('input', (e) => { e.target.dataset.auto = 'false'; });
  $('bulk-form').addEventListener('submit', onCreate);
  $('bulk-template').addEventListener('click', onTemplate);
  renderTables();
}

setup();
qv.registerScreen('bulk', {
  enter(changed) {
    // After a login to another hub, nothing of the last hub's browse stays.
    const hubUrl = (qv.state() || {}).baseUrl || '';
    if (view.hubUrl !== undefined && view.hubUrl !== hubUrl) view.pipelineId = '';
    view.hubUrl = hubUrl;
    if (changed) fillPipelines();
  },
});
