// Shared pieces of the browser tests: the sandbox hub and the Automator as
// real processes, a headless Chromium, and small waiting helpers.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const binDir = process.env.QV_BIN_DIR || path.join(repoRoot, 'build', 'bin');

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A port that nothing listens on right now (the kernel's choice).
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One child process with its output kept, so that a failing test can show it.
class Child {
  constructor(name, file, args, env) {
    this.name = name;
    this.output = '';
    this.proc = spawn(file, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => resolve({ code, signal }));
      // A program that cannot be started never exits: count that as the end.
      this.proc.on('error', (err) => {
        this.output += `\n[spawn error] ${err.message}`;
        resolve({ code: null, signal: null, error: err });
      });
    });
    this.ended = false;
    this.exited.then(() => { this.ended = true; });
    for (const stream of [this.proc.stdout, this.proc.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (chunk) => {
        this.output += chunk;
        if (this.output.length > 200000) this.output = this.output.slice(-100000);
      });
    }
  }

  tail(lines = 40) {
    return this.output.split('\n').slice(-lines).join('\n');
  }

  async waitForOutput(pattern, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      const m = pattern.exec(this.output);
      if (m) return m;
      if (this.ended) break;
      await sleep(50);
    }
    throw new Error(`${this.name} did not print ${pattern} in time:\n${this.tail()}`);
  }

  async stop() {
    if (this.ended) return;
    this.proc.kill('SIGTERM');
    const done = await Promise.race([this.exited.then(() => true), sleep(5000).then(() => false)]);
    if (!done) {
      this.proc.kill('SIGKILL');
      await this.exited;
    }
  }
}

// The sandbox hub on a free port; resolves once it has announced its address.
export async function startSandboxHub(extraArgs = []) {
  const exe = path.join(binDir, 'quorvia-sandbox-hub');
  if (!fs.existsSync(exe)) throw new Error(`${exe} is missing: build the project first`);
  const child = new Child('sandbox hub', exe, ['--port', '0', ...extraArgs], {});
  try {
    const m = await child.waitForOutput(/Sandbox hub listening on (http:\/\/\S+)/, 15000);
    child.url = m[1];
  } catch (err) {
    await child.stop();
    throw err;
  }
  return child;
}

// The access token of each console started here, by its address, so that
// helpers given only the address can open the console the way its operator
// does: through the address the launcher printed.
const consoleTokens = new Map();

// The address of a console (its `url`, or the address itself).
function consoleBase(consoleOrUrl) {
  return (typeof consoleOrUrl === 'string' ? consoleOrUrl : consoleOrUrl.url).replace(/\/+$/, '');
}

// The access token of a console started by startAutomator (undefined else).
export function consoleToken(consoleOrUrl) {
  if (typeof consoleOrUrl !== 'string' && consoleOrUrl.token) return consoleOrUrl.token;
  return consoleTokens.get(consoleBase(consoleOrUrl));
}

// The headers a local tool sends to the API: the token as a Bearer credential.
export function authHeaders(consoleOrUrl, headers = {}) {
  const token = consoleToken(consoleOrUrl);
  return token ? { ...headers, Authorization: `Bearer ${token}` } : { ...headers };
}

// fetch() on the console's API with its token: `route` is a path such as
// "/api/state"; `init` as for fetch (its headers are kept).
export function apiFetch(consoleOrUrl, route, init = {}) {
  return fetch(`${consoleBase(consoleOrUrl)}${route}`, { ...init, headers: authHeaders(consoleOrUrl, init.headers || {}) });
}

// Opens the console in `page` through the printed address (which trades the
// token for the console's cookie and comes back without it), then goes to
// `route` ("/", or "/#/run" and the like) when it is another page.
export async function openConsole(page, consoleOrUrl, route = '/') {
  const base = consoleBase(consoleOrUrl);
  const token = consoleToken(consoleOrUrl);
  const hash = route.includes('#') ? route.slice(route.indexOf('#')) : '';
  const pathAndQuery = route.includes('#') ? route.slice(0, route.indexOf('#')) : route;
  if (!token) return page.goto(`${base}${route}`);
  const [pathname, query = ''] = pathAndQuery.split('?');
  if (pathname !== '/' && pathname !== '') {
    await page.goto(`${base}/?token=${encodeURIComponent(token)}`);
    return page.goto(`${base}${route}`);
  }
  return page.goto(`${base}/?${query ? `${query}&` : ''}token=${encodeURIComponent(token)}${hash}`);
}

// The Automator on a free port with its own workspace folder; resolves once
// /api/healthz answers and the launcher has printed the address with its
// access token. The child carries `url` (the plain address), `token`,
// `accessUrl` (the printed address), `authHeaders` and `fetch(route, init)`
// (the API with the token).
export async function startAutomator(extraEnv = {}) {
  const exe = path.join(binDir, 'quorvia-automator');
  if (!fs.existsSync(exe)) throw new Error(`${exe} is missing: build the project first`);
  const port = await freePort();
  const workdir = tempDir('qv-ui-work-');
  // The changelog service is pointed at a closed local port: the page must
  // cope with an unreachable service, and the tests reach nothing outside.
  const closedPort = await freePort();
  const child = new Child('automator', exe, ['--port', String(port), '--no-open-browser'], {
    QUORVIA_AUTOMATOR_WORKDIR: workdir,
    CHANGELOG_API_BASE_URL: `http://127.0.0.1:${closedPort}`,
    LOG_LEVEL: 'INFO',
    ...extraEnv,
  });
  child.url = `http://127.0.0.1:${port}`;
  child.workdir = workdir;
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      const res = await fetch(`${child.url}/api/healthz`);
      if (res.ok) break;
    } catch { /* not listening yet */ }
    if (child.ended || Date.now() > deadline) {
      await child.stop();
      throw new Error(`automator did not answer /api/healthz:\n${child.tail()}`);
    }
    await sleep(100);
  }
  try {
    const printed = await child.waitForOutput(/Open the console at: (http:\/\/\S+)/, 10000);
    child.accessUrl = printed[1];
    child.token = new URL(child.accessUrl).searchParams.get('token');
  } catch (err) {
    await child.stop();
    throw err;
  }
  consoleTokens.set(child.url, child.token);
  child.authHeaders = { Authorization: `Bearer ${child.token}` };
  child.fetch = (route, init = {}) => apiFetch(child, route, init);
  child.exited.then(() => consoleTokens.delete(child.url));
  return child;
}

