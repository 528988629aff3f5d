// Pages of another site against the console in headless Chromium: a page
// served by a second local HTTP server (at "localhost", while the console
// answers at 127.0.0.1) may neither frame the console nor read its API.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { launchBrowser, openConsole, startAutomator } from './helpers.mjs';

// A tiny site: /frame frames the console and, as a control, a page of its
// own from another origin (127.0.0.1) that sends no framing rules; /plain is
// that page; /blank is an empty page to run scripts from.
function startOtherSite(consoleUrl) {
  const server = http.createServer((req, res) => {
    const { port } = server.address();
    const pages = {
      '/frame': `<!doctype html><title>other site</title>
        <iframe id="console" src="${consoleUrl}/"></iframe>
        <iframe id="control" src="http://127.0.0.1:${port}/plain"></iframe>`,
      '/plain': '<!doctype html><title>plain</title><p id="plain">a page that may be framed</p>',
      '/blank': '<!doctype html><title>blank</title>',
    };
    const page = pages[new URL(req.url, 'http://x').pathname];
    res.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(page || 'not found');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('pages of another site', () => {
  let automator;
  let browser;
  let page;
  let other;
  let otherUrl;

  before(async () => {
    automator = await startAutomator();
    other = await startOtherSite(automator.url);
    otherUrl = `http://localhost:${other.address().port}`;
    browser = await launchBrowser();
    page = browser.pages()[0] || await browser.newPage();
  });

  after(async () => {
    if (browser) await browser.close();
    if (other) await new Promise((resolve) => other.close(resolve));
    if (automator) await automator.stop();
    for (const dir of [automator && automator.workdir, browser && browser.profileDir]) {
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a page of another site cannot frame the console', async () => {
    const consoleAnswer = page.waitForResponse((r) => r.url() === `${automator.url}/`);
    await page.goto(`${otherUrl}/frame`, { waitUntil: 'load' });
    const answer = await consoleAnswer;
    // The console was sent, with the rules that forbid framing it.
    assert.equal(answer.status(), 200);
    const headers = await answer.allHeaders();
    assert.equal(headers['x-frame-options'], 'DENY');
    assert.match(headers['content-security-policy'] || '', /frame-ancestors 'none'/);

    // The control frame shows its page, so framing works here at all.
    const control = await (await page.$('#control')).contentFrame();
    assert.equal((await control.textContent('#plain')).trim(), 'a page that may be framed');
    // The console frame holds the browser's error page, not the console.
    const framed = await (await page.$('#console')).contentFrame();
    assert.ok(!framed.url().startsWith(automator.url), `the frame shows ${framed.url()}`);
    assert.equal(await framed.$('#login-form'), null);
    assert.equal(await framed.$('#app-shell'), null);
  });

  // Statuses of the answers the browser received for `url`, read from the
  // DevTools protocol: a refused cross-origin answer never reaches the page,
  // nor Playwright's response events.
  async function recordStatuses(url) {
    const cdp = await browser.newCDPSession(page);
    const urls = new Map();
    const received = new Map();
    // The two events of a request may come in either order: match them by
    // request when asked, and give the status a moment to arrive.
    cdp.on('Network.requestWillBeSent', (e) => urls.set(e.requestId, e.request.url));
    cdp.on('Network.responseReceivedExtraInfo', (e) => received.set(e.requestId, e.statusCode));
    await cdp.send('Network.enable');
    const statuses = () => [...received].filter(([id]) => urls.get(id) === url).map(([, status]) => status);
    const stop = async () => {
      for (let i = 0; i < 40 && statuses().length === 0; i++) await new Promise((r) => setTimeout(r, 50));
      await cdp.detach();
      return statuses();
    };
    return { stop };
  }

  const readState = (url, mode) => page.evaluate(async ([target, fetchMode]) => {
    try {
      const res = await fetch(target, { mode: fetchMode, credentials: 'include' });
      return { fetched: true, type: res.type, status: res.status, body: await res.text() };
    } catch (err) {
      return { fetched: false, error: String(err) };
    }
  }, [url, mode]);

  test('a script of another site cannot read the API', async () => {
    const stateUrl = `${automator.url}/api/state`;
    // From the console's own origin the state is read.
    await openConsole(page, automator);
    const own = await readState(stateUrl, 'cors');
    assert.equal(own.status, 200);
    assert.equal(JSON.parse(own.body).tokenPresent, false);

    // From the other site the server refuses the request, whether the page
    // asks for a readable (cors) or an opaque (no-cors) answer, and the page
    // learns nothing either way.
    await page.goto(`${otherUrl}/blank`);
    for (const mode of ['cors', 'no-cors']) {
      const seen = await recordStatuses(stateUrl);
      const outcome = await readState(stateUrl, mode);
      const statuses = await seen.stop();
      assert.deepEqual(statuses, [403], `${mode}: statuses the browser received`);
      const learned = outcome.fetched && (outcome.status !== 0 || outcome.body !== '');
      assert.equal(learned, false, `${mode}: the page read ${JSON.stringify(outcome)}`);
    }
  });
});
