// The Duplicate screen in headless Chromium against the real Automator and
// the sandbox hub: a duplication started from the form with its elapsed
// timer and Cancel shown while it runs, its result, and the pipeline list
// read again afterwards; a duplication cancelled from the screen; a refused
// form shown in words.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  demoUser, readSeed, waitFor, logInThroughForm, startStack,
} from './helpers.mjs';

const seed = readSeed();
const user = demoUser(seed);
const ERP = '7f3c1a20-erp-0002';
const ERP_NAME = 'ERP (IBM i) to Finance';

describe('duplicate screen', () => {
  let stack;
  let hub;
  let automator;
  let browser;
  let page;
  const pageErrors = [];

  // The pipelines as the hub stores them (control API, no token).
  async function hubPipelines() {
    const res = await fetch(`${hub.url}/__sandbox/state`);
    return (await res.json()).pipelines;
  }

  const optionCount = () => page.$$eval('#dup-pipeline option', (o) => o.length);

  async function fillForm(name) {
    await page.selectOption('#dup-pipeline', ERP);
    await page.fill('#dup-name', name);
    await page.fill('#dup-source-tag', 'db2i');
    await page.fill('#dup-target-tag', 'oracle');
    await page.fill('#dup-source-password', 'Src-Pass-1');
    await page.fill('#dup-target-password', 'Tgt-Pass-1');
  }

  before(async () => {
    // Latency keeps a duplication running for a few seconds: long enough to
    // see the timer move and to cancel it.
    stack = await startStack({ hubArgs: ['--latency-ms', '80'], pageErrors });
    ({ hub, automator, browser, page } = stack);
    await logInThroughForm(page, automator.url, hub.url, user);
    await page.click('#nav-list a[data-screen="duplicate"]');
    await page.waitForSelector('#screen-duplicate', { state: 'visible' });
    await waitFor(async () => (await optionCount()) === seed.pipelines.length, { what: 'pipelines listed' });
  });

  after(async () => {
    if (stack) await stack.stop();
    assert.deepEqual(pageErrors, []);
  });

  test('the original\'s agents are shown as hints and its name in the placeholder', async () => {
    await page.selectOption('#dup-pipeline', ERP);
    await waitFor(async () => (await page.textContent('#dup-source-original')) !== '', { what: 'hints' });
    assert.equal(await page.textContent('#dup-source-original'), 'The original\'s SOURCE agent is db2i.');
    assert.equal(await page.textContent('#dup-target-original'), 'The original\'s TARGET agent is oracle.');
    assert.equal(await page.getAttribute('#dup-name', 'placeholder'), `${ERP_NAME} (copy)`);
  });

  test('a refused form is answered in words and nothing is created', async () => {
    await fillForm('Refused copy');
    await page.fill('#dup-target-password', '');
    await page.click('#dup-start');
    await waitFor(async () => (await page.textContent('#dup-badge')) === 'failed', { what: 'refusal shown' });
    assert.equal(await page.textContent('#dup-message'), 'targetAgentPassword is required');
    assert.equal((await hubPipelines()).length, seed.pipelines.length);
  });

  test('a duplication shows its elapsed time and Cancel, then its result and the new list', async () => {
    await fillForm('Browser copy');
    await page.click('#dup-start');
    await page.waitForSelector('#dup-cancel', { state: 'visible' });
    assert.equal(await page.textContent('#dup-badge'), 'running');
    assert.equal(await page.isDisabled('#dup-start'), true);
    assert.match(await page.textContent('#dup-elapsed'), /^Elapsed 0:0\d$/);
    // The timer moves while the request is still open.
    await waitFor(async () => (await page.textContent('#dup-elapsed')) === 'Elapsed 0:01' &&
      (await page.textContent('#dup-badge')) === 'running', { what: 'timer at one second' });
    await waitFor(async () => (await page.textContent('#dup-badge')) === 'completed',
      { timeoutMs: 60000, what: 'duplication finished' });
    assert.equal(await page.isVisible('#dup-cancel'), false);
    const result = await page.textContent('#dup-result');
    const copy = (await hubPipelines()).find((p) => p.name === 'Browser copy');
    assert.ok(copy, 'the copy is in the hub');
    assert.ok(result.includes(`Browser copy (${copy.pipelineId})`), result);
    assert.ok(result.includes('completed'), result);
    assert.equal(copy.configurationCompleted, true);
    assert.ok(copy.entities.length > 0);
    // The list was read again: the copy can be chosen at once.
    await waitFor(async () => (await optionCount()) === seed.pipelines.length + 1, { what: 'list refreshed' });
    const options = await page.$$eval('#dup-pipeline option', (o) => o.map((x) => x.value));
    assert.ok(options.includes(copy.pipelineId));
  });

  test('Cancel stops a running duplication and leaves the copy unconfigured', async () => {
    await fillForm('');
    await page.click('#dup-start');
    await page.waitForSelector('#dup-cancel', { state: 'visible' });
    const copy = await waitFor(async () => (await hubPipelines()).find((p) => p.name === `${ERP_NAME} (copy)`),
      { timeoutMs: 30000, what: 'copy created' });
    await page.click('#dup-cancel');
    await waitFor(async () => (await page.textContent('#dup-badge')) === 'cancelled',
      { timeoutMs: 30000, what: 'cancel shown' });
    assert.match(await page.textContent('#dup-message'), /^Cancelled\./);
    const stored = (await hubPipelines()).find((p) => p.pipelineId === copy.pipelineId);
    assert.equal(stored.configurationCompleted, false);
    await waitFor(async () => (await optionCount()) === seed.pipelines.length + 2, { what: 'list refreshed' });
    // Nothing runs any more.
    const again = await automator.fetch('/api/duplicate/cancel', { method: 'POST' });
    assert.equal((await again.json()).success, false);
  });
});
