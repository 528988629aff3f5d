// The launch's access token in headless Chromium: the address the launcher
// printed trades it for an HttpOnly, SameSite=Strict cookie and comes back to
// the clean address; without it (or with a wrong one) the page is served but
// the API refuses with words that say how to get in; a tool sends the token
// as a Bearer credential.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { binDir, freePort, launchBrowser, startAutomator, tempDir, waitFor } from './helpers.mjs';

const REFUSAL = /^Access token missing or wrong\. Open the address the launcher printed/;

describe('the access token', () => {
  let automator;
  let browser;

  before(async () => {
    automator = await startAutomator();
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (automator) await automator.stop();
    for (const dir of [automator && automator.workdir, browser && browser.profileDir]) {
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  const cookieName = () => `quorvia_access_${new URL(automator.url).port}`;
  // What the page's own script gets from the API.
  const pageReadsState = (page) => page.evaluate(async () => {
    const res = await fetch('/api/state', { cache: 'no-store' });
    return { status: res.status, body: await res.json() };
  });

  test('the printed address opens the console, leaves only an HttpOnly SameSite=Strict cookie and a clean address', async () => {
    assert.match(automator.accessUrl, new RegExp(`^${automator.url}/\\?token=[0-9a-f]{64}$`));
    const context = browser;
    await context.clearCookies();
    const page = await context.newPage();
    try {
      const redirects = [];
      page.on('response', (r) => { if (r.status() === 303) redirects.push(r.url()); });
      await page.goto(automator.accessUrl);
      await page.waitForSelector('#login-form', { state: 'visible' });
      assert.equal(page.url(), `${automator.url}/`, 'the address bar holds no token');
      assert.deepEqual(redirects, [automator.accessUrl]);
      const cookies = await context.cookies(automator.url);
      assert.equal(cookies.length, 1);
      assert.deepEqual({ ...cookies[0], expires: undefined }, {
        name: cookieName(), value: automator.token, domain: '127.0.0.1', path: '/', expires: undefined,
        httpOnly: true, secure: false, sameSite: 'Strict',
      });
      assert.equal(await page.evaluate(() => document.cookie), '', 'no script can read it');
      // The history of the tab keeps no entry with the token.
      const cdp = await context.newCDPSession(page);
      const { entries } = await cdp.send('Page.getNavigationHistory');
      assert.ok(entries.every((e) => !e.url.includes(automator.token)), JSON.stringify(entries));
      const state = await pageReadsState(page);
      assert.equal(state.status, 200);
      assert.equal(state.body.tokenPresent, false);
    } finally {
      await page.close();
    }
  });

  test('without the token, or with a wrong one, the page loads but the API refuses in words', async () => {
    const wrong = `${automator.url}/?token=${'0'.repeat(64)}`;
    for (const address of [`${automator.url}/`, wrong]) {
      const context = browser;
      await context.clearCookies();
      const page = await context.newPage();
      try {
        const answer = await page.goto(address);
        assert.equal(answer.status(), 200, address);
        assert.equal(page.url(), `${automator.url}/`, address);
        assert.deepEqual(await context.cookies(automator.url), [], `${address}: no cookie`);
        const state = await pageReadsState(page);
        assert.equal(state.status, 401, address);
        assert.match(state.body.detail, REFUSAL);
      } finally {
        await page.close();
      }
    }
  });

  test('the page the launcher has the desktop open forwards the browser into the console', async () => {
    // The launcher with the browser opening on, and an opener that notes what it was given.
    const dir = tempDir('qv-open-');
    const opened = path.join(dir, 'opened.txt');
    fs.writeFileSync(path.join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`, { mode: 0o700 });
    const port = await freePort();
    const child = spawn(path.join(binDir, 'quorvia-automator'), ['--port', String(port), '--open-browser'], {
      env: { ...process.env, QUORVIA_NO_BROWSER: '0', QUORVIA_AUTOMATOR_WORKDIR: path.join(dir, 'work'),
        HOME: dir, PATH: `${dir}:${process.env.PATH}`, CHANGELOG_API_BASE_URL: `http://127.0.0.1:${await freePort()}` },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    const exited = new Promise((resolve) => child.on('exit', resolve));
    const page = await browser.newPage();
    try {
      await browser.clearCookies();
      const fileUrl = await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8'),
        { timeoutMs: 15000, what: `the opener to be called:\n${output}` });
      assert.match(fileUrl, /^file:\/\/.*open_console\.html$/);
      const printed = /Open the console at: (\S+)/.exec(output)[1];
      const token = new URL(printed).searchParams.get('token');
      assert.ok(!fileUrl.includes(token));
      await page.goto(fileUrl);
      await page.waitForURL(`http://127.0.0.1:${port}/`);
      await page.waitForSelector('#login-form', { state: 'visible' });
      const cookies = await browser.cookies(`http://127.0.0.1:${port}`);
      assert.deepEqual(cookies.map((c) => [c.name, c.value, c.sameSite, c.httpOnly]),
        [[`quorvia_access_${port}`, token, 'Strict', true]]);
      const state = await page.evaluate(async () => (await fetch('/api/state')).status);
      assert.equal(state, 200);
    } finally {
      await page.close();
      child.kill('SIGTERM');
      await exited;
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a tool sends the token as a Bearer credential; a wrong one is refused', async () => {
    const ok = await automator.fetch('/api/state');
    assert.equal(ok.status, 200);
    const bare = await fetch(`${automator.url}/api/pipelines`);
    assert.equal(bare.status, 401);
    assert.equal(bare.headers.get('www-authenticate'), 'Bearer');
    assert.match((await bare.json()).detail, REFUSAL);
    const flipped = automator.token.replace(/.$/, (c) => (c === '0' ? '1' : '0'));
    const wrong = await fetch(`${automator.url}/api/state`, { headers: { Authorization: `Bearer ${flipped}` } });
    assert.equal(wrong.status, 401);
    const health = await fetch(`${automator.url}/api/healthz`);
    assert.deepEqual(await health.json(), { status: 'ok' });
  });
});
