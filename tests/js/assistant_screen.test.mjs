// The Assistant screen in headless Chromium: the clients found under a
// temporary home folder with their status, the install of the ticked ones
// (a broken configuration is reported and left as it was), and the addresses
// of the HTTP transports.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { demoUser, launchBrowser, readSeed, startAutomator, startSandboxHub, tempDir, waitFor, logInThroughForm } from './helpers.mjs';

const user = demoUser(readSeed());

describe('assistant screen', () => {
  let hub;
  let automator;
  let browser;
  let page;
  let home;
  const pageErrors = [];
  const claudeFile = () => path.join(home, '.config', 'Claude', 'claude_desktop_config.json');

  before(async () => {
    home = tempDir('qv-assistant-home-');
    // Cursor is installed but not configured; Windsurf already has our entry;
    // Claude's file is broken.
    fs.mkdirSync(path.join(home, '.cursor'));
    fs.mkdirSync(path.join(home, '.codeium', 'windsurf'), { recursive: true });
    fs.writeFileSync(path.join(home, '.codeium', 'windsurf', 'mcp_config.json'),
      JSON.stringify({ mcpServers: { quorvia: { command: 'quorvia-mcp' } } }));
    fs.mkdirSync(path.dirname(claudeFile()), { recursive: true });
    fs.writeFileSync(claudeFile(), '{"mcpServers": ');

    hub = await startSandboxHub();
    automator = await startAutomator({ HOME: home });
    browser = await launchBrowser();
    page = browser.pages()[0] || await browser.newPage();
    page.on('pageerror', (err) => pageErrors.push(err.message));
    await logInThroughForm(page, automator.url, hub.url, user);
  });

  after(async () => {
    if (browser) await browser.close();
    if (automator) await automator.fetch(`/api/logout`, { method: 'POST' }).catch(() => {});
    if (automator) await automator.stop();
    if (hub) await hub.stop();
    for (const dir of [home, automator && automator.workdir, browser && browser.profileDir]) {
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    }
    assert.deepEqual(pageErrors, []);
  });

  const rows = () => page.$$eval('#assistant-clients-body tr[data-client]', (trs) => trs.map((tr) => ({
    key: tr.dataset.client,
    ticked: tr.querySelector('input').checked,
    file: tr.querySelector('td.mono').textContent,
    status: tr.querySelector('.status-badge').textContent,
  })));

  test('clients with their status, pre-ticked when found but not configured', async () => {
    await page.click('#nav-list a[data-screen="assistant"]');
    await page.waitForSelector('#screen-assistant', { state: 'visible' });
    await waitFor(async () => (await rows()).length === 3, { what: 'client rows' });
    assert.deepEqual(await rows(), [
      { key: 'claude', ticked: true, file: claudeFile(), status: 'found, not configured' },
      { key: 'windsurf', ticked: false, file: path.join(home, '.codeium', 'windsurf', 'mcp_config.json'), status: 'installed' },
      { key: 'cursor', ticked: true, file: path.join(home, '.cursor', 'mcp.json'), status: 'found, not configured' },
    ]);
    assert.equal((await page.textContent('#assistant-url-streamable')).trim(), `${automator.url}/mcp`);
    assert.equal((await page.textContent('#assistant-url-sse')).trim(), `${automator.url}/mcp/sse`);
    assert.match(await page.textContent('#assistant-http-token'), /Authorization: Bearer <token>.*\.quorvia_access_token/);
  });

  test('install configures the ticked clients and reports the broken file', async () => {
    await page.click('#assistant-install');
    await page.waitForSelector('#assistant-result:not([hidden])');
    const result = (await page.textContent('#assistant-result')).trim();
    assert.equal(result, 'MCP server configured for: cursor. Restart the client app(s) to activate. Errors: '
      + `claude: existing config is not valid JSON (${claudeFile()})`);
    assert.match(await page.getAttribute('#assistant-result', 'class'), /alert-warn/);
    await waitFor(async () => (await rows()).find((r) => r.key === 'cursor').status === 'installed',
      { what: 'cursor shown installed' });
    assert.equal(fs.readFileSync(claudeFile(), 'utf8'), '{"mcpServers": ');
    const entry = JSON.parse(fs.readFileSync(path.join(home, '.cursor', 'mcp.json'), 'utf8')).mcpServers.quorvia;
    assert.deepEqual(entry.args, ['--transport', 'stdio']);

    // Nothing ticked: nothing to install.
    for (const box of await page.$$('#assistant-clients-body input:checked')) await box.uncheck();
    assert.equal(await page.isDisabled('#assistant-install'), true);
  });
});
