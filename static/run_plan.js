// The plan card of the Run screen: what a preview (or the plan of an
// only-changes run) found, entity by entity, with the plan as a JSON
// download. Filled once per run when the run answer says its plan is ready
// (GET /api/run/plan). ES module.

const qv = window.qvConsole;
const { $, el, show, api } = qv;

const STATUSES = ['new', 'changed', 'unchanged', 'only in the hub'];
const MAX_ROWS = 500;  // the download has every entity

let shownFor = null;

export function clearPlan() {
  shownFor = null;
  show($('run-plan'), false);
}

// Shows the plan of run `runId` once; later calls for the same run do nothing.
export async function showPlan(runId) {
  if (shownFor === runId) return;
  shownFor = runId;
  let plan;
  try {
    plan = await api('/api/run/plan', { noAuthRedirect: true });
  } catch {
    shownFor = null;   // asked again with the next answer
    return;
  }
  renderPlan(plan);
}

function renderPlan(plan) {
  const counts = plan.counts || {};
  $('run-plan-counts').replaceChildren(el('tbody', {}, STATUSES.filter((s) => s !== 'only in the hub' || counts[s])
    .map((s) => el('tr', { 'data-status': s }, el('th', { scope: 'row' }, s), el('td', {}, String(counts[s] || 0))))));
  const differing = (plan.entities || []).filter((e) => e.status !== 'unchanged');
  const rows = differing.slice(0, MAX_ROWS).map((e) => el('tr', { 'data-status': e.status },
    el('td', {}, e.name), el('td', {}, e.status), el('td', {}, (e.members || []).join(', '))));
  const table = $('run-plan-entities');
  table.replaceChildren(el('thead', {}, el('tr', {}, el('th', { scope: 'col' }, 'Entity'),
    el('th', { scope: 'col' }, 'Status'), el('th', { scope: 'col' }, 'Members that differ'))), el('tbody', {}, rows));
  show(table, rows.length > 0);
  const more = differing.length - rows.length;
  const others = [];
  if (more > 0) others.push(`${more} more in the download`);
  for (const [key, label] of [['tables', 'target tables'], ['groups', 'groups'], ['functions', 'functions']]) {
    const list = plan[key] || [];
    if (list.length) others.push(`${list.length} ${label} to create: ${list.slice(0, 10).join(', ')}${list.length > 10 ? ', …' : ''}`);
  }
  const jobs = (plan.schedules || []).filter((s) => !s.exists).length;
  if (jobs) others.push(`${jobs} schedules to create`);
  $('run-plan-others').textContent = others.join('. ');
  show($('run-plan'), true);
}
