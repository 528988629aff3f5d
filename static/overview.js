// Overview screen: the hub at a glance. Totals as cards, each pipeline with
// its agents and entity count, the scheduler's status, a small chart of
// entities per pipeline and the session's connection facts. The last overview
// kept by the Automator is shown first; "Refresh" asks the hub again. ES
// module, no build step; it registers itself with the console (app.js).

const qv = window.qvConsole;
const { el, show, showAlert, api } = qv;
const $ = (id) => document.getElementById(id);
const SVG = 'http://www.w3.org/2000/svg';

let refreshing = false;
let timer = null;

function buildSection() {
  const section = el('section', { id: 'screen-overview', class: 'screen', 'aria-labelledby': 'overview-title', hidden: true },
    el('div', { class: 'screen-head' },
      el('h1', { id: 'overview-title' }, 'Hub overview'),
      el('div', { class: 'head-actions' },
        el('span', { id: 'overview-busy', class: 'muted small', 'aria-live': 'polite' }),
        el('button', { id: 'overview-refresh', type: 'button', class: 'button' }, 'Refresh'))),
    el('div', { id: 'overview-progress', class: 'progress indeterminate', hidden: true }, el('div', { class: 'progress-fill' })),
    el('div', { id: 'overview-error', class: 'alert alert-error', role: 'alert', hidden: true }),
    el('p', { id: 'overview-empty', class: 'card empty', hidden: true }, 'No overview yet. Refresh to read the hub.'),
    el('div', { id: 'overview-body', hidden: true },
      el('div', { id: 'overview-cards', class: 'overview-cards' }),
      el('div', { class: 'overview-grid' },
        el('div', { class: 'card' },
          el('h2', {}, 'Scheduler'),
          el('p', { id: 'overview-scheduler' })),
        el('div', { class: 'card' },
          el('h2', {}, 'Session'),
          el('dl', { id: 'overview-environment', class: 'facts' }))),
      el('div', { class: 'card' },
        el('h2', { id: 'overview-chart-title' }, 'Entities per pipeline'),
        el('div', { id: 'overview-chart', class: 'overview-chart' })),
      el('div', { class: 'card card-flush' },
        el('table', { class: 'table', id: 'overview-table' },
          el('thead', {}, el('tr', {},
            el('th', { scope: 'col' }, 'Pipeline'), el('th', { scope: 'col' }, 'Agents'),
            el('th', { scope: 'col', class: 'num' }, 'Entities'))),
          el('tbody', { id: 'overview-pipelines' })),
        el('p', { id: 'overview-no-pipelines', class: 'empty', hidden: true }, 'The hub has no pipelines.'))));
  document.querySelector('.content').append(section);
}

const count = (v) => (Number.isFinite(v) ? v : 0);

function renderCards(totals) {
  const cards = [
    ['pipelines', 'Pipelines'],
    ['agents', 'Agents'],
    ['entities', 'Entities'],
    ['schedules', 'Enabled scheduler jobs'],
  ];
  $('overview-cards').replaceChildren(...cards.map(([key, label]) =>
    el('div', { class: 'card overview-card', 'data-total': key },
      el('span', { class: 'overview-number' }, String(count(totals && totals[key]))),
      el('span', { class: 'overview-label' }, label))));
}

function renderScheduler(horlo) {
  const box = $('overview-scheduler');
  const h = horlo || {};
  if (h.available) {
    box.replaceChildren(el('span', { class: 'status-badge status-completed' }, 'available'), ' ',
      `${count(h.enabledJobs)} of ${count(h.totalJobs)} jobs enabled`);
  } else {
    box.replaceChildren(el('span', { class: 'status-badge status-failed' }, 'unreachable'), ' ',
      'The scheduler did not answer; job counts are unknown.');
  }
}

function renderEnvironment(env) {
  const e = env || {};
  const onOff = (v) => (v === null || v === undefined ? '–' : v ? 'on' : 'off');
  $('overview-environment').replaceChildren(
    el('dt', {}, 'Hub'), el('dd', {}, e.baseUrl || '–'),
    el('dt', {}, 'SSL'), el('dd', {}, onOff(e.useSsl)),
    el('dt', {}, 'Skip verify'), el('dd', {}, onOff(e.skipVerify)),
    el('dt', {}, 'Schedules'), el('dd', {}, onOff(e.enableScheduling)),
    el('dt', {}, 'Create tables'), el('dd', {}, onOff(e.createTables)));
}

function agentChip(agent) {
  const a = agent || {};
  const status = a.status ? String(a.status) : 'unknown';
  return el('span', { class: `agent-chip agent-${String(a.type || '').toLowerCase()}`, title: `${a.type || '?'} agent, ${status}` },
    el('strong', {}, a.tag || '?'), ` ${a.type || '?'} · `,
    el('span', { class: `chip-status chip-${status.toLowerCase()}` }, status));
}

