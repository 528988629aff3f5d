// Assistant screen: which assistant clients (Claude desktop, Windsurf,
// Cursor) are found on this machine and whether the Quorvia tool server is
// configured in them, installing it, and the addresses of the tool server's
// HTTP transports. ES module, no build step; it registers itself with the
// console (app.js) before the console starts.

const qv = window.qvConsole;
const { el, showAlert, api, notify } = qv;

const CLIENT_NAMES = { claude: 'Claude desktop', windsurf: 'Windsurf', cursor: 'Cursor' };

const view = {
  section: null,
  body: null,
  result: null,
  installButton: null,
  status: null,
};

function showResult(text, kind) {
  showAlert(view.result, text, kind);
}

function badge(entry) {
  if (entry.installed) return el('span', { class: 'status-badge status-completed' }, 'installed');
  if (entry.detected) return el('span', { class: 'status-badge status-idle' }, 'found, not configured');
  return el('span', { class: 'status-badge status-idle' }, 'not found');
}

function renderStatus() {
  const rows = Object.entries(view.status || {}).map(([key, entry]) => {
    const id = `assistant-client-${key}`;
    // Clients found but not configured yet are ticked for the operator.
    const box = el('input', { type: 'checkbox', id, value: key, 'data-client': key,
      checked: Boolean(entry.detected && !entry.installed) });
    return el('tr', { 'data-client': key },
      el('td', {}, box),
      el('th', { scope: 'row' }, el('label', { for: id }, CLIENT_NAMES[key] || key)),
      el('td', { class: 'mono small' }, entry.configPath || ''),
      el('td', {}, badge(entry)));
  });
  view.body.replaceChildren(...rows);
  updateInstallButton();
}

function chosenClients() {
  return [...view.body.querySelectorAll('input[type=checkbox][data-client]')].filter((b) => b.checked)
    .map((b) => b.value);
}

function updateInstallButton() {
  view.installButton.disabled = chosenClients().length === 0;
}

async function loadStatus() {
  view.body.replaceChildren(el('tr', {}, el('td', { colspan: 4, class: 'muted' }, 'Loading…')));
  try {
    view.status = await api('/api/mcp/status', { noAuthRedirect: true });
    renderStatus();
  } catch (err) {
    view.body.replaceChildren();
    showResult(`Could not read the assistant clients' status: ${err.message}`, 'error');
  }
}

async function install() {
  const clients = chosenClients();
  if (!clients.length) return;
  view.installButton.disabled = true;
  showResult('', 'ok');
  try {
    const answer = await api('/api/mcp/install', { method: 'POST', json: { clients }, noAuthRedirect: true });
    const message = (answer && answer.message) || 'Configured.';
    showResult(message, message.includes(' Errors: ') ? 'warn' : 'ok');
  } catch (err) {
    showResult(err.message, 'error');
  }
  await loadStatus();
}

async function copy(text) {
  try {
    await navigator.clipboard.writeText(text);
    notify('Address copied');
  } catch {
    notify('Copying is not allowed here: select the address and copy it', 'error');
  }
}

function endpointRow(label, id, url) {
  const button = el('button', { type: 'button', class: 'button button-small', onclick: () => copy(url) }, 'Copy');
  return [el('dt', {}, label), el('dd', {}, el('code', { id }, url), ' ', button)];
}

function buildSection() {
  view.body = el('tbody', { id: 'assistant-clients-body' });
  view.result = el('div', { id: 'assistant-result', class: 'alert', role: 'status', hidden: true });
  view.installButton = el('button', { id: 'assistant-install', type: 'button', class: 'button button-primary' },
    'Install in the selected clients');
  view.installButton.addEventListener('click', install);
  view.body.addEventListener('change', updateInstallButton);
  const refresh = el('button', { id: 'assistant-refresh', type: 'button', class: 'button' }, 'Refresh');
  refresh.addEventListener('click', loadStatus);
  const origin = window.location.origin;

  view.section = el('section', { id: 'screen-assistant', class: 'screen', 'aria-labelledby': 'assistant-title',
    hidden: true },
  el('div', { class: 'screen-head' },
    el('h1', { id: 'assistant-title' }, 'Assistant clients'),
    el('div', { class: 'head-actions' }, refresh)),
  el('div', { class: 'card card-flush' },
    el('table', { class: 'table', id: 'assistant-clients' },
      el('thead', {}, el('tr', {},
        el('th', { scope: 'col' }, el('span', { class: 'visually-hidden' }, 'Select')),
        el('th', { scope: 'col' }, 'Client'),
        el('th', { scope: 'col' }, 'Configuration file'),
        el('th', { scope: 'col' }, 'Status'))),
      view.body)),
  view.result,
  el('div', { class: 'actions' }, view.installButton),
  el('div', { class: 'card' },
    el('h2', {}, 'How the clients reach the hub'),
    el('p', {}, 'An installed client starts ', el('code', {}, 'quorvia-mcp'),
      ' from this installation. It uses your login here (the Automator leaves a token file for it while you are ',
      'logged in), so stay logged in while an assistant works with the hub. It takes TLS settings from its own ',
      'environment. Restart a client after installing.'),
    el('p', { class: 'muted' }, 'Clients that connect over HTTP can use these addresses while the Automator runs:'),
    el('dl', { class: 'facts' },
      endpointRow('Streamable HTTP', 'assistant-url-streamable', `${origin}/mcp`),
      endpointRow('SSE (older clients)', 'assistant-url-sse', `${origin}/mcp/sse`)),
    el('p', { class: 'muted', id: 'assistant-http-token' }, 'They send this launch\'s access token as ',
      el('code', {}, 'Authorization: Bearer <token>'), '; the token is in the file ',
      el('code', {}, '.quorvia_access_token'), ' of this installation while the Automator runs.')));
  const content = document.querySelector('.content');
  const about = document.getElementById('screen-about');
  if (content) content.insertBefore(view.section, about && about.parentNode === content ? about : null);
}

function enter(changed) {
  if (!view.section) return;
  if (changed || !view.status) loadStatus();
}

buildSection();
qv.registerScreen('assistant', { enter });
