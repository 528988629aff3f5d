// Export screen: download a pipeline (its tables-list document, with the
// sources of its functions when it uses any), a full backup of one pipeline,
// every pipeline, or the whole hub; read the hub-wide settings one domain at
// a time. Secrets stay out of every download unless the operator asks for
// them. ES module, no build step; it registers itself with the console
// (app.js) before the console starts.

const qv = window.qvConsole;
const { el, show, showAlert } = qv;
const $ = (id) => document.getElementById(id);

const view = {
  busy: false,
  pipelineId: '',
  links: [],  // object URLs of earlier downloads, released on the next one
};

// The hub-wide settings domains the server exports as JSON.
const SETTINGS = [
  ['global-configs', 'Global settings'],
  ['smtp', 'SMTP notifications'],
  ['webhooks', 'Webhooks'],
  ['thresholds', 'Alert thresholds'],
  ['schedules', 'Scheduler jobs and settings'],
  ['users', 'Users'],
  ['oidc', 'Single sign-on (OIDC)'],
];

// ------------------------------------------------------------------ markup

function actionRow(...buttons) {
  return el('div', { class: 'actions export-actions' }, ...buttons);
}

function button(id, label, primary) {
  return el('button', { id, type: 'button', class: primary ? 'button button-primary' : 'button' }, label);
}

function buildSection() {
  const section = el('section', { id: 'screen-export', class: 'screen', 'aria-labelledby': 'export-title', hidden: true },
    el('div', { class: 'screen-head' }, el('h1', { id: 'export-title' }, 'Export and back up')),
    el('div', { class: 'card' },
      el('h2', {}, 'Secrets'),
      el('label', { class: 'check' }, el('input', { id: 'export-include-secrets', type: 'checkbox' }),
        ' Include secrets (agent and SMTP passwords, user password hashes, single sign-on client secrets)'),
      el('div', { id: 'export-secrets-warning', class: 'alert alert-warn', role: 'alert', hidden: true },
        el('strong', {}, 'The downloads will hold passwords in plain text. '),
        'Keep them like a password: store them encrypted, never commit them to version control, and delete ' +
        'copies you no longer need. Without this choice every password reads "*******" and the hub keeps its own ' +
        'on import.')),
    el('div', { class: 'card' },
      el('h2', {}, 'One pipeline'),
      el('div', { class: 'field' },
        el('label', { for: 'export-pipeline' }, 'Pipeline'),
        el('select', { id: 'export-pipeline' })),
      el('p', { class: 'hint' },
        'The pipeline as a tables-list document that entity creation accepts again (a ZIP with the function ' +
        'sources when its entities use any), or a full backup with its agents and notification settings.'),
      actionRow(button('export-pipeline-document', 'Download pipeline document', true),
        button('export-pipeline-full', 'Download full pipeline backup'))),
    el('div', { class: 'card' },
      el('h2', {}, 'The whole hub'),
      el('p', { class: 'hint' },
        'Every pipeline in one archive (pipelines in maintenance mode are left out and listed), or the full hub ' +
        'backup: every pipeline plus the hub-wide settings, users and scheduler jobs.'),
      actionRow(button('export-all-pipelines', 'Download all pipelines', true),
        button('export-full-backup', 'Download full hub backup'))),
    el('div', { class: 'card' },
      el('h2', {}, 'Hub-wide settings'),
      el('p', { class: 'hint' }, 'Read one domain of the hub\'s settings; each can be saved as JSON.'),
      el('div', { class: 'actions export-actions' },
        ...SETTINGS.map(([key, label]) => el('button', { type: 'button', class: 'button button-small', 'data-settings': key }, label)))),
    el('div', { class: 'card', 'aria-labelledby': 'export-result-title' },
      el('div', { class: 'run-status-head' },
        el('h2', { id: 'export-result-title' }, 'Result'),
        el('span', { id: 'export-badge', class: 'status-badge status-idle' }, 'idle')),
      el('p', { id: 'export-busy', class: 'run-progress', 'aria-live': 'polite' }),
      el('div', { id: 'export-spinner', class: 'progress indeterminate', hidden: true, role: 'progressbar',
        'aria-label': 'Reading the hub' }, el('div', { class: 'progress-fill' })),
      el('div', { id: 'export-message', class: 'alert', role: 'status', hidden: true }),
      el('div', { id: 'export-next-step', class: 'alert alert-warn', role: 'alert', hidden: true }),
      el('p', { id: 'export-download', class: 'small', hidden: true }),
      el('pre', { id: 'export-settings', class: 'log export-settings', hidden: true, tabindex: '0',
        'aria-label': 'Exported settings' })));
  document.querySelector('.content').append(section);
}

