// The Bulk and Overview screens in headless Chromium against the real
// Automator and the sandbox hub: browse a pipeline's source, filter and
// select tables, create their entities (checked in the hub's journal),
// download a template (read back with python3-yaml), and the overview's
// cards, table, chart and scheduler status, kept across a reload.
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
const pipelineId = (p) => String(p.pipelineId ?? p.id);
const crmSeed = seed.pipelines.find((p) => pipelineId(p) === CRM);
const crmSource = crmSeed.agents.find((a) => a.agentType === 'SOURCE');
const operations = seed.databases[crmSource.database].schemas.find((s) => s.name === 'operations');
const operationTables = operations.tables.map((t) => t.name);
const byCodePoint = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

// Primary-key column names of a seed table ("name TYPE ... PK" texts).
function seedKeys(tableName) {
  const table = operations.tables.find((t) => t.name === tableName);
  return table.columns.filter((c) => / PK( |$)/.test(c)).map((c) => c.split(' ')[0]);
}

function parseYaml(text) {
  const json = execFileSync('python3', ['-c', 'import sys, json, yaml; print(json.dumps(yaml.safe_load(sys.stdin.read())))'],
    { input: text, encoding: 'utf8' });
  return JSON.parse(json);
}

describe('bulk and overview screens', () => {
  let stack;
  let hub;
  let automator;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    // Some latency keeps each bulk request open long enough to be seen busy.
    stack = await startStack({ hubArgs: ['--latency-ms', '20'], pageErrors });
    ({ hub, automator, browser, page } = stack);
    await logInThroughForm(page, automator.url, hub.url, user);
  });

  after(async () => {
    if (stack) await stack.stop();
    assert.deepEqual(pageErrors, []);
  });

  const journal = async () => (await fetch(`${hub.url}/__sandbox/requests`)).json();
  const clearJournal = () => fetch(`${hub.url}/__sandbox/requests`, { method: 'DELETE' });
  const failRule = (rule) => fetch(`${hub.url}/__sandbox/fail`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(rule),
  });
  const clearRules = () => fetch(`${hub.url}/__sandbox/fail`, { method: 'DELETE' });
  const shownTables = () => page.$$eval('#bulk-tables label[data-table]', (rows) => rows.map((r) => r.dataset.table));
  const checkedTables = () => page.$$eval('#bulk-tables input:checked', (boxes) => boxes.map((b) => b.value));

  let created = 0;  // entities this test file has added to the hub

  test('browse a schema, filter and select tables, create their entities', async () => {
    await page.click('#nav-list a[data-screen="bulk"]');
    await page.waitForSelector('#screen-bulk', { state: 'visible' });
    await waitFor(async () => (await page.$$('#bulk-pipeline option')).length > 1, { what: 'pipelines listed' });
    await page.selectOption('#bulk-pipeline', CRM);
    await waitFor(async () => (await page.$$eval('#bulk-schema option', (o) => o.map((x) => x.value))).includes('operations'),
      { what: 'schemas listed' });
    const schemas = await page.$$eval('#bulk-schema option', (o) => o.map((x) => x.value).filter(Boolean));
    assert.deepEqual(schemas, seed.databases[crmSource.database].schemas.map((s) => s.name));
    assert.equal(await page.inputValue('#bulk-source-type'), 'SQL');

    await page.selectOption('#bulk-schema', 'operations');
    await waitFor(async () => (await shownTables()).length === operationTables.length, { what: 'tables listed' });
    assert.deepEqual(await shownTables(), [...operationTables].sort(byCodePoint));
    assert.equal(await page.inputValue('#bulk-target-schema'), 'operations');
    assert.equal(await page.isDisabled('#bulk-create'), true);

    // Filter, select what is shown, then add one more table by hand.
    await page.fill('#bulk-filter', 'SHIP');
    const matching = operationTables.filter((t) => t.toLowerCase().includes('ship')).sort(byCodePoint);
    assert.ok(matching.length >= 2, 'the seed has several matching tables');
    await waitFor(async () => JSON.stringify(await shownTables()) === JSON.stringify(matching), { what: 'filtered' });
    await page.click('#bulk-select-all');
    assert.match(await page.textContent('#bulk-count'),
      new RegExp(`^${matching.length} of ${operationTables.length} tables selected · ${matching.length} shown$`));
    await page.fill('#bulk-filter', '');
    await page.check('#bulk-tables label[data-table="carriers"] input');
    const chosen = [...matching, 'carriers'].sort(byCodePoint);
    assert.deepEqual((await checkedTables()).sort(byCodePoint), chosen);
    assert.equal(await page.textContent('#bulk-count'), `${chosen.length} of ${operationTables.length} tables selected`);
    // Select none clears only what is shown.
    await page.fill('#bulk-filter', 'carr');
    await page.click('#bulk-select-none');
    await page.fill('#bulk-filter', '');
    assert.deepEqual((await checkedTables()).sort(byCodePoint), matching);
    await page.check('#bulk-tables label[data-table="carriers"] input');

    await page.fill('#bulk-target-schema', 'OPS');
    await page.selectOption('#bulk-create-tables', 'false');
    await page.selectOption('#bulk-enable-scheduling', 'false');
    await clearJournal();
    await page.click('#bulk-create');
    await waitFor(async () => (await page.textContent('#bulk-badge')) === 'completed', { what: 'creation finished', timeoutMs: 30000 });
    assert.equal((await page.textContent('#bulk-message')).trim(), 'Bulk entity creation completed successfully');
    assert.match(await page.getAttribute('#bulk-message', 'class'), /alert-ok/);
    const log = await page.textContent('#bulk-log');
    assert.match(log, new RegExp(`- Total regular entities: ${chosen.length}`));
    assert.equal(await page.isVisible('#bulk-progress-bar'), false);

    // The hub received one entity per chosen table, from the source agent.
    const puts = (await journal()).filter((e) => e.method === 'PUT' && e.path === `/pipelines/${CRM}/config/entities`);
    const entities = puts.flatMap((e) => e.body.entities);
    assert.deepEqual(entities.map((e) => e.entityName).sort(byCodePoint), chosen.map((t) => `operations.${t}`).sort(byCodePoint));
    for (const entity of entities) {
      const source = entity.agentEntities.find((a) => a.agentId === crmSource.agentId);
      assert.ok(source, `${entity.entityName} has its source side`);
      assert.equal(`operations.${source.table.name}`, entity.entityName);
    }
    const asked = (await journal()).filter((e) => e.path.includes('/config/entities/schemas/'));
    assert.deepEqual(asked, [], 'table creation was switched off in the form');
    created += entities.length;
  });

  test('a refused chunk is shown as a failure with the log', async () => {
    await failRule({ method: 'PUT', path: '/config/entities$', status: 500 });
    try {
      await page.fill('#bulk-target-schema', 'OPS2');
      await page.click('#bulk-create');
      await waitFor(async () => (await page.textContent('#bulk-badge')) === 'failed', { what: 'failure shown', timeoutMs: 30000 });
      const selected = (await checkedTables()).length;
      assert.equal((await page.textContent('#bulk-message')).trim(), `Some entities failed: ${selected} out of ${selected}`);
      assert.match(await page.getAttribute('#bulk-message', 'class'), /alert-error/);
      assert.match(await page.textContent('#bulk-log'), /- Failed regular entities: \d+/);
    } finally {
      await clearRules();
    }
  });

  test('the template of the selection downloads as a tables-list document', async () => {
    const selected = await checkedTables();
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#bulk-template')]);
    const name = download.suggestedFilename();
    assert.match(name, new RegExp(`^template_${CRM}_operations_\\d{8}_\\d{6}\\.yaml$`));
    const doc = parseYaml(fs.readFileSync(await download.path(), 'utf8'));
    assert.deepEqual(Object.keys(doc), ['operations']);
    const section = doc.operations;
    assert.equal(section.target, 'OPS2');
    assert.deepEqual([...section.tables.whitelist].sort(byCodePoint), [...selected].sort(byCodePoint));
    for (const table of selected) assert.deepEqual(section.tables.custom[table].keys, seedKeys(table), table);
    assert.equal(section.sourceType, 'SQL');
    await waitFor(async () => (await page.textContent('#bulk-badge')) === 'completed', { what: 'template done' });
    assert.match(await page.textContent('#bulk-download'), new RegExp(name.replace(/\./g, '\\.')));
  });

  test('the overview shows totals, pipelines, a chart and the scheduler; it is kept across a reload', async () => {
    await page.click('#nav-list a[data-screen="overview"]');
    await page.waitForSelector('#screen-overview', { state: 'visible' });
    // Nothing kept yet: the screen reads the hub by itself.
    await page.waitForSelector('#overview-body', { state: 'visible', timeout: 20000 });
    const card = async (key) => Number(await page.textContent(`.overview-card[data-total="${key}"] .overview-number`));
    const agents = seed.pipelines.reduce((n, p) => n + (p.agents || []).length, 0);
    const entities = seed.pipelines.reduce((n, p) => n + (p.entities || []).length, 0) + created;
    const enabled = seed.jobs.filter((j) => j.enabled !== false).length;
    assert.equal(await card('pipelines'), seed.pipelines.length);
    assert.equal(await card('agents'), agents);
    assert.equal(await card('entities'), entities);
    assert.equal(await card('schedules'), enabled);
    assert.match(await page.textContent('#overview-scheduler'), new RegExp(`available ${enabled} of ${seed.jobs.length} jobs enabled`));

    const rows = await page.$$eval('#overview-pipelines tr', (trs) => trs.map((tr) => ({
      id: tr.dataset.pipelineId,
      chips: [...tr.querySelectorAll('.agent-chip strong')].map((s) => s.textContent),
      entities: Number(tr.lastElementChild.textContent),
    })));
    assert.deepEqual(rows.map((r) => r.id), seed.pipelines.map(pipelineId));
    const crmRow = rows.find((r) => r.id === CRM);
    assert.deepEqual(crmRow.chips, crmSeed.agents.map((a) => a.agentTag));
    assert.equal(crmRow.entities, (crmSeed.entities || []).length + created);
    // One bar per pipeline; the CRM bar carries its count and is the longest.
    const bars = await page.$$eval('#overview-chart g[data-pipeline-id]', (gs) => gs.map((g) => ({
      id: g.dataset.pipelineId,
      value: Number(g.querySelector('.bar-value').textContent),
      width: Number(g.querySelector('rect').getAttribute('width')),
    })));
    assert.deepEqual(bars.map((b) => b.id), seed.pipelines.map(pipelineId));
    const crmBar = bars.find((b) => b.id === CRM);
    assert.equal(crmBar.value, crmRow.entities);
    assert.equal(Math.max(...bars.map((b) => b.width)), crmBar.width);
    assert.match(await page.textContent('#overview-environment'), new RegExp(hub.url.replace(/[.:/]/g, '\\$&')));

    // The scheduler goes down: a refresh says so and the rest stays.
    await failRule({ path: '^/horlo/api/jobs', status: 503 });
    try {
      await page.click('#overview-refresh');
      await waitFor(async () => (await page.textContent('#overview-scheduler')).includes('unreachable'), { what: 'scheduler down' });
      assert.equal(await card('schedules'), 0);
      assert.equal(await card('pipelines'), seed.pipelines.length);
    } finally {
      await clearRules();
    }

    // After a reload the kept overview is shown without asking the hub.
    await clearJournal();
    await page.reload();
    await page.waitForSelector('#screen-overview', { state: 'visible' });
    await page.waitForSelector('#overview-body', { state: 'visible' });
    assert.match(await page.textContent('#overview-scheduler'), /unreachable/);
    assert.equal(await card('entities'), entities);
    assert.deepEqual((await journal()).filter((e) => e.path.startsWith('/pipelines')), []);
  });
});
