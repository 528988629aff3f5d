// A run whose document creates entity groups and schedules: the run screen's
// result card shows how many of each the run created, as the run's counters
// say, and the sandbox's scheduler holds the jobs (reached through the hub's
// address, HORLO_URL being empty).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  demoUser, readSeed, repoRoot, waitFor, logInThroughForm, startStack,
} from './helpers.mjs';

const user = demoUser(readSeed());
const FIXTURE = path.join(repoRoot, 'tests', 'js', 'fixtures', 'run_groups_schedules.yaml');
const PIPELINE = '7f3c1a20-crm-0001';

describe('run result card', () => {
  let stack;
  let hub;
  let automator;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    stack = await startStack({ automatorEnv: { HORLO_URL: '' }, pageErrors });
    ({ hub, automator, browser, page } = stack);
  });

  after(async () => {
    if (stack) await stack.stop();
  });

  test('shows the groups and schedules a run created', async () => {
    await logInThroughForm(page, automator.url, hub.url, user);

    await page.click('#nav-list a[data-screen="run"]');
    await page.waitForSelector('#screen-run', { state: 'visible' });
    await page.setInputFiles('#run-file', FIXTURE);
    await waitFor(async () => /Ready: run_groups_schedules\.yaml/.test(await page.textContent('#upload-status')),
      { what: 'upload' });
    await page.selectOption('#run-pipeline', PIPELINE);
    await page.selectOption('#run-enable-scheduling', 'true');
    await page.selectOption('#run-create-tables', 'false');
    await page.click('#run-start');
    await waitFor(async () => ['completed', 'failed'].includes((await page.textContent('#run-badge')).trim()),
      { timeoutMs: 60000, what: 'run end' });
    const snapshot = await (await automator.fetch('/api/run/current?include_logs=true')).json();
    assert.equal(snapshot.status, 'completed', snapshot.error || '');

    // Sales and Reference are new; three jobs: entity, group and pipeline.
    assert.equal(snapshot.progress.groupsCreated, 2);
    assert.equal(snapshot.progress.schedulesCreated, 3);
    await page.waitForSelector('#run-result', { state: 'visible' });
    const card = Object.fromEntries(await page.$$eval('#run-result-counts tr[data-counter]',
      (rows) => rows.map((r) => [r.dataset.counter, [r.querySelector('th').textContent, Number(r.querySelector('td').textContent)]])));
    assert.deepEqual(card.groupsCreated, ['Groups created', 2]);
    assert.deepEqual(card.schedulesCreated, ['Schedules created', 3]);

    const login = await fetch(hub.url + '/authentication/login', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(user),
    });
    const { apiToken } = await login.json();
    const jobs = await (await fetch(`${hub.url}/horlo/api/jobs/?pipeline_id=${PIPELINE}`,
      { headers: { Authorization: `Bearer ${apiToken}` } })).json();
    const created = jobs.items.map((j) => j.task_type).filter((t) => ['entity_stop', 'group_start', 'pipeline_snapshot'].includes(t));
    assert.deepEqual(created, ['entity_stop', 'group_start', 'pipeline_snapshot']);
    assert.deepEqual(pageErrors, []);
  });
});