// Headless Chromium with a fresh profile.
export async function launchBrowser() {
  const profile = tempDir('qv-ui-profile-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1366, height: 860 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  context.profileDir = profile;
  return context;
}

// The sandbox's seed document (users, pipelines, databases).
// A sandbox hub (started with `hubArgs`), a console (with `automatorEnv`) and
// a browser page for one test file. The page's uncaught errors go into
// `pageErrors`. `stop()` closes them all and removes their folders; a start
// that fails half-way stops what it had started.
export async function startStack({ hubArgs = [], automatorEnv = {}, pageErrors = [] } = {}) {
  const stack = { pageErrors };
  stack.stop = async () => {
    if (stack.browser) await stack.browser.close();
    if (stack.automator) await stack.automator.stop();
    if (stack.hub) await stack.hub.stop();
    for (const dir of [stack.automator && stack.automator.workdir, stack.browser && stack.browser.profileDir]) {
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    }
  };
  try {
    stack.hub = await startSandboxHub(hubArgs);
    stack.automator = await startAutomator(automatorEnv);
    stack.browser = await launchBrowser();
    stack.page = stack.browser.pages()[0] || await stack.browser.newPage();
    stack.page.on('pageerror', (err) => pageErrors.push(err.message));
  } catch (err) {
    await stack.stop();
    throw err;
  }
  return stack;
}

export function readSeed() {
  for (const candidate of [path.join(binDir, 'sandbox_seed.json'), path.join(repoRoot, 'data', 'sandbox_seed.json')]) {
    if (fs.existsSync(candidate)) return JSON.parse(fs.readFileSync(candidate, 'utf8'));
  }
  throw new Error('sandbox_seed.json not found');
}

export function demoUser(seed) {
  const user = (seed.users || []).find((u) => u && (u.username || u.userName) && u.password);
  if (!user) throw new Error('the sandbox seed names no user with a password');
  return { username: user.username || user.userName, password: user.password };
}

// Polls `probe` until it returns a truthy value.
// Opens the console and logs in through its form to a plain-HTTP hub.
// `consoleUrl` is the console's address (or the console started by
// startAutomator): the page opens it through the printed address.
export async function logInThroughForm(page, consoleUrl, hubUrl, user) {
  await openConsole(page, consoleUrl);
  await page.waitForSelector('#login-form', { state: 'visible' });
  await page.fill('#login-base-url', hubUrl);
  await page.fill('#login-username', user.username);
  await page.fill('#login-password', user.password);
  await page.setChecked('#login-use-ssl', false);
  await page.setChecked('#login-skip-verify', false);
  await page.press('#login-password', 'Enter');
  await page.waitForSelector('#app-shell', { state: 'visible' });
}

export async function waitFor(probe, { timeoutMs = 10000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

// The run log as the page shows it, one entry per .log-line: its text, and
// for a folded line its head and its detail (the fold is opened to read it).
export async function readLogView(page, selector = '#run-log') {
  return page.$$eval(`${selector} .log-line`, (lines) => lines.map((line) => {
    const fold = line.querySelector('.log-fold');
    if (!fold) return { text: line.textContent, folded: false };
    if (fold.getAttribute('aria-expanded') !== 'true') fold.click();
    const head = line.querySelector('.log-head');
    const headText = [...head.childNodes].filter((n) => n !== fold).map((n) => n.textContent).join('');
    return { folded: true, head: headText, detail: line.querySelector('.log-detail').textContent, label: fold.textContent };
  }));
}

// Lines of the API (escape sequences removed) against the page's view: plain
// lines shown as they are; folded ones with the same head and, opened, the
// same detail (JSON compared as values: it is shown indented).
export function logViewMismatch(shown, plainLines) {
  if (shown.length !== plainLines.length) return `${shown.length} lines shown, ${plainLines.length} in the log`;
  for (let i = 0; i < shown.length; i += 1) {
    const s = shown[i];
    const plain = plainLines[i];
    if (!s.folded) {
      if (s.text !== plain) return `line ${i}: ${JSON.stringify(s.text)} != ${JSON.stringify(plain)}`;
      continue;
    }
    if (!plain.startsWith(s.head)) return `line ${i}: head ${JSON.stringify(s.head)} does not start ${JSON.stringify(plain.slice(0, 80))}`;
    const rest = plain.slice(s.head.length);
    let same;
    try { same = JSON.stringify(JSON.parse(rest)) === JSON.stringify(JSON.parse(s.detail)); } catch { same = rest.replace(/^\n/, '') === s.detail; }
    if (!same) return `line ${i}: detail differs from ${JSON.stringify(rest.slice(0, 80))}`;
  }
  return null;
}

// True when the page can scroll sideways (wider than its window).
export async function scrollsSideways(page) {
  return page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 0.5 ||
    document.body.scrollWidth > window.innerWidth + 0.5);
}
