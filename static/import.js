// Import screen: a configuration package is checked first and its report
// shown; only a package that passed the check can be imported, after the
// operator confirms. Hub-wide restores (full hub backup, users, single
// sign-on) each ask for confirmation too. After an import the pipeline list
// is read again. ES module, no build step; it registers itself with the
// console (app.js) before the console starts.

const qv = window.qvConsole;
const { el, show, showAlert } = qv;
const $ = (id) => document.getElementById(id);

const view = {
  busy: false,
  validated: null,  // the File that passed the check, or null
  pending: null,    // the restore waiting for its confirmation
};

// The hub-wide restores: route, file input, what the confirmation says.
const RESTORES = {
  'full-backup': {
    label: 'Restore hub settings',
    confirm: 'Overwrite the hub\'s settings (global settings, SMTP, webhooks, thresholds, scheduler settings), add its ' +
      'scheduler jobs and restore its users and single sign-on settings from this backup? Nothing is deleted; ' +
      'pipelines are imported with "Import package".',
  },
  users: {
    label: 'Restore users',
    confirm: 'Restore the users of this document into the hub? Existing users get the role, name and e-mail of the ' +
      'document; users restored without a password hash must set a new password on the hub.',
  },
  oidc: {
    label: 'Restore single sign-on',
    confirm: 'Overwrite the hub\'s single sign-on (OIDC) settings with this document?',
  },
};

// ------------------------------------------------------------------ markup

function fileField(id, label, accept) {
  return el('div', { class: 'field' },
    el('label', { for: id }, label),
    el('input', { id, type: 'file', accept }));
}

function buildSection() {
  const restoreCards = Object.entries(RESTORES).map(([key, r]) => el('div', { class: 'actions export-actions' },
    fileField(`import-file-${key}`, key === 'full-backup' ? 'Full hub backup (.zip)' : `${key === 'users' ? 'Users' : 'OIDC'} document (.yaml)`,
      key === 'full-backup' ? '.zip,application/zip' : '.yaml,.yml'),
    el('button', { id: `import-restore-${key}`, type: 'button', class: 'button', 'data-restore': key, disabled: true }, r.label)));
  const section = el('section', { id: 'screen-import', class: 'screen', 'aria-labelledby': 'import-title', hidden: true },
    el('div', { class: 'screen-head' }, el('h1', { id: 'import-title' }, 'Import and restore')),
    el('div', { class: 'card' },
      el('h2', {}, 'Configuration package'),
      el('p', { class: 'hint' },
        'A package of pipelines (all pipelines, a full pipeline backup or a full hub backup) exported with secrets. ' +
        'Check it first: nothing changes in the hub until you import. Every pipeline becomes a new pipeline; ' +
        'existing pipelines are never changed.'),
      fileField('import-package-file', 'Package (.zip)', '.zip,application/zip'),
      el('div', { class: 'actions export-actions' },
        el('button', { id: 'import-validate', type: 'button', class: 'button button-primary', disabled: true }, 'Check package'),
        el('button', { id: 'import-run', type: 'button', class: 'button', disabled: true }, 'Import package'))),
    el('div', { class: 'card' },
      el('h2', {}, 'Hub-wide settings'),
      el('p', { class: 'hint' }, 'Restores overwrite the hub\'s settings and add users and jobs; they never delete anything.'),
      ...restoreCards),
    el('div', { id: 'import-confirm', class: 'alert alert-warn', role: 'alertdialog', 'aria-labelledby': 'import-confirm-text', hidden: true },
      el('p', { id: 'import-confirm-text' }),
      el('div', { class: 'actions' },
        el('button', { id: 'import-confirm-yes', type: 'button', class: 'button button-danger' }, 'Yes, go ahead'),
        el('button', { id: 'import-confirm-no', type: 'button', class: 'button' }, 'Cancel'))),
    el('div', { class: 'card', 'aria-labelledby': 'import-result-title' },
      el('div', { class: 'run-status-head' },
        el('h2', { id: 'import-result-title' }, 'Result'),
        el('span', { id: 'import-badge', class: 'status-badge status-idle' }, 'idle')),
      el('p', { id: 'import-busy', class: 'run-progress', 'aria-live': 'polite' }),
      el('div', { id: 'import-spinner', class: 'progress indeterminate', hidden: true, role: 'progressbar',
        'aria-label': 'Working with the hub' }, el('div', { class: 'progress-fill' })),
      el('div', { id: 'import-message', class: 'alert', role: 'status', hidden: true }),
      el('pre', { id: 'import-report', class: 'log export-settings', hidden: true, tabindex: '0', 'aria-label': 'Package check report' }),
      el('ul', { id: 'import-errors', class: 'small', hidden: true, 'aria-label': 'Errors of the import' })));
  document.querySelector('.content').append(section);
}

// ---------------------------------------------------------------- helpers

const packageFile = () => $('import-package-file').files[0] || null;

