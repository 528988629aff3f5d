// The Import screen in headless Chromium against the real Automator and two
// sandbox hubs: the demo hub's pipelines, exported with secrets, are checked
// (the report is shown and the hub sees no write), imported after a
// confirmation into an empty hub, and the pipeline list shows them; a
// package exported without secrets is refused with the agents to fill in;
// a users restore waits for its confirmation.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  apiFetch, binDir, demoUser, launchBrowser, logInThroughForm, readSeed, startAutomator, startSandboxHub, tempDir, waitFor,
} from './helpers.mjs';

const seed = readSeed();
const user = demoUser(seed);
const MOVED = ['CRM to Warehouse', 'ERP (IBM i) to Finance'];

// A seed with the demo hub's databases and users but no pipelines or jobs.
function emptyHubSeed(dir) {
  const empty = { ...seed, pipelines: [], jobs: [] };
  fs.writeFileSync(path.join(dir, 'sandbox_seed.json'), JSON.stringify(empty));
  fs.copyFileSync(path.join(binDir, 'agents.json'), path.join(dir, 'agents.json'));
  return path.join(dir, 'sandbox_seed.json');
}

// The demo hub with only the moved pipelines (the others are in maintenance
// or have nothing to recreate).
function sourceHubSeed(dir) {
  const source = { ...seed, pipelines: seed.pipelines.filter((p) => MOVED.includes(p.name)) };
  fs.writeFileSync(path.join(dir, 'sandbox_seed.json'), JSON.stringify(source));
  fs.copyFileSync(path.join(binDir, 'agents.json'), path.join(dir, 'agents.json'));
  return path.join(dir, 'sandbox_seed.json');
}