// ---------------------------------------------------------------- helpers

const includeSecrets = () => $('export-include-secrets').checked;

function withSecrets(path) {
  return includeSecrets() ? `${path}?include_secrets=true` : path;
}

function setBusy(text) {
  view.busy = true;
  for (const b of document.querySelectorAll('#screen-export button')) b.disabled = true;
  $('export-badge').className = 'status-badge status-running';
  $('export-badge').textContent = 'reading the hub';
  $('export-busy').textContent = text;
  show($('export-spinner'), true);
  show($('export-message'), false);
  show($('export-next-step'), false);
  show($('export-download'), false);
  show($('export-settings'), false);
}

function finish(kind, text) {
  view.busy = false;
  for (const b of document.querySelectorAll('#screen-export button')) b.disabled = false;
  $('export-pipeline-document').disabled = !view.pipelineId;
  $('export-pipeline-full').disabled = !view.pipelineId;
  show($('export-spinner'), false);
  $('export-busy').textContent = '';
  $('export-badge').className = `status-badge ${kind === 'ok' ? 'status-completed' : 'status-failed'}`;
  $('export-badge').textContent = kind === 'ok' ? 'done' : 'failed';
  if (text) showAlert($('export-message'), text, kind === 'ok' ? 'ok' : 'error');
}

// The file name as the server gave it: filename* (UTF-8) first, then filename.
export function downloadName(header, fallback) {
  const h = header || '';
  const star = /filename\*=UTF-8''([^;]+)/i.exec(h);
  if (star) {
    try { return decodeURIComponent(star[1].trim()); } catch { /* malformed: use the plain form */ }
  }
  const plain = /filename="([^"]*)"/i.exec(h);
  return plain && plain[1] ? plain[1] : fallback;
}

async function failureText(response) {
  let detail = `${response.status} ${response.statusText}`.trim();
  try {
    const data = await response.json();
    if (data && data.detail !== undefined) detail = typeof data.detail === 'string' ? data.detail : JSON.stringify(data.detail);
  } catch { /* not JSON */ }
  return detail;
}

// A 409 is a pipeline in maintenance mode: the answer is the next step.
function showMaintenance(detail) {
  const box = $('export-next-step');
  box.replaceChildren(
    el('strong', {}, 'This pipeline is in maintenance mode, so it was not exported. '),
    el('span', {}, detail),
    el('p', { class: 'small' }, 'Next step: exit maintenance mode for the pipeline on Vantor, then press the download button again.'));
  show(box, true);
}

function offer(blob, name) {
  for (const url of view.links) URL.revokeObjectURL(url);
  const url = URL.createObjectURL(blob);
  view.links = [url];
  const link = el('a', { href: url, download: name, id: 'export-download-link' }, name);
  $('export-download').replaceChildren('Ready: ', link, ` (${blob.size} bytes). It also lies in your downloads.`);
  show($('export-download'), true);
  link.click();
}

