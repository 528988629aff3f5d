// The assistant tool server with the official MCP SDK client: quorvia-mcp
// over stdio as the install route configures it for a client, and the web
// application's Streamable HTTP and legacy SSE transports; tools, resources,
// argument and hub failures against the sandbox hub; Origin and Host
// refusals; and the conformance suite against /mcp.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { demoUser, readSeed, startAutomator, startSandboxHub, tempDir } from './helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const CRM = '7f3c1a20-crm-0001';
const seed = readSeed();
const user = demoUser(seed);

function newClient() {
  return new Client({ name: 'quorvia-test-client', version: '1.0.0' }, { capabilities: {} });
}

const textOf = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

// What every transport must do with the sandbox behind it.
async function exerciseTools(client) {
  const { tools } = await client.listTools();
  assert.equal(tools.length, 47);
  assert.equal(tools[0].name, 'list_pipelines');
  assert.ok(tools.every((t) => t.inputSchema.properties.token && t.annotations), 'token and hints on every tool');

  const pipelines = JSON.parse(textOf(await client.callTool({ name: 'list_pipelines', arguments: {} })));
  assert.deepEqual(pipelines.map((p) => p.pipelineId), seed.pipelines.map((p) => p.pipelineId));

  const status = await client.callTool({ name: 'get_pipeline_status', arguments: { pipeline_id: CRM } });
  assert.equal(status.isError, false);
  const summary = JSON.parse(textOf(status));
  assert.equal(summary.pipeline_id, CRM);
  assert.equal(summary.total_entities, seed.pipelines.find((p) => p.pipelineId === CRM).entities.length);

  const { contents } = await client.readResource({ uri: 'quorvia://pipelines' });
  assert.equal(contents[0].mimeType, 'application/json');
  assert.equal(JSON.parse(contents[0].text)[0].pipelineId, CRM);

  const missing = await client.callTool({ name: 'get_pipeline', arguments: {} });
  assert.equal(missing.isError, true);
  assert.equal(textOf(missing), "ERROR: Missing required argument 'pipeline_id'");
}