function renderPipelines(pipelines) {
  const list = Array.isArray(pipelines) ? pipelines : [];
  show($('overview-no-pipelines'), list.length === 0);
  $('overview-pipelines').replaceChildren(...list.map((p) => el('tr', { 'data-pipeline-id': p.id },
    el('td', {}, el('div', {}, p.name || p.id), el('div', { class: 'mono muted small' }, p.id)),
    el('td', {}, ...(p.agents || []).map(agentChip), (p.agents || []).length ? null : el('span', { class: 'muted' }, 'none')),
    el('td', { class: 'num' }, String(count(p.entityCount))))));
}

// Horizontal bars, one per pipeline, scaled to the largest count.
function renderChart(pipelines) {
  const list = Array.isArray(pipelines) ? pipelines : [];
  const box = $('overview-chart');
  if (!list.length) {
    box.replaceChildren(el('p', { class: 'muted' }, 'Nothing to chart.'));
    return;
  }
  const max = Math.max(1, ...list.map((p) => count(p.entityCount)));
  const row = 26, labelWidth = 220, barWidth = 420, width = labelWidth + barWidth + 60;
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', `0 0 ${width} ${row * list.length}`);
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-labelledby', 'overview-chart-title');
  svg.classList.add('bar-chart');
  list.forEach((p, i) => {
    const y = i * row;
    const n = count(p.entityCount);
    const g = document.createElementNS(SVG, 'g');
    g.setAttribute('data-pipeline-id', p.id);
    const label = document.createElementNS(SVG, 'text');
    label.setAttribute('x', labelWidth - 8);
    label.setAttribute('y', y + row / 2 + 4);
    label.setAttribute('text-anchor', 'end');
    const name = String(p.name || p.id);
    label.textContent = name.length > 30 ? `${name.slice(0, 29)}…` : name;
    const bar = document.createElementNS(SVG, 'rect');
    bar.setAttribute('x', labelWidth);
    bar.setAttribute('y', y + 5);
    bar.setAttribute('height', row - 10);
    bar.setAttribute('width', Math.max(n ? 2 : 0, Math.round((n / max) * barWidth)));
    bar.setAttribute('rx', 3);
    bar.classList.add('bar');
    const value = document.createElementNS(SVG, 'text');
    value.setAttribute('x', labelWidth + Math.round((n / max) * barWidth) + 6);
    value.setAttribute('y', y + row / 2 + 4);
    value.classList.add('bar-value');
    value.textContent = String(n);
    const title = document.createElementNS(SVG, 'title');
    title.textContent = `${name}: ${n} ${n === 1 ? 'entity' : 'entities'}`;
    g.append(title, label, bar, value);
    svg.append(g);
  });
  box.replaceChildren(svg);
}

function render(overview) {
  const has = overview && typeof overview === 'object';
  show($('overview-empty'), !has);
  show($('overview-body'), Boolean(has));
  if (!has) return;
  renderCards(overview.totals);
  renderScheduler(overview.services && overview.services.horlo);
  renderEnvironment(overview.environment);
  renderPipelines(overview.pipelines);
  renderChart(overview.pipelines);
}

async function refresh() {
  if (refreshing) return;
  refreshing = true;
  $('overview-refresh').disabled = true;
  show($('overview-progress'), true);
  show($('overview-error'), false);
  const started = Date.now();
  const tick = () => { $('overview-busy').textContent = `Reading the hub… ${Math.round((Date.now() - started) / 1000)} s`; };
  tick();
  timer = setInterval(tick, 1000);
  try {
    const overview = await api('/api/vantor/overview');
    const state = qv.state();
    if (state) state.vantorOverview = overview;
    render(overview);
    $('overview-busy').textContent = `Read at ${new Date().toLocaleTimeString()}`;
  } catch (err) {
    // The overview shown before stays, as the Automator keeps it.
    showAlert($('overview-error'), `The overview could not be refreshed: ${err.message}`);
    $('overview-busy').textContent = '';
  } finally {
    clearInterval(timer);
    show($('overview-progress'), false);
    $('overview-refresh').disabled = false;
    refreshing = false;
  }
}

async function enter(changed) {
  if (!changed) return;
  let state = qv.state();
  try { state = await qv.loadState(); } catch { /* show what is known */ }
  const cached = state && state.vantorOverview;
  render(cached);
  if (!cached) refresh();
}

buildSection();
$('overview-refresh').addEventListener('click', refresh);
qv.registerScreen('overview', { enter });
