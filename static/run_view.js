// The current run on the Run screen: status, elapsed time, Stop, progress
// from the run's counters, the result card, and the log fetched in pages
// (GET /api/run/current?since=N) after the lines already shown. The panel is
// drawn from the state answer at once; the log follows. ES module.

import { logLineElement } from './log_view.js';
import { clearPlan, showPlan } from './run_plan.js';

const qv = window.qvConsole;
const { $, el, show, showAlert, api, notify } = qv;

// ---- progress: the counters the run keeps, as the API reports them.

const COUNTERS = [
  { key: 'tablesFound', label: 'Tables found' },
  { key: 'tablesProcessed', label: 'Tables processed' },
  { key: 'chunksSent', label: 'Chunks sent' },
  { key: 'entitiesCreated', label: 'Entities created', good: true },
  { key: 'failed', label: 'Failed', bad: true },
  { key: 'groupsCreated', label: 'Groups created', good: true },
  { key: 'schedulesCreated', label: 'Schedules created', good: true },
];

// Whole, non-negative counters; anything else reads as 0.
function readCounters(progress) {
  const counters = {};
  for (const { key } of COUNTERS) {
    const value = progress && typeof progress === 'object' ? progress[key] : 0;
    counters[key] = Number.isInteger(value) && value >= 0 ? value : 0;
  }
  return counters;
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

function progressText(p) {
  return [
    `${p.tablesProcessed} of ${plural(p.tablesFound, 'table', 'tables')} processed`,
    `${plural(p.chunksSent, 'chunk', 'chunks')} sent`,
    `${plural(p.entitiesCreated, 'entity', 'entities')} created`,
    `${p.failed} failed`,
  ].join(' · ');
}

// 75 -> "1:15", 3725 -> "1:02:05".
export function clockText(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const pad = (n) => String(n).padStart(2, '0');
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h ? `${h}:${pad(m)}:${pad(s % 60)}` : `${m}:${pad(s % 60)}`;
}

const listeners = [];

// The panel's run: what is shown and where the log stands.
export const panel = {
  id: null,
  count: 0,                // log lines shown
  status: null,
  lines: [],
  errorLines: 0,
  counters: readCounters(null),
  elapsed: null,           // {seconds, at}: the server's figure and when it came
  stopRequested: false,

  // fn(status, previous) after every change of the status.
  onStatus(fn) { listeners.push(fn); },

  reset(id) {
    this.id = id;
    this.count = 0;
    this.lines = [];
    this.errorLines = 0;
    this.counters = readCounters(null);
    this.elapsed = null;
    this.stopRequested = false;
    $('run-log').replaceChildren();
    $('run-log').dataset.runId = id || '';
    show($('run-result'), false);
    show($('run-failure'), false);
    clearPlan();
    this.renderProgress();
  },

  append(lines) {
    if (!lines.length) return;
    const log = $('run-log');
    const follow = $('log-follow').checked;
    const frag = document.createDocumentFragment();
    for (const raw of lines) {
      const text = String(raw);
      this.lines.push(text);
      const { node, kind } = logLineElement(text);
      if (kind === 'error') this.errorLines += 1;
      frag.append(node);
    }
    log.append(frag);
    if (follow) log.scrollTop = log.scrollHeight;
    // The result card counts the error lines: lines of a finished run that
    // come after its status change the count.
    this.renderResult();
  },

  // Everything of a run answer but its log lines.
  showRun(run) {
    if (this.id !== run.id) this.reset(run.id);
    $('run-log').dataset.runId = run.id;
    this.counters = readCounters(run.progress);
    if (typeof run.elapsedSeconds === 'number') this.elapsed = { seconds: run.elapsedSeconds, at: performance.now() };
    this.stopRequested = Boolean(run.stopRequested);
    this.setStatus(run.status, run.error);
    if (run.planReady) showPlan(run.id);
  },

  setStatus(status, error) {
    const previous = this.status;
    this.status = status;
    const badge = $('run-badge');
    badge.className = `status-badge status-${status || 'idle'}`;
    badge.textContent = status || 'no run';
    $('run-start').disabled = status === 'running';
    $('run-preview').disabled = status === 'running';
    const failure = $('run-failure');
    if (error) showAlert(failure, error); else show(failure, false);
    this.renderClock();
    this.renderProgress();
    if (previous !== status) for (const fn of listeners) fn(status, previous);
  },

  renderClock() {
    const running = this.status === 'running';
    const elapsed = $('run-elapsed');
    if (!this.elapsed || !this.status) {
      show(elapsed, false);
    } else {
      const seconds = this.elapsed.seconds + (running ? (performance.now() - this.elapsed.at) / 1000 : 0);
      elapsed.textContent = `${running ? 'Elapsed' : 'Took'} ${clockText(seconds)}`;
      elapsed.dataset.seconds = String(Math.floor(seconds));
      show(elapsed, true);
    }
    const stop = $('run-stop');
    show(stop, running);
    stop.disabled = this.stopRequested;
    stop.textContent = this.stopRequested ? 'Stopping…' : 'Stop';
  },

  renderProgress() {
    const p = this.counters;
    const progress = $('run-progress');
    progress.textContent = this.status ? progressText(p) : 'No run has been started since the Automator started.';
    for (const { key } of COUNTERS) progress.dataset[key] = String(p[key]);

    const bar = $('run-progress-bar');
    const running = this.status === 'running';
    show(bar, running || this.status === 'completed' || this.status === 'failed');
    // Looking at the tables is most of a run; the hub's writes follow.
    let fraction = p.tablesFound ? Math.min(1, p.tablesProcessed / p.tablesFound) * 0.9 : null;
    if (!running) fraction = 1;
    bar.classList.toggle('indeterminate', running && fraction === null);
    bar.classList.toggle('failed', this.status === 'failed');
    bar.firstElementChild.style.width = fraction === null ? '' : `${Math.round(fraction * 100)}%`;
    this.renderResult();
  },

  renderResult() {
    const finished = this.status === 'completed' || this.status === 'failed';
    if (!finished) { show($('run-result'), false); return; }
    const p = this.counters;
    const rows = COUNTERS.map(({ key, label, good, bad }) => {
      const value = p[key];
      const cls = value && good ? 'count-good' : value && bad ? 'count-bad' : '';
      return el('tr', { 'data-counter': key }, el('th', { scope: 'row' }, label), el('td', { class: cls }, String(value)));
    });
    $('run-result-counts').replaceChildren(el('tbody', {}, rows));
    const warn = $('run-result-warning');
    const n = this.errorLines;
    if (n) showAlert(warn, `${plural(n, 'error line', 'error lines')} in the log; use "Errors only" to see them.`, 'warn');
    else show(warn, false);
    show($('run-result'), true);
  },
};

// The clock moves every second while a run is running.
setInterval(() => { if (panel.status === 'running') panel.renderClock(); }, 1000);

// ---- following the run

let pollTimer = null;
let polling = false;
// Raised whenever what is shown is reset (a run started here): an answer
// to a request sent before that is dropped and asked again.
let generation = 0;

export function following() { return Boolean(pollTimer || polling); }

// Starts (or restarts at once) the loop that follows the current run.
export function follow() {
  generation += 1;
  if (pollTimer) { clearTimeout(pollTimer); pollTimer = null; }
  if (!polling) poll();
}

async function poll() {
  pollTimer = null;
  polling = true;
  const asked = generation;
  let next = null;
  try {
    const since = panel.count;
    const data = await api(`/api/run/current?since=${since}`, { noAuthRedirect: true });
    next = asked !== generation ? 0 : apply(data, since);
  } catch {
    next = 3000;
  } finally {
    polling = false;
  }
  if (next !== null) pollTimer = setTimeout(poll, next);
}

// Applies one answer; the delay before the next question, or null to stop.
function apply(data, since) {
  const run = data && data.id ? data : null;
  if (!run) {
    if (panel.status === 'running' && panel.id === null) return 1000;  // started here, not registered yet
    panel.reset(null);
    panel.setStatus(null, null);
    return null;
  }
  if (run.id !== panel.id && panel.count > 0) {
    // Another run replaced the one shown: start over from its first line.
    panel.reset(run.id);
    return 0;
  }
  panel.showRun(run);
  const lines = Array.isArray(run.logs) ? run.logs : [];
  const start = Number.isInteger(run.logStart) ? run.logStart : since;
  if (start !== panel.count) {
    // Not the page asked for (the log shrank: another run): start over.
    panel.reset(run.id);
    return 0;
  }
  panel.append(lines);
  panel.count = start + lines.length;
  const total = Number.isInteger(run.logCount) ? run.logCount : panel.count;
  if (panel.count < total) return 0;     // more pages wait
  return run.status === 'running' ? 1000 : null;
}

// Asks the running run to stop after the table in hand.
export async function requestStop() {
  const button = $('run-stop');
  button.disabled = true;
  try {
    const answer = await api('/api/run/stop', { method: 'POST' });
    if (answer && answer.success) {
      panel.stopRequested = true;
      notify('Stop requested: the run ends after the table in hand.', 'ok');
    } else {
      notify((answer && answer.message) || 'No run is running.', 'info');
    }
  } catch (err) {
    notify(`The run could not be stopped: ${err.message}`, 'error');
  }
  panel.renderClock();
  follow();
}