function refreshButtons() {
  const busy = view.busy || Boolean(view.pending);
  $('import-validate').disabled = busy || !packageFile();
  $('import-run').disabled = busy || !view.validated || view.validated !== packageFile();
  for (const key of Object.keys(RESTORES)) $(`import-restore-${key}`).disabled = busy || !$(`import-file-${key}`).files[0];
}

function setBusy(text) {
  view.busy = true;
  refreshButtons();
  $('import-badge').className = 'status-badge status-running';
  $('import-badge').textContent = 'working';
  $('import-busy').textContent = text;
  show($('import-spinner'), true);
  show($('import-message'), false);
  show($('import-errors'), false);
}

function finish(kind, text) {
  view.busy = false;
  show($('import-spinner'), false);
  $('import-busy').textContent = '';
  $('import-badge').className = `status-badge ${kind === 'ok' ? 'status-completed' : 'status-failed'}`;
  $('import-badge').textContent = kind === 'ok' ? 'done' : 'failed';
  showAlert($('import-message'), text, kind === 'ok' ? 'ok' : 'error');
  refreshButtons();
}

function upload(route, file) {
  const form = new FormData();
  form.append('file', file, file.name);
  return qv.api(`/api/import/${route}`, { method: 'POST', form });
}

function showErrors(lines) {
  const list = $('import-errors');
  list.replaceChildren(...(lines || []).map((line) => el('li', {}, line)));
  show(list, Boolean(lines && lines.length));
}

// The confirmation panel: `action` runs on "Yes", nothing on "Cancel".
function ask(text, action) {
  view.pending = action;
  $('import-confirm-text').textContent = text;
  show($('import-confirm'), true);
  refreshButtons();
  $('import-confirm-no').focus();
}

function answer(go) {
  const action = view.pending;
  view.pending = null;
  show($('import-confirm'), false);
  refreshButtons();
  if (go && action) action();
}

// ----------------------------------------------------------------- actions

async function validatePackage() {
  const file = packageFile();
  if (!file || view.busy) return;
  view.validated = null;
  setBusy(`Checking ${file.name}…`);
  const report = $('import-report');
  try {
    const data = await upload('validate-all', file);
    report.textContent = data.message || '';
    show(report, true);
    if (data.success) {
      view.validated = file;
      finish('ok', `${file.name} passed the check. Read the report, then import it.`);
    } else {
      finish('error', `${file.name} has problems (listed at the end of the report); fix them before importing.`);
    }
  } catch (err) {
    report.textContent = '';
    show(report, false);
    finish('error', err.message);
  }
}

async function importPackage() {
  const file = view.validated;
  if (!file || view.busy) return;
  setBusy(`Importing ${file.name}: creating pipelines, agents and entities…`);
  try {
    const data = await upload('all', file);
    showErrors(data.logs);
    finish(data.logs && data.logs.length ? 'error' : 'ok', data.message || 'Imported.');
    view.validated = null;
    refreshButtons();
  } catch (err) {
    finish('error', err.message);
  }
  try {
    await qv.fetchPipelines(true);
  } catch (err) {
    qv.notify(`Pipelines could not be listed again: ${err.message}`, 'error');
  }
}

async function restore(key) {
  const file = $(`import-file-${key}`).files[0];
  if (!file || view.busy) return;
  setBusy(`${RESTORES[key].label}: ${file.name}…`);
  try {
    const data = await upload(key, file);
    finish('ok', data.message || 'Restored.');
  } catch (err) {
    finish('error', err.message);
  }
}

// ------------------------------------------------------------------- setup

function setup() {
  buildSection();
  $('import-package-file').addEventListener('change', () => {
    view.validated = null;
    show($('import-report'), false);
    refreshButtons();
  });
  for (const key of Object.keys(RESTORES)) {
    $(`import-file-${key}`).addEventListener('change', refreshButtons);
    $(`import-restore-${key}`).addEventListener('click', () => {
      const file = $(`import-file-${key}`).files[0];
      if (file) ask(`${file.name}: ${RESTORES[key].confirm}`, () => restore(key));
    });
  }
  $('import-validate').addEventListener('click', validatePackage);
  $('import-run').addEventListener('click', () => {
    if (view.validated) {
      ask(`Import ${view.validated.name} into the hub? Each pipeline of the report is created with its agents and ` +
        'entities, and the package\'s SMTP, users and single sign-on settings are restored.', importPackage);
    }
  });
  $('import-confirm-yes').addEventListener('click', () => answer(true));
  $('import-confirm-no').addEventListener('click', () => answer(false));
}

setup();
qv.registerScreen('import', {
  enter() { refreshButtons(); },
  session(state) {
    // After a logout or a login elsewhere nothing of the last hub stays shown.
    if (!state || !state.tokenPresent) {
      view.validated = null;
      view.pending = null;
      show($('import-confirm'), false);
      show($('import-report'), false);
      show($('import-errors'), false);
      show($('import-message'), false);
    }
  },
});
