// Preview before apply on the Run screen: a preview shows what the run
// would change entity by entity and sends nothing that changes the hub; a
// run of the differences only sends what the preview found; previewed again,
// every entity is unchanged, and the plan downloads as JSON.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  demoUser, readSeed, repoRoot, waitFor, logInThroughForm, startStack,
} from './helpers.mjs';

const user = demoUser(readSeed());
const DOCUMENT = path.join(repoRoot, 'examples', 'crm_to_warehouse.yaml');
const PIPELINE = '7f3c1a20-crm-0001';

describe('preview before apply', () => {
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

  async function hubWrites() {
    const journal = await (await fetch(`${hub.url}/__sandbox/requests`)).json();
    return journal.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path}`);
  }

  async function finished(button) {
    const before = await automator.fetch('/api/run/current').then((r) => r.json()).catch(() => null);
    await page.click(button);
    await waitFor(async () => {
      const now = await (await automator.fetch('/api/run/current')).json();
      return now && now.id !== (before && before.id) && ['completed', 'failed'].includes(now.status);
    }, { timeoutMs: 60000, what: 'run end' });
    const run = await (await automator.fetch('/api/run/current?include_logs=true')).json();
    assert.equal(run.status, 'completed', `${run.error}\n${(run.logs || []).slice(-20).join('\n')}`);
    return run;
  }

  async function shownCounts() {
    await page.waitForSelector('#run-plan', { state: 'visible' });
    const rows = await page.$$eval('#run-plan-counts tr', (trs) => trs.map((tr) => [tr.dataset.status, Number(tr.querySelector('td').textContent)]));
    return Object.fromEntries(rows);
  }

  test('preview, apply only the changes, preview again', async () => {
    await logInThroughForm(page, automator.url, hub.url, user);
    await page.click('#nav-list a[data-screen="run"]');
    await page.waitForSelector('#screen-run', { state: 'visible' });
    await page.setInputFiles('#run-file', DOCUMENT);
    await waitFor(async () => /Ready: crm_to_warehouse\.yaml/.test(await page.textContent('#upload-status')),
      { what: 'upload' });
    await page.selectOption('#run-pipeline', PIPELINE);

    await fetch(`${hub.url}/__sandbox/requests`, { method: 'DELETE' });
    const preview = await finished('#run-preview');
    assert.equal(preview.planReady, true);
    assert.deepEqual(await hubWrites(), [], 'a preview sends nothing that changes the hub');
    // The seed pipeline holds one entity of the document, made otherwise.
    assert.deepEqual(await shownCounts(), { new: 8, changed: 1, unchanged: 0 });
    const changedRow = await page.textContent('#run-plan-entities tr[data-status="changed"]');
    assert.match(changedRow, /public\.customers.*changed.*columns/s);

    const plan = await (await automator.fetch('/api/run/plan')).json();
    assert.equal(plan.entities.length, 9);
    assert.equal(plan.counts.new, 8);

    await page.check('#run-only-changes');
    await fetch(`${hub.url}/__sandbox/requests`, { method: 'DELETE' });
    const applied = await finished('#run-start');
    assert.ok(applied.logs.some((l) => /Only changes: \d+ of \d+ entities are new or changed/.test(l)));
    assert.ok((await hubWrites()).some((w) => w.endsWith('/config/entities')));

    await fetch(`${hub.url}/__sandbox/requests`, { method: 'DELETE' });
    await finished('#run-preview');
    assert.deepEqual(await shownCounts(), { new: 0, changed: 0, unchanged: 9 });
    assert.equal(await page.isVisible('#run-plan-entities'), false);
    assert.deepEqual(await hubWrites(), []);
    assert.deepEqual(pageErrors, []);
  });
});