describe('import screen', () => {
  let source;
  let target;
  let automator;
  let browser;
  let page;
  const dirs = [];
  const pageErrors = [];
  const packages = {};

  const writes = async (hub) => (await (await fetch(`${hub.url}/__sandbox/requests`)).json())
    .filter((r) => r.method !== 'GET' && !r.path.startsWith('/__sandbox'))
    .map((r) => `${r.method} ${r.path}`);
  const clearJournal = (hub) => fetch(`${hub.url}/__sandbox/requests`, { method: 'DELETE' });
  const hubPipelines = async (hub) => (await (await fetch(`${hub.url}/__sandbox/state`)).json()).pipelines;

  async function exportPackage(secrets, route = 'all-pipelines', name = secrets ? 'with_secrets.zip' : 'masked.zip') {
    const response = await apiFetch(automator, `/api/export/${route}${secrets ? '?include_secrets=true' : ''}`);
    assert.equal(response.status, 200);
    const file = path.join(dirs[0], name);
    fs.writeFileSync(file, Buffer.from(await response.arrayBuffer()));
    return file;
  }

  before(async () => {
    dirs.push(tempDir('qv_import_src_'), tempDir('qv_import_dst_'));
    source = await startSandboxHub(['--seed', sourceHubSeed(dirs[0])]);
    target = await startSandboxHub(['--seed', emptyHubSeed(dirs[1])]);
    // The target hub's scheduler answers at the hub's own address.
    automator = await startAutomator({ HORLO_URL: target.url });
    browser = await launchBrowser();
    page = browser.pages()[0] || await browser.newPage();
    page.on('pageerror', (err) => pageErrors.push(err.message));
    await logInThroughForm(page, automator.url, source.url, user);
    packages.secrets = await exportPackage(true);
    packages.masked = await exportPackage(false);
    packages.fullBackup = await exportPackage(true, 'full-backup', 'full_backup.zip');
    assert.equal((await apiFetch(automator, '/api/logout', { method: 'POST' })).status, 200);
    await logInThroughForm(page, automator.url, target.url, user);
    await page.click('#nav-list a[data-screen="import"]');
    await page.waitForSelector('#screen-import', { state: 'visible' });
  });

  after(async () => {
    if (browser) await browser.close();
    if (automator) await automator.stop();
    for (const hub of [source, target]) if (hub) await hub.stop();
    for (const dir of [...dirs, automator && automator.workdir, browser && browser.profileDir]) {
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    }
    assert.deepEqual(pageErrors, []);
  });

  test('a package without secrets is refused and names the agents to fill in', async () => {
    await clearJournal(target);
    await page.setInputFiles('#import-package-file', packages.masked);
    await page.click('#import-validate');
    await waitFor(async () => (await page.textContent('#import-badge')) === 'failed', { what: 'the refusal' });
    const message = await page.textContent('#import-message');
    assert.match(message, /Config contains masked passwords \(\*{7}\)\. Please replace them with real passwords before importing\./);
    assert.match(message, /SOURCE\/postgresql: hostCredentials\.password/);
    assert.match(message, /TARGET\/oracle: hostCredentials\.password/);
    assert.equal(await page.isDisabled('#import-run'), true);
    assert.deepEqual(await writes(target), []);
  });

  test('check, report, confirm, import, and the pipeline list shows the new pipelines', async () => {
    await clearJournal(target);
    await page.setInputFiles('#import-package-file', packages.secrets);
    assert.equal(await page.isDisabled('#import-run'), true, 'import waits for the check');
    await page.click('#import-validate');
    await page.waitForSelector('#import-report', { state: 'visible' });
    const report = await page.textContent('#import-report');
    assert.match(report, /^Validation OK: archive is structurally consistent and ready to import\./);
    for (const name of MOVED) assert.match(report, new RegExp(`would create pipeline '${name.replace(/[()]/g, '\\$&')}'`));
    assert.deepEqual(await writes(target), [], 'the check wrote nothing into the hub');

    await page.click('#import-run');
    await page.waitForSelector('#import-confirm', { state: 'visible' });
    assert.deepEqual(await writes(target), [], 'nothing happens before the confirmation');
    await page.click('#import-confirm-yes');
    await waitFor(async () => ['done', 'failed'].includes(await page.textContent('#import-badge')),
      { what: 'the import', timeoutMs: 60000 });
    const message = await page.textContent('#import-message');
    assert.equal(await page.textContent('#import-badge'), 'done', `${message}\n${await page.textContent('#import-errors')}`);
    assert.match(message, /^Imported 2 pipeline\(s\): /);
    const names = (await hubPipelines(target)).map((p) => p.name).sort();
    assert.deepEqual(names, [...MOVED].sort());

    // The pipeline list was read again: the pipelines screen shows them.
    await page.click('#nav-list a[data-screen="pipelines"]');
    await waitFor(async () => {
      const shown = await page.textContent('#pipelines-body');
      return MOVED.every((name) => shown.includes(name));
    }, { what: 'the new pipelines listed' });
    await page.click('#nav-list a[data-screen="import"]');
  });

  test('the routes refuse empty uploads and documents that are not YAML', async () => {
    const post = async (route, text) => {
      const form = new FormData();
      form.append('file', new Blob([text]), 'upload.yaml');
      const response = await apiFetch(automator, `/api/import/${route}`, { method: 'POST', body: form });
      return { status: response.status, detail: (await response.json()).detail };
    };
    for (const route of ['all', 'validate-all', 'full-backup', 'users', 'oidc']) {
      assert.deepEqual(await post(route, ''), { status: 400, detail: 'Uploaded file is empty' }, route);
    }
    for (const route of ['users', 'oidc']) {
      const answer = await post(route, 'users: [unclosed');
      assert.equal(answer.status, 400);
      assert.match(answer.detail, /^Invalid YAML: /);
    }
    for (const route of ['all', 'validate-all']) {
      const answer = await post(route, 'not a zip');
      assert.equal(answer.status, 400, route);
      assert.match(answer.detail, /^Invalid ZIP archive: /, route);
    }
  });

  test('a full hub backup restores the settings after its confirmation', async () => {
    await clearJournal(target);
    await page.setInputFiles('#import-file-full-backup', packages.fullBackup);
    await page.click('#import-restore-full-backup');
    await page.waitForSelector('#import-confirm', { state: 'visible' });
    await page.click('#import-confirm-yes');
    await waitFor(async () => ['done', 'failed'].includes(await page.textContent('#import-badge')) &&
      (await page.textContent('#import-message')).startsWith('Full backup restore completed.'), { what: 'the restore' });
    const message = await page.textContent('#import-message');
    assert.match(message, /smtp: restored/);
    assert.match(message, /users: restored/);
    assert.match(message, /pipelines: pending \(requires manual pipeline import\)/);
    const done = await writes(target);
    assert.ok(done.includes('PUT /global-config/smtp'), done.join(', '));
    assert.ok(done.includes('POST /users/import'), done.join(', '));
  });

  test('a users restore runs only after its confirmation', async () => {
    const file = path.join(dirs[1], 'users.yaml');
    fs.writeFileSync(file, 'users:\n- {username: imported.user, role: VIEWER, name: Ima}\n');
    await clearJournal(target);
    await page.setInputFiles('#import-file-users', file);
    await page.click('#import-restore-users');
    await page.waitForSelector('#import-confirm', { state: 'visible' });
    await page.click('#import-confirm-no');
    assert.deepEqual(await writes(target), []);
    await page.click('#import-restore-users');
    await page.click('#import-confirm-yes');
    await waitFor(async () => (await page.textContent('#import-message')) === 'Users import restored', { what: 'the restore' });
    assert.deepEqual(await writes(target), ['POST /users']);
  });
});
