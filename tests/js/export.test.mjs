// The Export screen in headless Chromium against the real Automator and the
// sandbox hub: downloads named as the server names them (read back with
// python3's zipfile and python3-yaml), the include-secrets choice and its
// warning, the spinner while the hub is read, the maintenance refusal shown
// as the next step, and the hub-wide settings.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import {
  demoUser, readSeed, waitFor, logInThroughForm, startStack,
} from './helpers.mjs';

const seed = readSeed();
const user = demoUser(seed);
const CRM = '7f3c1a20-crm-0001';
const ERP = '7f3c1a20-erp-0002';
const HR = '7f3c1a20-hr-0004';
const STAMP = '\\d{8}_\\d{6}';

// Entries of a ZIP file as python3's zipfile reads them: name -> text.
function zipEntries(file) {
  const script = 'import sys, json, zipfile\n' +
    'z = zipfile.ZipFile(sys.argv[1])\n' +
    'print(json.dumps([[i.filename, z.read(i).decode("utf-8")] for i in z.infolist()]))';
  return JSON.parse(execFileSync('python3', ['-c', script, file], { encoding: 'utf8' }));
}

function parseYaml(text) {
  const json = execFileSync('python3', ['-c', 'import sys, json, yaml; print(json.dumps(yaml.safe_load(sys.stdin.read())))'],
    { input: text, encoding: 'utf8' });
  return JSON.parse(json);
}

