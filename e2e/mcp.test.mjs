// Tool servers added through the real MCP screen: a stdio server started by
// the back end for every request and an HTTP server on loopback, both our own
// test server. Both are found after the native tools and called, from the
// settings window and from the spotlight.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { HOOK_TIMEOUT, driveProgram, endProcess } from './webdriver.mjs';

const SERVER = join(dirname(fileURLToPath(import.meta.url)), '..', 'testing', 'mcp-server', 'server.mjs');

const program = driveProgram();
let httpServer;
let httpUrl;

before(async () => {
  httpServer = spawn(process.execPath, [SERVER, '--http'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let seen = '';
  for await (const chunk of httpServer.stdout) {
    seen += chunk;
    const found = seen.match(/listening on (\S+)/);
    if (found) {
      httpUrl = found[1];
      break;
    }
  }
  assert.ok(httpUrl, 'the HTTP test server did not start');
}, { timeout: HOOK_TIMEOUT });

after(async () => {
  if (httpServer) await endProcess(httpServer);
}, { timeout: HOOK_TIMEOUT });

// Runs a call of the window's tool service: { value } or { error }.
function mcp(session, expression) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const mcp = window.__KESMOR_MCP__;
     Promise.resolve().then(() => ${expression})
       .then((value) => done({ value }), (error) => done({ error: String(error?.message ?? error) }));`,
  );
}

async function addServer(session, { name, stdio, address }) {
  await session.click('button.add');
  await session.waitFor('return !!document.querySelector("#mcp-name");');
  await session.type('#mcp-name', name);
  if (stdio) await session.click('.types button:nth-child(2)');
  await session.type('#mcp-url', address);
  await session.click('.dialog button[type=submit]');
  await session.waitFor('return !document.querySelector(".dialog");');
}

test('a stdio and an HTTP server added on the screen are found after the native tools and called', async () => {
  const { session } = program;
  const [spotlight] = await session.waitForHandles(1);
  assert.deepEqual(await session.invoke('open_settings_window'), { value: null });
  const settingsWindow = (await session.waitForHandles(2)).find((handle) => handle !== spotlight);
  await session.switchTo(settingsWindow);
  await session.waitFor('return location.pathname === "/settings" && !!window.__KESMOR_MCP__;');
  await session.settings('true');

  await session.click('#tab-mcp');
  await session.waitFor('return !!document.querySelector("button.add");');
  await addServer(session, { name: 'Local test tools', stdio: true, address: `node ${SERVER}` });
  await addServer(session, { name: 'Remote test tools', stdio: false, address: httpUrl });
  const names = await session.execute('return [...document.querySelectorAll(".server .name")].map((n) => n.textContent);');
  assert.deepEqual(names, ['Local test tools', 'Remote test tools']);

  for (const handle of [settingsWindow, spotlight]) {
    await session.switchTo(handle);
    await session.waitFor('return window.__KESMOR_SETTINGS__?.mcpServers.length === 2;');
    const { value: found, error } = await mcp(
      session,
      'mcp.getTools().then((list) => list.map((entry) => [entry.server.name, entry.tools.map((tool) => tool.name)]))',
    );
    assert.equal(error, undefined);
    assert.equal(found[0][0], 'Linux OS Integration');
    assert.ok(found[0][1].includes('native__read_file'));
    assert.deepEqual(found.slice(1), [
      ['Local test tools', ['echo', 'add', 'env', 'fail']],
      ['Remote test tools', ['echo', 'add', 'env', 'fail']],
    ]);

    const ids = await session.execute('return window.__KESMOR_SETTINGS__.mcpServers.map((server) => server.id);');
    const echoed = await mcp(session, `mcp.callTool(${JSON.stringify(ids[0])}, 'echo', { text: 'olá ${handle}' })`);
    assert.deepEqual(echoed.value.content, [{ type: 'text', text: `olá ${handle}` }]);
    const added = await mcp(session, `mcp.callTool(${JSON.stringify(ids[1])}, 'add', { a: 2, b: 40 })`);
    assert.deepEqual(added.value.content, [{ type: 'text', text: '42' }]);
  }
});
