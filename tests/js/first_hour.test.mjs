// The console as a newcomer meets it, in headless Chromium at 1280 and at
// 420 pixels against the real Automator and sandbox hub: `make run`'s
// pre-filled first login, login failures in plain words, documents checked
// on upload, the pipeline the document names, a reload during a slow run,
// Stop in the middle of a run, the agents dialog, and narrow screens.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import {
  binDir, demoUser, freePort, launchBrowser, logViewMismatch, readLogView, readSeed, repoRoot, scrollsSideways,
  openConsole, startAutomator, startSandboxHub, tempDir, waitFor,
} from './helpers.mjs';

const seed = readSeed();
const user = demoUser(seed);
const CRM = '7f3c1a20-crm-0001';
const HR = '7f3c1a20-hr-0004';
const EMPTY = '7f3c1a20-new-0008';
const BENCH = '7f3c1a20-bench-0009';
const LONG_RUN_FIXTURE = path.join(repoRoot, 'tests', 'js', 'fixtures', 'run_reporting_long.yaml');
const MISSPELT = 'public:\n  target: ANALYTICS\n  tables:\n    whiteList:\n      - customers\n      - orders\n';
const plain = (s) => s.replace(/\x1b\[[0-9;]*m/g, '');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// `scripts/run.sh` as `make run` starts it; resolves with what it printed.
async function startRunScript(workdir) {
  const child = spawn('bash', [path.join(repoRoot, 'scripts', 'run.sh'), path.dirname(binDir), '--no-open-browser'], {
    env: { ...process.env, QUORVIA_AUTOMATOR_WORKDIR: workdir }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const printed = await waitFor(() => {
    const ui = /Interface:\s+(http:\/\/\S+)/.exec(output);
    const hub = /Hub URL:\s+(http:\/\/\S+)/.exec(output);
    const login = /User:\s+(\S+)\s+Password:\s+(\S+)/.exec(output);
    return ui && hub && login ? { ui: ui[1], hub: hub[1], username: login[1], password: login[2] } : null;
  }, { timeoutMs: 30000, what: `run.sh to print its addresses:\n${output}` });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return { ...printed, stop: async () => { child.kill('SIGTERM'); await exited; } };
}

// A TLS server with a fresh self-signed certificate, standing for a hub
// that speaks only TLS.
async function startTlsServer(dir) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    res.writeHead(401).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// What `quorvia-config check` prints for a document of this name.
function commandFindings(dir, name, text) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, text);
  let out = '';
  try { out = execFileSync(path.join(binDir, 'quorvia-config'), ['check', file], { encoding: 'utf8' }); } catch (e) { out = e.stdout; }
  return out.trim().split('\n').filter(Boolean).map((line) => line.replace(`${file}:`, `${name}:`).replace(/: (error|warning): /, ' $1: '));
}

for (const width of [1280, 420]) {
  describe(`the console at ${width} px`, () => {
    let hub;
    let automator;
    let browser;
    let page;
    let tls;
    let scratch;
    const pageErrors = [];

    before(async () => {
      hub = await startSandboxHub(['--latency-ms', '15']);
      // Started as `make run` starts it: pointed at its sandbox.
      automator = await startAutomator({ VANTOR_URL: hub.url, SSL_ENABLED: 'false' });
      scratch = tempDir('qv-first-hour-');
      tls = await startTlsServer(scratch);
      browser = await launchBrowser();
      page = browser.pages()[0] || await browser.newPage();
      await page.setViewportSize({ width, height: 860 });
      page.on('pageerror', (err) => pageErrors.push(err.message));
    });

    after(async () => {
      if (browser) await browser.close();
      if (automator) await automator.stop();
      if (hub) await hub.stop();
      if (tls) await tls.close();
      for (const dir of [automator && automator.workdir, browser && browser.profileDir, scratch]) {
        if (dir) fs.rmSync(dir, { recursive: true, force: true });
      }
    });

    async function apiGet(route) {
      const res = await automator.fetch(route);
      return { status: res.status, body: await res.json() };
    }
    async function apiPost(route, json) {
      const res = await automator.fetch(route, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(json ?? {}),
      });
      return { status: res.status, body: await res.json() };
    }
    async function apiUpload(name, text) {
      const form = new FormData();
      form.append('file', new Blob([text]), name);
      return (await automator.fetch('/api/upload', { method: 'POST', body: form })).json();
    }
    const journal = async () => (await fetch(`${hub.url}/__sandbox/requests`)).json();
    const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
    async function uploadText(name, text) {
      await page.setInputFiles('#run-file', { name, mimeType: 'application/x-yaml', buffer: Buffer.from(text) });
    }
    async function gotoScreen(name) {
      if (await page.isVisible('#nav-toggle')) {
        if ((await page.getAttribute('#nav-toggle', 'aria-expanded')) !== 'true') await page.click('#nav-toggle');
      }
      await page.click(`#nav-list a[data-screen="${name}"]`);
      await page.waitForSelector(`#screen-${name}`, { state: 'visible' });
    }
    async function runEnd(limit = 120000) {
      return waitFor(async () => {
        const { body } = await apiGet('/api/run/current');
        return body.status && body.status !== 'running' ? body : null;
      }, { timeoutMs: limit, what: 'run end' });
    }

    test('make run opens the console pre-filled for its sandbox, and the first login works', async () => {
      const workdir = tempDir('qv-run-sh-');
      const run = await startRunScript(workdir);
      try {
        await page.goto(run.ui);
        await page.waitForSelector('#login-form', { state: 'visible' });
        assert.equal(await page.inputValue('#login-base-url'), run.hub);
        assert.equal(await page.isChecked('#login-use-ssl'), false, 'TLS off for the plain-HTTP sandbox');
        assert.equal(await page.isChecked('#login-skip-verify'), false);
        // The cursor waits in the first empty field.
        assert.equal(await focused(), 'login-username');
        await page.fill('#login-username', run.username);
        await page.fill('#login-password', run.password);
        await page.press('#login-password', 'Enter');
        await page.waitForSelector('#app-shell', { state: 'visible' });
        assert.equal(await page.isVisible('#login-error'), false);
        assert.equal(await scrollsSideways(page), false);
      } finally {
        await run.stop();
        fs.rmSync(workdir, { recursive: true, force: true });
      }
    });

    test('a typed http:// or https:// decides TLS unless the box is changed after typing', async () => {
      await openConsole(page, automator);
      await page.waitForSelector('#login-form', { state: 'visible' });
      assert.equal(await page.inputValue('#login-base-url'), hub.url);
      assert.equal(await page.isChecked('#login-use-ssl'), false);
      await page.fill('#login-base-url', 'https://hub.example.com:1717');
      assert.equal(await page.isChecked('#login-use-ssl'), true);
      await page.fill('#login-base-url', 'http://hub.example.com:1717');
      assert.equal(await page.isChecked('#login-use-ssl'), false);
      await page.check('#login-use-ssl');  // the operator's own choice after typing stays
      // What is sent is what is shown.
      let sent = null;
      await page.route('**/api/login', async (route) => {
        sent = JSON.parse(route.request().postData());
        await route.fulfill({ status: 401, json: { detail: 'refused here', reason: 'credentials', field: 'password' } });
      });
      await page.fill('#login-username', user.username);
      await page.fill('#login-password', 'x');
      await page.press('#login-password', 'Enter');
      await waitFor(() => sent, { what: 'login sent' });
      await page.unroute('**/api/login');
      assert.equal(sent.useSsl, true);
      assert.equal(sent.baseUrl, 'http://hub.example.com:1717');
      // A plain host without scheme leaves the box alone.
      await page.fill('#login-base-url', 'hub.example.com');
      assert.equal(await page.isChecked('#login-use-ssl'), true);
    });

    test('login failures say what to do next and put the cursor on the field at fault', async () => {
      const closed = `127.0.0.1:${await freePort()}`;
      const hostPort = hub.url.replace('http://', '');
      const cases = [
        { url: hub.url, ssl: false, password: `${user.password}-wrong`, text: 'Wrong user name or password.', field: 'login-password' },
        { url: `http://${closed}`, ssl: false, password: user.password,
          text: `Nothing answers at ${closed}: check the address and that the hub runs.`, field: 'login-base-url' },
        // The plain-HTTP address pasted with "Use SSL" ticked after typing.
        { url: hub.url, ssl: true, password: user.password,
          text: 'The hub answered without TLS: untick Use SSL (or use an http:// address).', field: 'login-use-ssl' },
        { url: tls.url, ssl: false, password: user.password,
          text: `The hub at ${tls.url} expects TLS: tick Use SSL (or use an https:// address).`, field: 'login-use-ssl' },
      ];
      for (const c of cases) {
        await openConsole(page, automator);
        await page.waitForSelector('#login-form', { state: 'visible' });
        await page.fill('#login-base-url', c.url);
        await page.setChecked('#login-use-ssl', c.ssl);
        await page.fill('#login-username', user.username);
        await page.fill('#login-password', c.password);
        await page.click('#login-submit');
        await waitFor(async () => (await page.textContent('#login-error')).trim() === c.text,
          { timeoutMs: 20000, what: `"${c.text}" (shown: ${await page.textContent('#login-error')})` });
        assert.equal(await focused(), c.field, c.text);
        const shown = await page.textContent('#login-error');
        assert.doesNotMatch(shown, /OpenSSL|Client Error|for url|Couldn't connect/);
        assert.equal((await apiGet('/api/state')).body.tokenPresent, false);
      }
      assert.ok(hostPort.length > 0);
    });

    test('a misspelt document is caught on upload; Start waits for "Run anyway"; nothing shows a workspace path', async () => {
      await openConsole(page, automator);
      await page.waitForSelector('#login-form', { state: 'visible' });
      await page.fill('#login-base-url', hub.url);
      await page.fill('#login-username', user.username);
      await page.fill('#login-password', user.password);
      await page.press('#login-password', 'Enter');
      await page.waitForSelector('#app-shell', { state: 'visible' });
      await gotoScreen('run');
      await page.selectOption('#run-pipeline', CRM);

      const cases = [
        { name: 'crm misspelt.yaml', text: MISSPELT, message: /unknown key 'whiteList' in tables; did you mean 'whitelist'\?/ },
        { name: 'notes.yml', text: 'Meeting notes: [draft\n  - {{ nothing here\n', message: /did not find expected|expected/ },
      ];
      for (const c of cases) {
        await uploadText(c.name, c.text);
        await waitFor(async () => (await page.textContent('#upload-status')).includes(`${c.name}: the check found 1 error`),
          { what: `check of ${c.name}` });
        // The same findings as the command, named by the file's own name.
        const expected = commandFindings(scratch, c.name, c.text);
        const shown = await page.$$eval('#upload-findings li', (ls) => ls.map((l) => l.textContent.trim()));
        assert.deepEqual(shown, expected);
        assert.match(shown[0], c.message);
        assert.match(shown[0], new RegExp(`^${c.name.replace('.', '\\.')}:\\d+:\\d+ error: `));
        assert.equal(await page.isVisible('#run-anyway-label'), true);
        // Start is blocked; no run is registered.
        const before = (await apiGet('/api/run/current')).body;
        await page.click('#run-start');
        await waitFor(async () => /Run anyway/.test(await page.textContent('#run-error')), { what: 'blocked start' });
        assert.deepEqual((await apiGet('/api/run/current')).body.id, before.id);
        const text = await page.textContent('body');
        assert.ok(!text.includes(automator.workdir) && !/upload_[0-9a-f]{8}/.test(text), 'no workspace path');
        assert.equal(await scrollsSideways(page), false);
      }

      // The misspelt one runs when the operator insists; its log names no path either.
      await uploadText('crm misspelt.yaml', MISSPELT);
      await waitFor(async () => page.isVisible('#run-anyway-label'), { what: 'run anyway offered' });
      await page.check('#run-anyway');
      await page.selectOption('#run-create-tables', 'false');
      await page.click('#run-start');
      await waitFor(async () => (await page.textContent('#run-badge')).trim() === 'running' ||
        (await apiGet('/api/run/current')).body.status, { what: 'run started' });
      const run = await runEnd();
      const { body: whole } = await apiGet('/api/run/current?include_logs=true');
      assert.equal(whole.id, run.id);
      for (const line of whole.logs) assert.ok(!line.includes(automator.workdir), line);
      await waitFor(async () => (await page.textContent('#run-badge')).trim() === run.status, { what: 'end shown' });
      assert.deepEqual(pageErrors, []);
    });

    test('the form picks the pipeline the document names and says when a pipeline cannot take the run', async () => {
      await gotoScreen('run');
      await page.selectOption('#run-pipeline', HR);
      await uploadText('named.yaml', `exportMetadata:\n  pipelineId: ${CRM}\npublic:\n  target: ANALYTICS\n`);
      await waitFor(async () => (await page.inputValue('#run-pipeline')) === CRM, { what: 'document\'s pipeline chosen' });
      assert.match(await page.textContent('#run-pipeline-hint'), /document names it/);
      await waitFor(async () => !(await page.isVisible('#run-pipeline-note')), { what: 'no note for a good pipeline' });

      await uploadText('elsewhere.yaml', 'exportMetadata:\n  pipelineId: p-not-here\npublic:\n  target: ANALYTICS\n');
      await waitFor(async () => /p-not-here, which this hub does not have/.test(await page.textContent('#run-pipeline-hint')),
        { what: 'unknown pipeline named' });

      const notes = [
        { id: EMPTY, text: /has no agents: a run needs its source and its target agent/ },
        { id: HR, text: /maintenance mode/ },
      ];
      for (const n of notes) {
        await page.selectOption('#run-pipeline', n.id);
        await waitFor(async () => (await page.isVisible('#run-pipeline-note')) && n.text.test(await page.textContent('#run-pipeline-note')),
          { what: `note for ${n.id}` });
      }
      await page.selectOption('#run-pipeline', CRM);
      await waitFor(async () => !(await page.isVisible('#run-pipeline-note')), { what: 'note gone' });
      assert.equal(await scrollsSideways(page), false);
    });

    test('a reload during a slow run shows it running at once, with its clock; the log follows in pages and folds', async () => {
      await gotoScreen('run');
      await page.selectOption('#run-pipeline', CRM);
      await page.setInputFiles('#run-file', LONG_RUN_FIXTURE);
      await waitFor(async () => /Ready: run_reporting_long\.yaml/.test(await page.textContent('#upload-status')), { what: 'upload' });
      await page.fill('#run-chunk-size', '1');
      await page.selectOption('#run-create-tables', 'true');
      await page.click('#run-start');
      await waitFor(async () => (await page.textContent('#run-badge')).trim() === 'running', { what: 'running' });
      // The notice of the start clears itself.
      await waitFor(async () => /Entity creation started/.test(await page.textContent('#notices')), { what: 'notice' });
      await waitFor(async () => !/Entity creation started/.test(await page.textContent('#notices')),
        { timeoutMs: 9000, what: 'notice gone by itself' });
      await waitFor(async () => (await page.$$('#run-log .log-line')).length > 3, { what: 'first lines' });

      const { body: state } = await apiGet('/api/state');
      assert.equal(state.run.status, 'running');
      assert.equal(state.run.logs, null, 'the state answer carries no log');
      assert.ok(state.run.logCount > 0);

      // The log is held back for a while after the reload: the page must
      // show the run without it.
      let release;
      const held = new Promise((r) => { release = r; });
      // Unrouting hands requests still held on to the network itself, so a
      // held request may already be answered when its hold ends.
      const hold = async (route) => { await held; await route.continue().catch(() => {}); };
      await page.route('**/api/run/current?*', hold);
      const reloaded = Date.now();
      await page.reload();
      await page.waitForSelector('#screen-run', { state: 'visible' });
      await waitFor(async () => (await page.textContent('#run-badge')).trim() === 'running', { what: 'running after reload' });
      assert.ok(Date.now() - reloaded < 5000, `drawn after ${Date.now() - reloaded} ms`);
      assert.equal((await page.$$('#run-log .log-line')).length, 0, 'no log yet');
      assert.equal(await page.isVisible('#run-elapsed'), true);
      assert.equal(await page.isVisible('#run-stop'), true);
      assert.match(await page.textContent('#run-progress'), /of \d+ tables? processed/);
      const first = Number(await page.getAttribute('#run-elapsed', 'data-seconds'));
      await sleep(2100);
      assert.ok(Number(await page.getAttribute('#run-elapsed', 'data-seconds')) >= first + 1, 'the clock moves');
      release();
      await page.unroute('**/api/run/current?*', hold);

      const run = await runEnd();
      assert.equal(run.status, 'completed', run.error || '');
      await waitFor(async () => (await page.$$('#run-log .log-line')).length === run.logCount, { what: 'whole log' });
      assert.match(await page.textContent('#run-elapsed'), /^Took \d+:\d\d/);
      assert.equal(await page.isVisible('#run-stop'), false);

      // JSON detail is one line until clicked.
      const fold = await page.$('#run-log .log-line.folded .log-fold');
      assert.ok(fold, 'a folded line');
      const line = await fold.evaluateHandle((b) => b.closest('.log-line'));
      const lineHeight = await line.evaluate((l) => parseFloat(getComputedStyle(l).lineHeight));
      assert.ok(await line.evaluate((l) => l.getBoundingClientRect().height) < 2.5 * lineHeight, 'folded to one line');
      await fold.click();
      assert.equal(await line.evaluate((l) => !l.querySelector('.log-detail').hidden), true);
      assert.ok(await line.evaluate((l) => l.getBoundingClientRect().height) > 2.5 * lineHeight, 'expanded');
      const { body: whole } = await apiGet('/api/run/current?include_logs=true');
      assert.equal(logViewMismatch(await readLogView(page), whole.logs.map(plain)), null);
      assert.equal(await scrollsSideways(page), false);
      assert.deepEqual(pageErrors, []);
    });

    test('"already in progress" clears when that run ends; Stop ends a run after the table in hand', async () => {
      await gotoScreen('run');
      // A run started elsewhere while the page looks idle: the page's own
      // questions about the current run are held until Start was clicked, so
      // a heartbeat cannot show the run (and disable Start) before the click.
      let release;
      const held = new Promise((r) => { release = r; });
      const hold = async (route) => { await held; await route.continue().catch(() => {}); };
      await page.route('**/api/run/current*', hold);
      const upload = await apiUpload('bench.yaml', 'bench:\n  target: BENCH\n');
      const started = await apiPost('/api/run', {
        pipelineId: BENCH, yamlFileId: upload.fileId, sourceSchema: '', targetSchema: '', chunkSize: 1, createTables: false,
      });
      assert.equal(started.status, 200);
      await page.selectOption('#run-pipeline', CRM);
      await page.click('#run-start');
      await waitFor(async () => /A run is already in progress/.test(await page.textContent('#run-error')), { what: 'busy' });
      release();
      await page.unroute('**/api/run/current*', hold);
      // The page follows the run going on.
      await waitFor(async () => (await page.textContent('#run-badge')).trim() === 'running', { what: 'following' });
      await waitFor(async () => (await apiGet('/api/run/current')).body.progress.tablesProcessed >= 3, { what: 'tables' });

      await page.click('#run-stop');
      const atStop = (await journal()).length;
      await waitFor(async () => (await page.textContent('#run-stop')).trim() === 'Stopping…' ||
        (await page.textContent('#run-badge')).trim() === 'failed', { what: 'stopping' });
      const run = await runEnd(60000);
      assert.equal(run.status, 'failed');
      assert.equal(run.error, 'Stopped by the operator');
      assert.ok(run.progress.tablesProcessed < run.progress.tablesFound);
      assert.equal(run.progress.chunksSent, 0);
      await waitFor(async () => (await page.textContent('#run-failure')).trim() === 'Stopped by the operator', { what: 'error shown' });
      await waitFor(async () => !(await page.isVisible('#run-error')), { what: '"already in progress" cleared' });
      const lines = await page.$$eval('#run-log .log-line', (ls) => ls.map((l) => l.textContent));
      await waitFor(async () => (await page.$$('#run-log .log-line')).length === run.logCount, { what: 'whole log' });
      assert.equal((await page.$$eval('#run-log .log-line', (ls) => ls.map((l) => l.textContent))).at(-1), 'Stopped by the operator');
      assert.ok(lines.length > 0);
      // The hub's journal: nothing written after the stop.
      const after = (await journal()).slice(atStop);
      assert.deepEqual(after.filter((e) => e.method !== 'GET').map((e) => `${e.method} ${e.path}`), []);
      assert.equal(await scrollsSideways(page), false);
    });

    test('the agents dialog lists IDs, roles and types; the certificate form picks from them; hub refusals keep their status', async () => {
      await gotoScreen('pipelines');
      const crm = seed.pipelines.find((p) => p.pipelineId === CRM);
      await page.click(`#pipelines-body tr[data-pipeline-id="${CRM}"] .button-link`);
      await page.waitForSelector('#pipeline-dialog[open]');
      await waitFor(async () => (await page.$$('#agents-body tr[data-agent-id]')).length === crm.agents.length, { what: 'agents' });
      const rows = await page.$$eval('#agents-body tr', (rs) => rs.map((r) => [...r.children].map((c) => c.textContent.trim())));
      assert.deepEqual(rows.map((r) => r.slice(0, 2)), crm.agents.map((a) => [a.agentType === 'SOURCE' ? 'Source' : 'Target', a.agentId]));
      assert.match(rows[0][2], /PostgreSQL \(postgresql\)/);
      assert.equal(await scrollsSideways(page), false);

      await page.click('#cert-panel summary');
      assert.deepEqual(await page.$$eval('#cert-agent-id option:not([value=""])', (os) => os.map((o) => o.value)),
        crm.agents.map((a) => a.agentId));
      const { body: agents } = await apiGet(`/api/pipeline/${CRM}/agents`);
      assert.deepEqual(await page.$$eval('#cert-type option', (os) => os.map((o) => o.value)), agents.certificateTypes);
      assert.equal(await page.evaluate(() => document.getElementById('cert-type').tagName), 'SELECT');

      // An agent the hub does not have in this pipeline (another pipeline's):
      // answered 404 in words, shown as such.
      await page.evaluate(() => {
        const o = document.createElement('option');
        o.value = 'agt-erp-db2i-src';
        o.textContent = 'elsewhere';
        document.getElementById('cert-agent-id').append(o);
      });
      await page.selectOption('#cert-agent-id', 'agt-erp-db2i-src');
      await page.setInputFiles('#cert-file', { name: 'ca.pem', mimeType: 'application/x-pem-file', buffer: Buffer.from('pem') });
      const [answer] = await Promise.all([
        page.waitForResponse('**/api/agent/certificate/upload'),
        page.click('#cert-form button[type=submit]'),
      ]);
      assert.equal(answer.status(), 404);
      await waitFor(async () => (await page.textContent('#cert-result')).includes(
        `Failed to upload certificate: agent agt-erp-db2i-src is not in pipeline ${CRM}`), { what: 'refusal in words' });
      assert.doesNotMatch(await page.textContent('#cert-result'), /\/pipelines\/|\{"/);
      await page.keyboard.press('Escape');
      await waitFor(async () => !(await page.$('#pipeline-dialog[open]')), { what: 'dialog closed' });
    });

    test(width < 700 ? 'below 700 px the navigation is a menu, tables stack, nothing scrolls sideways'
      : 'at full width the navigation stays open and the menu button is hidden', async () => {
      await gotoScreen('pipelines');
      const narrow = width < 700;
      assert.equal(await page.isVisible('#nav-toggle'), narrow);
      assert.equal(await page.isVisible('#nav-list'), !narrow);
      if (narrow) {
        await page.click('#nav-toggle');
        assert.equal(await page.getAttribute('#nav-toggle', 'aria-expanded'), 'true');
        assert.equal(await page.isVisible('#nav-list'), true);
        await page.click('#nav-list a[data-screen="about"]');
        await page.waitForSelector('#screen-about', { state: 'visible' });
        assert.equal(await page.isVisible('#nav-list'), false, 'the menu folds after a choice');
        assert.match(await page.textContent('#nav-toggle'), /About/);
        await gotoScreen('pipelines');
        const display = await page.$eval('#pipelines-body td', (td) => getComputedStyle(td).display);
        assert.equal(display, 'block', 'table cells stack');
        const sidebarWidth = await page.$eval('.sidebar', (s) => s.getBoundingClientRect().width);
        assert.ok(sidebarWidth <= width, `sidebar ${sidebarWidth}px`);
      }
      for (const name of ['pipelines', 'run', 'bulk', 'overview', 'about']) {
        await gotoScreen(name);
        assert.equal(await scrollsSideways(page), false, `${name} scrolls sideways`);
      }
      assert.deepEqual(pageErrors, []);
    });
  });
}