// A local tool in front of the console, as an operator's script would be: it
// forwards every request as it came, adding the console's access token as a
// Bearer credential and naming the console in Host and Origin where the
// client named the tool (foreign names pass unchanged, so the console still
// judges them).
function startBearerProxy(automator) {
  const target = new URL(automator.url);
  const server = http.createServer((req, res) => {
    const own = [`127.0.0.1:${server.address().port}`, `localhost:${server.address().port}`];
    const headers = { ...req.headers, authorization: `Bearer ${automator.token}` };
    if (own.includes(headers.host)) headers.host = target.host;
    if (headers.origin && own.some((h) => headers.origin === `http://${h}`)) headers.origin = target.origin;
    const upstream = http.request({ host: target.hostname, port: target.port, method: req.method, path: req.url, headers },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      });
    upstream.on('error', () => res.destroy());
    res.on('close', () => upstream.destroy());
    req.pipe(upstream);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('assistant tool server', () => {
  let hub;
  let automator;
  let home;

  const sandbox = (method, route, body) => fetch(`${hub.url}${route}`, {
    method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
  });

  before(async () => {
    hub = await startSandboxHub();
    home = tempDir('qv-mcp-home-');
    automator = await startAutomator({ HOME: home });
    const login = await automator.fetch(`/api/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ baseUrl: hub.url, username: user.username, password: user.password, useSsl: false, skipVerify: false }),
    });
    assert.equal(login.status, 200);
  });

  after(async () => {
    // Logging out removes the token file the login left for quorvia-mcp.
    if (automator) await automator.fetch(`/api/logout`, { method: 'POST' }).catch(() => {});
    if (automator) await automator.stop();
    if (hub) await hub.stop();
    for (const dir of [home, automator && automator.workdir]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('a client configured by the install route runs quorvia-mcp over stdio on the login', async () => {
    const res = await automator.fetch(`/api/mcp/install`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ clients: ['cursor', 'claude'] }),
    });
    assert.equal(res.status, 200);
    assert.equal((await res.json()).message,
      'MCP server configured for: cursor, claude. Restart the client app(s) to activate.');
    const config = JSON.parse(fs.readFileSync(path.join(home, '.cursor', 'mcp.json'), 'utf8'));
    const entry = config.mcpServers.quorvia;
    assert.ok(fs.existsSync(entry.command), entry.command);
    assert.deepEqual(Object.keys(entry.env), ['QUORVIA_HOME']);

    // Started exactly as the client would start it (no token, no hub URL of its own).
    const transport = new StdioClientTransport({ command: entry.command, args: entry.args, env: entry.env, stderr: 'pipe' });
    let stderr = '';
    transport.stderr.on('data', (chunk) => { stderr += chunk; });
    const client = newClient();
    await client.connect(transport);
    try {
      assert.deepEqual(client.getServerVersion(), { name: 'quorvia-automator', version: '1.0.0' });
      await exerciseTools(client);
    } finally {
      await client.close();
    }
    assert.match(stderr, /Looking for token file at: .*\.quorvia_mcp_token \(exists=True\)/);
  });

  test('Streamable HTTP: tools, resources, a hub failure, an unknown tool and the session', async () => {
    const transport = new StreamableHTTPClientTransport(new URL(`${automator.url}/mcp`),
      { requestInit: { headers: automator.authHeaders } });
    const client = newClient();
    await client.connect(transport);
    try {
      assert.match(transport.sessionId, /^[0-9a-f]{32}$/);
      assert.deepEqual(client.getServerVersion(), { name: 'quorvia-automator', version: '1.0.0' });
      await exerciseTools(client);

      await sandbox('POST', '/__sandbox/fail', { path: '/snapshot-status$', status: 500, body: { message: 'store down' } });
      try {
        const failed = await client.callTool({ name: 'get_pipeline_snapshot_status', arguments: { pipeline_id: CRM } });
        assert.equal(failed.isError, true);
        assert.match(textOf(failed), new RegExp(`^ERROR: Vantor request GET /pipelines/${CRM}/snapshot-status failed: 500 .*store down`));
      } finally {
        await sandbox('DELETE', '/__sandbox/fail');
      }

      await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }),
        (err) => err.code === -32602 && /Unknown tool: no_such_tool/.test(err.message));

      // Once the client ends its session, the session id is unknown.
      const session = transport.sessionId;
      await transport.terminateSession();
      const after = await automator.fetch('/mcp', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', 'Mcp-Session-Id': session },
        body: JSON.stringify({ jsonrpc: '2.0', id: 9, method: 'ping' }),
      });
      assert.equal(after.status, 404);
    } finally {
      await client.close();
    }
  });

  test('legacy SSE transport at /mcp/sse', async () => {
    const client = newClient();
    await client.connect(new SSEClientTransport(new URL(`${automator.url}/mcp/sse`),
      { requestInit: { headers: automator.authHeaders } }));
    try {
      await exerciseTools(client);
      const count = JSON.parse(textOf(await client.callTool({ name: 'get_notification_count', arguments: {} })));
      assert.equal(count.total, seed.notifications.length);
    } finally {
      await client.close();
    }
  });

  test('every transport refuses a foreign Origin and a foreign Host', async () => {
    const { port } = new URL(automator.url);
    const ask = (method, route, headers) => new Promise((resolve, reject) => {
      const req = http.request({ host: '127.0.0.1', port, method, path: route, headers }, (res) => {
        res.resume();
        resolve(res.statusCode);
      });
      req.on('error', reject);
      req.end(method === 'POST' ? '{}' : undefined);
    });
    const routes = [['POST', '/mcp'], ['GET', '/mcp'], ['GET', '/mcp/sse'], ['POST', '/mcp/messages/?session_id=' + 'e'.repeat(32)]];
    for (const [method, route] of routes) {
      const base = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
      assert.equal(await ask(method, route, { ...base, Origin: 'http://evil.example.com' }), 403, `${method} ${route} origin`);
      assert.equal(await ask(method, route, { ...base, Host: 'evil.example.com' }), 403, `${method} ${route} host`);
      assert.equal(await ask(method, route, { ...base, Host: `evil.example.com:${port}`, Origin: `http://evil.example.com:${port}` }),
        403, `${method} ${route} rebinding`);
    }
  });

  test('a client without the access token, or with a wrong one, reaches no tool', async () => {
    for (const headers of [{}, { Authorization: `Bearer ${'0'.repeat(automator.token.length)}` }]) {
      const streamable = newClient();
      await assert.rejects(streamable.connect(new StreamableHTTPClientTransport(new URL(`${automator.url}/mcp`),
        { requestInit: { headers } })), /401|Access token missing or wrong/);
      const legacy = newClient();
      await assert.rejects(legacy.connect(new SSEClientTransport(new URL(`${automator.url}/mcp/sse`),
        { requestInit: { headers } })), /401|Access token missing or wrong/);
    }
  });

  test('the conformance suite passes every scenario it applies to', async () => {
    const cli = path.join(here, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');
    // The suite cannot send a header: it talks to a local tool that adds the token.
    const proxy = await startBearerProxy(automator);
    const child = spawn(process.execPath, [cli, 'server', '--url', `http://127.0.0.1:${proxy.address().port}/mcp`,
      '--suite', 'all', '--expected-failures', path.join(here, 'conformance-expected-failures.yml')],
    { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const code = await new Promise((resolve) => child.on('exit', resolve));
    proxy.closeAllConnections();
    await new Promise((resolve) => proxy.close(resolve));
    assert.equal(code, 0, output.slice(-4000));
    assert.match(output, /Baseline check passed/);
    for (const scenario of ['server-initialize', 'ping', 'tools-list', 'resources-list', 'server-sse-multiple-streams',
      'dns-rebinding-protection']) {
      assert.match(output, new RegExp(`✓ ${scenario}: [1-9]\\d* passed, 0 failed`), scenario);
    }
  });
});