describe('export screen', () => {
  let stack;
  let hub;
  let automator;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    // Latency keeps each export open long enough for the spinner to be seen.
    stack = await startStack({ hubArgs: ['--latency-ms', '40'], pageErrors });
    ({ hub, automator, browser, page } = stack);
    await logInThroughForm(page, automator.url, hub.url, user);
    await page.click('#nav-list a[data-screen="export"]');
    await page.waitForSelector('#screen-export', { state: 'visible' });
    await waitFor(async () => (await page.$$('#export-pipeline option')).length === seed.pipelines.length,
      { what: 'pipelines listed' });
  });

  after(async () => {
    if (stack) await stack.stop();
    assert.deepEqual(pageErrors, []);
  });

  // Clicks `button` and returns the download it starts, having seen the
  // spinner, the badge and the waiting buttons together while the hub was
  // read. An observer in the page records that state, so a quick read (one
  // hub call) cannot end before the test looks.
  async function downloadFrom(button) {
    await page.evaluate(() => {
      window.qvReadingSeen = false;
      if (window.qvReadingObserver) window.qvReadingObserver.disconnect();
      const check = () => {
        const spinner = document.getElementById('export-spinner');
        if (!spinner.hidden && document.getElementById('export-badge').textContent === 'reading the hub' &&
            document.getElementById('export-all-pipelines').disabled) window.qvReadingSeen = true;
      };
      window.qvReadingObserver = new MutationObserver(check);
      window.qvReadingObserver.observe(document.getElementById('screen-export'),
        { subtree: true, attributes: true, childList: true, characterData: true });
    });
    const started = page.waitForEvent('download', { timeout: 60000 });
    await page.click(button);
    const download = await started;
    await page.waitForSelector('#export-spinner', { state: 'hidden' });
    assert.ok(await page.evaluate(() => window.qvReadingSeen),
      'the spinner shows and the buttons wait while the hub is read');
    return { name: download.suggestedFilename(), file: await download.path() };
  }

  test('a pipeline document and a full pipeline backup, with and without secrets', async () => {
    await page.selectOption('#export-pipeline', CRM);
    assert.equal(await page.isVisible('#export-secrets-warning'), false);
    const doc = await downloadFrom('#export-pipeline-document');
    assert.match(doc.name, new RegExp(`^backup_${CRM}_${STAMP}\\.yaml$`));
    const text = fs.readFileSync(doc.file, 'utf8');
    assert.match(text, /^# -{63}\n# Quorvia Automator - Pipeline Configuration Export\n/);
    const parsed = parseYaml(text);
    assert.equal(parsed.exportMetadata.pipelineId, CRM);
    assert.equal(parsed.globalNotifications.password, '*******');
    assert.equal(await page.textContent('#export-badge'), 'done');
    assert.equal(await page.textContent('#export-download-link'), doc.name);

    // Secrets asked for: the warning shows and the passwords travel.
    await page.check('#export-include-secrets');
    assert.match(await page.textContent('#export-secrets-warning'), /passwords in plain text/);
    await page.selectOption('#export-pipeline', ERP);
    const full = await downloadFrom('#export-pipeline-full');
    assert.match(full.name, new RegExp(`^backup_ERP IBM i to Finance_${ERP}_${STAMP}\\.zip$`));
    const entries = new Map(zipEntries(full.file));
    const prefix = `pipeline_${ERP}/`;
    assert.ok(entries.has(`${prefix}agents-config.yaml`), [...entries.keys()].join(', '));
    assert.match(entries.get(`${prefix}agents-config.yaml`), /password: Ibm1-Erp-Pwd\n/);
    assert.match(entries.get(`${prefix}udf-agt-fin-ora-tgt/NameCleaner.kt`), /class NameCleaner/);
    const backup = parseYaml([...entries].find(([name]) => name.endsWith('.yaml') && name.includes('/backup_'))[1]);
    assert.deepEqual(Object.keys(backup.ERPLIB.tables.custom), ['CUSTMAST', 'ORDHDR', 'ORDDTL']);
    assert.equal(backup.ERPLIB.tables.custom.ORDHDR.groupId, 'Orders');

    await page.uncheck('#export-include-secrets');
    assert.equal(await page.isVisible('#export-secrets-warning'), false);
    const masked = await downloadFrom('#export-pipeline-full');
    const agents = new Map(zipEntries(masked.file)).get(`${prefix}agents-config.yaml`);
    assert.match(agents, /password: '\*{7}' {2}# original password omitted\n/);
    assert.doesNotMatch(agents, /Ibm1-Erp-Pwd/);
  });

  test('a pipeline in maintenance mode: the refusal says what to do next', async () => {
    await page.selectOption('#export-pipeline', HR);
    let downloads = 0;
    const count = () => { downloads += 1; };
    page.on('download', count);
    await page.click('#export-pipeline-document');
    await page.waitForSelector('#export-next-step', { state: 'visible', timeout: 30000 });
    const next = await page.textContent('#export-next-step');
    assert.match(next, /in maintenance mode/);
    assert.match(next, /Next step: exit maintenance mode for the pipeline on Vantor/);
    assert.match(next, new RegExp(`Pipeline ${HR} is currently in maintenance mode and cannot be backed up`));
    assert.equal(await page.textContent('#export-badge'), 'failed');
    assert.equal(await page.isVisible('#export-download'), false);
    await page.click('#export-pipeline-full');
    await waitFor(async () => (await page.textContent('#export-next-step')).includes('HR Sync (7f3c1a20-hr-0004)'),
      { what: 'full backup refusal' });
    page.off('download', count);
    assert.equal(downloads, 0);
  });

  test('every pipeline, the full hub backup and the hub-wide settings', async () => {
    const all = await downloadFrom('#export-all-pipelines');
    assert.match(all.name, new RegExp(`^pipeline_backups_${STAMP}\\.zip$`));
    const names = zipEntries(all.file).map(([name]) => name);
    assert.ok(names.includes('skipped-maintenance-pipelines.txt'), names.join(', '));
    assert.ok(!names.some((n) => n.includes(HR)), 'the pipeline in maintenance is left out');
    assert.ok(names.some((n) => n.startsWith(`backup_CRM to Warehouse_${CRM}_`)), names.join(", "));
    assert.equal(await page.isVisible('#export-next-step'), false, 'an earlier refusal is cleared');

    const full = await downloadFrom('#export-full-backup');
    assert.match(full.name, new RegExp(`^vantor_full_backup_${STAMP}\\.zip$`));
    const entries = new Map(zipEntries(full.file));
    assert.deepEqual([...entries.keys()].slice(0, 7),
      ['global-configs.yaml', 'smtp.yaml', 'webhooks.yaml', 'thresholds.yaml', 'schedules.yaml', 'users.yaml', 'oidc.yaml']);
    assert.match(entries.get('users.yaml'), /^# NOTE: Passwords are exported as hashes only\./);
    assert.doesNotMatch(entries.get('users.yaml'), /passwordHash/);

    const settings = await downloadFrom('#screen-export [data-settings="users"]');
    assert.equal(settings.name, 'users.json');
    const users = JSON.parse(fs.readFileSync(settings.file, 'utf8')).users;
    assert.ok(users.length > 0 && users.every((u) => !('passwordHash' in u)));
    assert.equal(JSON.parse(await page.textContent('#export-settings')).users.length, users.length);

    await page.check('#export-include-secrets');
    await downloadFrom('#screen-export [data-settings="smtp"]');
    assert.equal(JSON.parse(await page.textContent('#export-settings')).smtp.password, seed.smtp.password);
    await page.uncheck('#export-include-secrets');
    await downloadFrom('#screen-export [data-settings="oidc"]');
    assert.equal(JSON.parse(await page.textContent('#export-settings')).oidc_configuration.clientSecret, '*******');
  });
});
