// The operator console in headless Chromium against the real Automator and
// the sandbox hub: login (refused and accepted), pipelines with filter and
// agents, logout, and a run whose log the page follows to its result, with
// progress from the run's counters.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  demoUser, logViewMismatch, openConsole, readLogView, readSeed, repoRoot, waitFor, startStack,
} from './helpers.mjs';

const seed = readSeed();
const user = demoUser(seed);
const seedPipelines = (seed.pipelines || []).map((p) => ({
  id: String(p.pipelineId ?? p.id),
  name: p.name ?? null,
  description: p.description ?? null,
  agents: p.agents || [],
}));

const RUN_FIXTURE = path.join(repoRoot, 'tests', 'js', 'fixtures', 'run_sales.yaml');
const LONG_RUN_FIXTURE = path.join(repoRoot, 'tests', 'js', 'fixtures', 'run_reporting.yaml');
const RUN_PIPELINE = '7f3c1a20-crm-0001';

describe('operator console', () => {
  let stack;
  let hub;
  let automator;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    // A little latency makes a run last a few polls, so the page is seen
    // following it line by line rather than finding it finished.
    stack = await startStack({ hubArgs: ['--latency-ms', '40'], pageErrors });
    ({ hub, automator, browser, page } = stack);
  });

  after(async () => {
    if (stack) await stack.stop();
  });

  // The Automator's own answer, as the page's requests get it.
  async function apiGet(route) {
    const res = await automator.fetch(route);
    return { status: res.status, body: await res.json() };
  }

  // The run panel's view of the counters: the progress line and the result card.
  const COUNTER_KEYS = ['tablesFound', 'tablesProcessed', 'chunksSent', 'entitiesCreated', 'failed', 'groupsCreated',
    'schedulesCreated'];
  async function assertShowsCounters(counters) {
    const c = Object.fromEntries(COUNTER_KEYS.map((key) => [key, counters[key]]));
    for (const key of COUNTER_KEYS) assert.ok(Number.isInteger(c[key]), `${key} is a count: ${c[key]}`);
    await waitFor(async () => (await page.getAttribute('#run-progress', 'data-tables-found')) === String(c.tablesFound) &&
      (await page.getAttribute('#run-progress', 'data-failed')) === String(c.failed) &&
      (await page.isVisible('#run-result')), { what: 'counters shown' });
    const line = await page.textContent('#run-progress');
    assert.match(line, new RegExp(`(^| )${c.tablesProcessed} of ${c.tablesFound} tables? processed`));
    assert.match(line, new RegExp(`(^| )${c.chunksSent} chunks? sent`));
    assert.match(line, new RegExp(`(^| )${c.entitiesCreated} entit(y|ies) created`));
    assert.match(line, new RegExp(`(^| )${c.failed} failed`));
    const card = await page.$$eval('#run-result-counts tr[data-counter]',
      (rows) => rows.map((r) => [r.dataset.counter, Number(r.querySelector('td').textContent)]));
    assert.deepEqual(Object.fromEntries(card), c);
  }

  async function fillLogin(password) {
    await page.fill('#login-base-url', hub.url);
    await page.fill('#login-username', user.username);
    await page.fill('#login-password', password);
    // Plain HTTP sandbox: the form's TLS boxes must be off.
    await page.setChecked('#login-use-ssl', false);
    await page.setChecked('#login-skip-verify', false);
  }

  async function logIn() {
    await fillLogin(user.password);
    await page.press('#login-password', 'Enter');
    await page.waitForSelector('#app-shell', { state: 'visible' });
  }

  test('a refused login shows the answer\'s detail and keeps the form', async () => {
    await openConsole(page, automator);
    await page.waitForSelector('#login-form', { state: 'visible' });
    assert.equal(await page.isVisible('#app-shell'), false);

    // The page shows the version the server reports.
    const { body: version } = await apiGet('/api/version');
    await waitFor(async () => (await page.textContent('#app-version')) === version.version, { what: 'version in header' });

    // The server starts with certificate checks skipped; the form does not
    // suggest that: the box is ticked only by the operator's own choice.
    assert.equal((await apiGet('/api/state')).body.skipVerify, true);
    assert.equal(await page.isChecked('#login-skip-verify'), false);

    await fillLogin(`${user.password}-wrong`);
    await page.press('#login-password', 'Enter');
    await page.waitForSelector('#login-error', { state: 'visible' });
    const shown = (await page.textContent('#login-error')).trim();

    // The same refusal straight from the API: the page shows its detail as is.
    const res = await automator.fetch('/api/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ baseUrl: hub.url, username: user.username, password: `${user.password}-wrong` }),
    });
    assert.equal(res.status, 401);
    const refusal = await res.json();
    assert.equal(typeof refusal.detail, 'string');
    assert.equal(shown, refusal.detail.trim());
    assert.equal(await page.isVisible('#app-shell'), false);
    assert.equal((await apiGet('/api/state')).body.tokenPresent, false);
  });

  test('a missing field is reported by the form before anything is sent', async () => {
    await page.fill('#login-username', '');
    await page.press('#login-password', 'Enter');
    const text = await page.textContent('#login-error');
    assert.match(text, /Username/);
    assert.equal((await apiGet('/api/state')).body.tokenPresent, false);
  });

  test('login shows the hub, the pipelines, a filter and a pipeline\'s agents; logout returns to the form', async () => {
    await logIn();
    const state = (await apiGet('/api/state')).body;
    assert.equal(state.tokenPresent, true);
    assert.equal(await page.isVisible('#hub-badge'), true);
    assert.equal((await page.textContent('#hub-url')).trim(), state.baseUrl);

    // Every pipeline of the hub, in the hub's order.
    const { body: listed } = await apiGet('/api/pipelines');
    assert.ok(listed.pipelines.length >= 2, 'the sandbox seeds several pipelines');
    await page.waitForSelector('#pipelines-body tr[data-pipeline-id]');
    const rowIds = () => page.$$eval('#pipelines-body tr[data-pipeline-id]', (rows) => rows.map((r) => r.dataset.pipelineId));
    assert.deepEqual(await rowIds(), listed.pipelines.map((p) => p.id));
    assert.deepEqual(listed.pipelines.map((p) => p.id), seedPipelines.map((p) => p.id));

    // Filter by part of one pipeline's name, then by part of an id, then by nonsense.
    const target = listed.pipelines[listed.pipelines.length - 1];
    const needle = (target.name || target.id).slice(1, 6).toUpperCase();
    const matches = (p, n) => [p.name, p.id, p.description].some((v) => v && v.toLowerCase().includes(n.toLowerCase()));
    await page.fill('#pipeline-filter', needle);
    assert.deepEqual(await rowIds(), listed.pipelines.filter((p) => matches(p, needle)).map((p) => p.id));
    assert.ok((await rowIds()).includes(target.id));
    await page.fill('#pipeline-filter', target.id);
    assert.deepEqual(await rowIds(), listed.pipelines.filter((p) => matches(p, target.id)).map((p) => p.id));
    await page.fill('#pipeline-filter', 'no pipeline is called like this');
    assert.deepEqual(await rowIds(), []);
    assert.equal(await page.isVisible('#pipelines-empty'), true);
    await page.press('#pipeline-filter', 'Escape');
    assert.equal((await rowIds()).length, listed.pipelines.length);

    // A pipeline's agents: the tags and types the hub holds for it.
    const withAgents = seedPipelines.find((p) => p.agents.some((a) => a.agentType === 'SOURCE'));
    await page.click(`#pipelines-body tr[data-pipeline-id="${withAgents.id}"] .button-link`);
    await page.waitForSelector('#pipeline-dialog[open]');
    const source = withAgents.agents.find((a) => a.agentType === 'SOURCE');
    const targetAgent = withAgents.agents.find((a) => a.agentType === 'TARGET');
    await waitFor(async () => (await page.textContent('#agents-body')).includes(source.agentTag), { what: 'agent tags' });
    // Every agent: role, ID and type (the catalog's name with the tag).
    const cells = await page.$$eval('#agents-body tr', (rows) => rows.map((r) => [...r.children].map((c) => c.textContent.trim())));
    assert.deepEqual(cells.map((c) => c.slice(0, 2)),
      withAgents.agents.map((a) => [a.agentType === 'SOURCE' ? 'Source' : 'Target', a.agentId]));
    cells.forEach((c, i) => assert.ok(c[2].includes(`(${withAgents.agents[i].agentTag})`), c[2]));
    // Escape closes the dialog.
    await page.keyboard.press('Escape');
    await waitFor(async () => !(await page.$('#pipeline-dialog[open]')), { what: 'dialog closed' });

    // The menu leads to Import and Duplicate as well.
    const screens = await page.$$eval('#nav-list a[data-screen]', (links) => links.map((a) => a.dataset.screen));
    for (const name of ['import', 'duplicate']) assert.ok(screens.includes(name), name);

    await page.click('#logout-button');
    await page.waitForSelector('#login-form', { state: 'visible' });
    assert.equal(await page.isVisible('#hub-badge'), false);
    assert.equal((await apiGet('/api/state')).body.tokenPresent, false);
    // The hub URL stays for the next login.
    assert.equal(await page.inputValue('#login-base-url'), state.baseUrl);
  });

  test('a certificate goes from the pipeline view to the hub; refusals show their detail', async () => {
    await logIn();
    const pipeline = seedPipelines.find((p) => p.agents.length === 2);
    const agent = pipeline.agents.find((a) => a.agentType === 'TARGET');
    await fetch(`${hub.url}/__sandbox/requests`, { method: 'DELETE' });

    await page.click(`#pipelines-body tr[data-pipeline-id="${pipeline.id}"] .button-link`);
    await page.waitForSelector('#pipeline-dialog[open]');
    await page.click('#cert-panel summary');
    // The agent is picked from the pipeline's agents, the type from those offered.
    await waitFor(async () => (await page.$$('#cert-agent-id option[value]:not([value=""])')).length === pipeline.agents.length,
      { what: 'agents to pick from' });
    assert.deepEqual(await page.$$eval('#cert-agent-id option:not([value=""])', (os) => os.map((o) => o.value)),
      pipeline.agents.map((a) => a.agentId));
    const { body: offered } = await apiGet(`/api/pipeline/${pipeline.id}/agents`);
    assert.deepEqual(await page.$$eval('#cert-type option', (os) => os.map((o) => o.value)), offered.certificateTypes);
    await page.selectOption('#cert-agent-id', agent.agentId);
    await page.selectOption('#cert-type', 'truststore');
    const pem = '-----BEGIN CERTIFICATE-----\nMIIBsandbox\n-----END CERTIFICATE-----\n';
    await page.setInputFiles('#cert-file', { name: 'Hub-CA.PEM', mimeType: 'application/x-pem-file', buffer: Buffer.from(pem) });
    assert.match(await page.textContent('#cert-ext'), /"pem"/);
    await page.click('#cert-form button[type=submit]');
    await page.waitForSelector('#cert-result', { state: 'visible' });
    await waitFor(async () => /uploaded/i.test(await page.textContent('#cert-result')), { what: 'upload answer' });
    assert.equal((await page.textContent('#cert-result')).trim(), `Certificate uploaded successfully for agent ${agent.agentId}`);

    // What reached the hub: the file's bytes under the agent's certificate path.
    const journal = await (await fetch(`${hub.url}/__sandbox/requests`)).json();
    const put = journal.find((r) => r.method === 'PUT' && r.path.includes('/config/certificate/'));
    assert.ok(put, 'the hub received the certificate');
    assert.equal(put.path, `/pipelines/${pipeline.id}/agents/${agent.agentId}/config/certificate/truststore`);
    assert.equal(put.headers['certificate-ext'], 'pem');
    assert.equal(put.rawBody, pem);

    // An empty file is refused by the Automator; its detail is shown.
    await page.setInputFiles('#cert-file', { name: 'empty.crt', mimeType: 'application/octet-stream', buffer: Buffer.alloc(0) });
    await page.click('#cert-form button[type=submit]');
    await waitFor(async () => (await page.textContent('#cert-result')).includes('Certificate file is empty'), { what: 'empty refusal' });
    assert.match(await page.getAttribute('#cert-result', 'class'), /alert-error/);
    await page.keyboard.press('Escape');
    await waitFor(async () => !(await page.$('#pipeline-dialog[open]')), { what: 'dialog closed' });
  });

  test('About shows the version and a quiet note when the changelog service is unreachable', async () => {
    await page.click('#nav-list a[data-screen="about"]');
    await page.waitForSelector('#screen-about', { state: 'visible' });
    const { body: version } = await apiGet('/api/version');
    assert.equal((await page.textContent('#about-version')).trim(), version.version);
    await waitFor(async () => /No changelog available/.test(await page.textContent('#changelog')), { what: 'changelog note' });
    assert.match(await page.textContent('#changelog'), /Failed to reach changelog service/);
  });

  test('files dropped on the run screen are uploaded; refusals show why', async () => {
    await page.click('#nav-list a[data-screen="run"]');
    await page.waitForSelector('#screen-run', { state: 'visible' });
    const drop = (name, text) => page.evaluate(([fileName, content]) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([content], fileName, { type: 'application/octet-stream' }));
      const zone = document.getElementById('drop-zone');
      zone.dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, [name, text]);
    const status = () => page.textContent('#upload-status');

    await drop('notes.txt', 'hello');
    await waitFor(async () => /only YAML or ZIP files are supported/.test(await status()), { what: 'type refusal' });
    // Refused by the server: the answer's detail is shown with the file name.
    await drop('empty.yaml', '');
    await waitFor(async () => /empty\.yaml: Uploaded file is empty/.test(await status()), { what: 'empty refusal' });
    await drop('dropped.yml', fs.readFileSync(RUN_FIXTURE, 'utf8'));
    await waitFor(async () => /Ready: dropped\.yml/.test(await status()), { what: 'dropped upload' });
  });

  test('a run: upload, start, the log grows, tags and progress are shown, the result card holds the summary', async () => {
    await page.click('#nav-list a[data-screen="run"]');
    await page.waitForSelector('#screen-run', { state: 'visible' });
    await page.setInputFiles('#run-file', RUN_FIXTURE);
    await waitFor(async () => /Ready: run_sales\.yaml/.test(await page.textContent('#upload-status')), { what: 'upload' });
    await page.selectOption('#run-pipeline', RUN_PIPELINE);

    // A chunk size out of range: the server's validation list is shown as "field: message".
    await page.fill('#run-chunk-size', '600');
    await page.click('#run-start');
    await page.waitForSelector('#run-error', { state: 'visible' });
    const refused = await automator.fetch('/api/run', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ pipelineId: RUN_PIPELINE, yamlFileId: 'x', sourceSchema: '', targetSchema: '', chunkSize: 600 }),
    });
    assert.equal(refused.status, 422);
    const { detail } = await refused.json();
    assert.ok(Array.isArray(detail) && detail.length > 0);
    assert.equal((await page.textContent('#run-error')).trim(),
      detail.map((d) => `${d.loc.filter((p) => p !== 'body').join('.')}: ${d.msg}`).join('\n'));
    assert.equal((await apiGet('/api/run/current')).body.run, null, 'no run was started');

    await page.fill('#run-chunk-size', '1');

    // Hub reads at once out of range: refused the same way; a valid value travels with the run request.
    await page.fill('#run-hub-concurrency', '65');
    await page.click('#run-start');
    await waitFor(async () => /hubConcurrency: Input should be less than or equal to 64/.test(await page.textContent('#run-error')),
      { what: 'hub concurrency refusal' });
    assert.equal((await apiGet('/api/run/current')).body.run, null, 'no run was started');
    await page.fill('#run-hub-concurrency', '8');
    const sentRun = page.waitForRequest((r) => r.url().endsWith('/api/run') && r.method() === 'POST');

    // Record the number of log lines after every change of the log view.
    await page.evaluate(() => {
      window.__logCounts = [];
      new MutationObserver(() => window.__logCounts.push(document.querySelectorAll('#run-log .log-line').length))
        .observe(document.getElementById('run-log'), { childList: true });
    });
    await page.click('#run-start');
    assert.equal(JSON.parse((await sentRun).postData()).hubConcurrency, 8);
    await waitFor(async () => ['completed', 'failed'].includes((await page.textContent('#run-badge')).trim()),
      { timeoutMs: 60000, what: 'run end' });

    const snapshot = (await apiGet('/api/run/current?include_logs=true')).body;
    assert.equal((await page.textContent('#run-badge')).trim(), snapshot.status);
    assert.equal(snapshot.status, 'completed', snapshot.error || '');
    // Every line once, in order, and the view grew in several steps.
    await waitFor(async () => (await page.$$('#run-log .log-line')).length === snapshot.logCount, { what: 'all lines' });
    const counts = await page.evaluate(() => window.__logCounts.filter((n) => n > 0));
    assert.ok(new Set(counts).size >= 2, `log grew in steps: ${counts.join(',')}`);
    const plain = (s) => s.replace(/\x1b\[[0-9;]*m/g, '');
    const shown = await readLogView(page);
    assert.equal(logViewMismatch(shown, snapshot.logs.map(plain)), null);
    // The JSON dumps (node information, column lists) are folded to one line.
    assert.ok(shown.some((l) => l.folded), 'some detail is folded');

    // Tags are labels, never raw escape sequences.
    const logText = await page.textContent('#run-log');
    assert.ok(!logText.includes('\u001b') && !logText.includes('[42m') && !logText.includes('[49m'));
    const passLines = snapshot.logs.filter((l) => l.includes('\u001b[42mPASS\u001b[49m')).length;
    assert.ok(passLines > 0, 'the run logs its success marker');
    assert.equal((await page.$$('#run-log .tag-pass')).length, passLines);

    // Progress and result card: the run's counters as the API reports them.
    const counters = snapshot.progress;
    await assertShowsCounters(counters);
    // The counters agree with the sandbox's pipeline and the engine's summary:
    // the document takes every table of "sales" but the system ones and two
    // of "public"; every table the schemas hold is found and looked at.
    const crm = seed.pipelines.find((p) => String(p.pipelineId ?? p.id) === RUN_PIPELINE);
    const sourceDb = seed.databases[crm.agents.find((a) => a.agentType === 'SOURCE').database];
    const tablesOf = (name) => sourceDb.schemas.find((sch) => sch.name === name).tables.map((t) => t.name);
    const taken = tablesOf('sales').filter((t) => !t.startsWith('sys')).length + 2;
    assert.equal(counters.tablesFound, tablesOf('sales').length + tablesOf('public').length);
    assert.equal(counters.tablesProcessed, counters.tablesFound);
    const sum = (label) => snapshot.logs
      .map((l) => new RegExp(`^- ${label}: (\\d+)`).exec(plain(l).trim()))
      .filter(Boolean).reduce((acc, m) => acc + Number(m[1]), 0);
    assert.equal(counters.entitiesCreated, taken);
    assert.equal(counters.entitiesCreated,
      sum('Successfully created regular entities') + sum('Successfully created MultiTable entities'));
    assert.equal(counters.failed, 0);
    // Chunks of one entity each.
    assert.equal(counters.chunksSent, counters.entitiesCreated);

    // "Errors only" leaves the schema headers and the error lines.
    await page.check('#log-errors-only');
    const visible = await page.$$eval('#run-log .log-line', (ls) => ls.filter((l) => l.offsetParent !== null).map((l) => l.textContent));
    assert.deepEqual(visible, snapshot.logs.map(plain).filter((l) => /^\[Schema \d+\/\d+\]|^(ERROR|FATAL)\b|^Error\b|^Cannot create entity|^CRITICAL ERROR|^Failed to /.test(l.trim())));
    assert.ok(visible.length >= 2);
    await page.uncheck('#log-errors-only');

    // The log can be saved as plain text.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#log-save')]);
    assert.match(download.suggestedFilename(), /^run_\d{8}_\d{6}\.log$/);
    const saved = fs.readFileSync(await download.path(), 'utf8');
    assert.equal(saved, snapshot.logs.map(plain).join('\n') + '\n');
    assert.deepEqual(pageErrors, []);
  });

  test('a reload during a run attaches to it again', async () => {
    await page.setInputFiles('#run-file', LONG_RUN_FIXTURE);
    await waitFor(async () => /Ready: run_reporting\.yaml/.test(await page.textContent('#upload-status')), { what: 'upload' });
    await page.click('#run-start');
    await waitFor(async () => (await page.textContent('#run-badge')).trim() === 'running', { what: 'second run running' });
    await waitFor(async () => (await page.$$('#run-log .log-line')).length > 0, { what: 'first lines' });
    await page.evaluate(() => { location.hash = '#/pipelines'; });
    await page.reload();
    // The state answer says a run is going on: the page opens the run screen.
    await page.waitForSelector('#screen-run', { state: 'visible' });
    assert.match(page.url(), /#\/run$/);
    // The run options chosen before are still there.
    assert.equal(await page.inputValue('#run-chunk-size'), '1');
    assert.equal((await apiGet('/api/run/current')).body.status, 'running', 'the run was still going on at the reload');
    await waitFor(async () => ['completed', 'failed'].includes((await page.textContent('#run-badge')).trim()),
      { timeoutMs: 90000, what: 'run end after reload' });
    const snapshot = (await apiGet('/api/run/current?include_logs=true')).body;
    assert.equal(snapshot.status, 'completed', snapshot.error || '');
    await waitFor(async () => (await page.$$('#run-log .log-line')).length === snapshot.logCount, { what: 'whole log after reload' });
    assert.equal(logViewMismatch(await readLogView(page), snapshot.logs.map((s) => s.replace(/\x1b\[[0-9;]*m/g, ''))), null);
    // 40 whitelisted tables of the 300 generated ones.
    await assertShowsCounters(snapshot.progress);
    assert.equal(snapshot.progress.tablesFound, 300);
    assert.equal(snapshot.progress.entitiesCreated, 40);
    assert.deepEqual(pageErrors, []);
  });

  test('a failing run shows its error, the ERROR tags and a warning count', async () => {
    const empty = seedPipelines.find((p) => p.agents.length === 0);
    assert.ok(empty, 'the sandbox seeds a pipeline without agents');
    await page.selectOption('#run-pipeline', empty.id);
    // Said before the run: the pipeline cannot take it.
    await waitFor(async () => /has no agents/.test(await page.textContent('#run-pipeline-note')) &&
      page.isVisible('#run-pipeline-note'), { what: 'note on the pipeline without agents' });
    await page.click('#run-start');
    await waitFor(async () => (await page.textContent('#run-badge')).trim() === 'failed', { timeoutMs: 60000, what: 'failed run' });
    const snapshot = (await apiGet('/api/run/current?include_logs=true')).body;
    await waitFor(async () => (await page.$$('#run-log .log-line')).length === snapshot.logCount, { what: 'whole log' });
    assert.ok(snapshot.error);
    assert.equal((await page.textContent('#run-failure')).trim(), snapshot.error);
    const errorTagged = snapshot.logs.filter((l) => l.includes('\u001b[43mERROR\u001b[49m')).length;
    assert.ok(errorTagged > 0);
    assert.equal((await page.$$('#run-log .tag-error')).length, errorTagged);
    assert.equal((await page.$$('#run-log .line-error')).length, errorTagged);
    assert.match(await page.textContent('#run-result-warning'), new RegExp(`${errorTagged} error lines?`));
    await assertShowsCounters(snapshot.progress);
    assert.match(await page.getAttribute('#run-progress-bar', 'class'), /failed/);
    // Start is available again for the next run.
    assert.equal(await page.isEnabled('#run-start'), true);
    assert.deepEqual(pageErrors, []);
  });

  test('a run started by another client shows up on the run screen', async () => {
    await page.click('#nav-list a[data-screen="pipelines"]');
    await page.waitForSelector('#screen-pipelines', { state: 'visible' });
    const form = new FormData();
    form.append('file', new Blob([fs.readFileSync(RUN_FIXTURE)]), 'elsewhere.yaml');
    const uploaded = await (await automator.fetch('/api/upload', { method: 'POST', body: form })).json();
    const started = await automator.fetch('/api/run', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ pipelineId: RUN_PIPELINE, yamlFileId: uploaded.fileId, sourceSchema: '', targetSchema: '' }),
    });
    assert.equal(started.status, 200);
    const { body: current } = await apiGet('/api/run/current');
    await page.click('#nav-list a[data-screen="run"]');
    await waitFor(async () => (await page.getAttribute('#run-log', 'data-run-id')) === current.id, { what: 'the other client\'s run' });
    await waitFor(async () => (await apiGet('/api/run/current')).body.status !== 'running', { timeoutMs: 60000, what: 'run end' });
    const snapshot = (await apiGet('/api/run/current?include_logs=true')).body;
    assert.equal(snapshot.id, current.id);
    await waitFor(async () => (await page.textContent('#run-badge')).trim() === snapshot.status, { what: 'final status' });
    await waitFor(async () => (await page.$$('#run-log .log-line')).length === snapshot.logCount, { what: 'its whole log' });
    // Nothing of the previous (failed) run is left in the view.
    assert.equal((await page.$$('#run-log .tag-error')).length, 0);
    assert.equal(await page.isVisible('#run-failure'), false);
    await assertShowsCounters(snapshot.progress);
  });

  test('the progress shown is the run\'s counters, never read from its log', async () => {
    // The finished run, answered with counters of our own making: its log is
    // the same, so only the counters can change what the page shows.
    const real = (await apiGet('/api/run/current')).body;
    assert.equal(real.status, 'completed');
    const made = { tablesFound: 977, tablesProcessed: 613, chunksSent: 71, entitiesCreated: 505, failed: 3, groupsCreated: 4,
      schedulesCreated: 2 };
    assert.notDeepEqual(real.progress, made);
    const rewrite = async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      if (body && body.id) body.progress = made;
      await route.fulfill({ response, json: body });
    };
    await page.route('**/api/run/current?*', rewrite);
    try {
      await page.reload();
      await page.waitForSelector('#screen-run', { state: 'visible' });
      await waitFor(async () => (await page.$$('#run-log .log-line')).length === real.logCount, { what: 'the run\'s log' });
      await assertShowsCounters(made);
    } finally {
      await page.unroute('**/api/run/current?*', rewrite);
    }
    assert.deepEqual(pageErrors, []);
  });

  test('when the hub session ends elsewhere, the next guarded call returns to the login form', async () => {
    await page.click('#nav-list a[data-screen="pipelines"]');
    await page.waitForSelector('#screen-pipelines', { state: 'visible' });
    const res = await automator.fetch('/api/logout', { method: 'POST' });
    assert.equal(res.status, 200);
    await page.click('#pipelines-refresh');
    await page.waitForSelector('#login-form', { state: 'visible' });
    assert.match(await page.textContent('#notices'), /Log in again/);
    assert.deepEqual(pageErrors, []);
  });

  test('the skip link leads past the header', async () => {
    await openConsole(page, automator);
    await page.waitForSelector('#login-form', { state: 'visible' });
    // Hidden until focused, then on screen; Enter moves focus to the content.
    const box = () => page.$eval('.skip-link', (a) => a.getBoundingClientRect().bottom);
    assert.ok(await box() <= 0);
    await page.focus('.skip-link');
    assert.ok(await box() > 0);
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'main');
  });

  test('a stopped Automator is announced', async () => {
    await openConsole(page, automator);
    await page.waitForSelector('#login-form', { state: 'visible' });
    assert.equal(await page.isVisible('#offline-banner'), false);
    await automator.stop();
    await waitFor(() => page.isVisible('#offline-banner'), { timeoutMs: 20000, what: 'offline banner' });
  });
});