async function download(path, busyText, fallbackName) {
  if (view.busy) return;
  setBusy(busyText);
  try {
    const response = await fetch(path, { credentials: 'same-origin', cache: 'no-store',
      headers: { Accept: 'application/zip, application/x-yaml, application/json' } });
    if (!response.ok) {
      const detail = await failureText(response);
      if (response.status === 409) {
        finish('error', '');
        showMaintenance(detail);
        return;
      }
      finish('error', detail);
      return;
    }
    const blob = await response.blob();
    const name = downloadName(response.headers.get('Content-Disposition'), fallbackName);
    finish('ok', `Downloaded ${name}${includeSecrets() ? ' (with secrets)' : ''}.`);
    offer(blob, name);
  } catch (err) {
    finish('error', `The Automator did not answer: ${err.message}`);
  }
}

async function readSettings(key, label) {
  if (view.busy) return;
  setBusy(`Reading ${label.toLowerCase()} from the hub…`);
  const path = ['smtp', 'users', 'oidc'].includes(key) ? withSecrets(`/api/export/${key}`) : `/api/export/${key}`;
  try {
    const data = await qv.api(path);
    const text = JSON.stringify(data, null, 2);
    finish('ok', `${label}: read from the hub.`);
    const pre = $('export-settings');
    pre.textContent = text;
    pre.dataset.section = key;
    show(pre, true);
    offer(new Blob([text + '\n'], { type: 'application/json' }), `${key}.json`);
  } catch (err) {
    finish('error', err.message);
  }
}

// ---------------------------------------------------------------- pipelines

async function fillPipelines(force) {
  const select = $('export-pipeline');
  let pipelines = [];
  try {
    pipelines = await qv.fetchPipelines(force);
  } catch (err) {
    showAlert($('export-message'), `Pipelines could not be listed: ${err.message}`);
  }
  renderPipelines(pipelines);
  select.value = view.pipelineId;
}

function renderPipelines(pipelines) {
  const select = $('export-pipeline');
  const known = pipelines.some((p) => p.id === view.pipelineId);
  if (!known) view.pipelineId = pipelines.length ? pipelines[0].id : '';
  select.replaceChildren(...pipelines.map((p) => el('option', { value: p.id }, p.name ? `${p.name} (${p.id})` : p.id)));
  select.value = view.pipelineId;
  if (!view.busy) {
    $('export-pipeline-document').disabled = !view.pipelineId;
    $('export-pipeline-full').disabled = !view.pipelineId;
  }
}

// ------------------------------------------------------------------- setup

function setup() {
  buildSection();
  $('export-include-secrets').addEventListener('change', (e) => show($('export-secrets-warning'), e.target.checked));
  $('export-pipeline').addEventListener('change', (e) => { view.pipelineId = e.target.value; });
  $('export-pipeline-document').addEventListener('click', () => {
    const id = encodeURIComponent(view.pipelineId);
    download(withSecrets(`/api/export/pipeline/${id}`), 'Reading the pipeline from the hub…', `backup_${view.pipelineId}.yaml`);
  });
  $('export-pipeline-full').addEventListener('click', () => {
    const id = encodeURIComponent(view.pipelineId);
    download(withSecrets(`/api/export/pipeline/${id}/full`), 'Reading the pipeline, its agents and functions from the hub…',
      `backup_${view.pipelineId}.zip`);
  });
  $('export-all-pipelines').addEventListener('click', () =>
    download(withSecrets('/api/export/all-pipelines'), 'Reading every pipeline from the hub…', 'pipeline_backups.zip'));
  $('export-full-backup').addEventListener('click', () =>
    download(withSecrets('/api/export/full-backup'), 'Reading the whole hub…', 'vantor_full_backup.zip'));
  for (const b of document.querySelectorAll('#screen-export [data-settings]')) {
    const entry = SETTINGS.find(([key]) => key === b.dataset.settings);
    b.addEventListener('click', () => readSettings(entry[0], entry[1]));
  }
}

setup();
qv.registerScreen('export', {
  enter() { fillPipelines(false); },
  pipelines(list) { renderPipelines(list || []); },
  session(state) {
    // After a logout or a login elsewhere nothing of the last hub stays shown.
    if (!state || !state.tokenPresent) {
      view.pipelineId = '';
      show($('export-settings'), false);
      show($('export-download'), false);
      show($('export-next-step'), false);
    }
  },
});
