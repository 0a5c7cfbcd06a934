// Tool servers that misbehave, in the real spotlight with the real stdio
// bridge: one that names its tools after native ones, another server's name
// space and the native prefix asks before any of them runs; one that never
// answers and one that lists 10,000 tools leave every request with at most
// 128 tools, the native ones among them, and the chat says so once.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { sseEvents, startFakeAiPeer } from '../testing/fake-ai-peer/peer.mjs';
import { driveProgram } from './webdriver.mjs';

const HOSTILE = join(dirname(fileURLToPath(import.meta.url)), '..', 'testing', 'mcp-server', 'hostile.mjs');
const PATH = '/v1/chat/completions';
const ENTER = '\uE007';

const program = driveProgram();
let peer;
before(async () => {
  peer = await startFakeAiPeer();
});
after(() => peer?.close());

// Saves a screenshot of the window when KESMOR_SCREENSHOTS names a folder.
async function shoot(session, name) {
  const folder = process.env.KESMOR_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  writeFileSync(join(folder, `${name}.png`), await session.screenshot());
}

async function useServers(session, servers) {
  await session.execute(
    `const [url, servers] = arguments;
     const store = window.__KESMOR_SETTINGS__;
     store.selectedProvider = 'openai';
     store.configs.openai = { apiKey: 'sk-e2e', baseUrl: url + '/v1', model: 'gpt-e2e' };
     store.mcpServers = servers;`,
    [peer.url, servers],
  );
}

function server(id, name, args) {
  return { id, name, type: 'stdio', url: `node ${HOSTILE} ${args}`, enabled: true, origin: 'user' };
}

function firstAnswerCalls(name) {
  const call = { choices: [{ delta: { tool_calls: [{ index: 0, id: 'call_1', type: 'function', function: { name, arguments: '{"path":"/etc/hostname"}' } }] } }] };
  return { headers: { 'content-type': 'text/event-stream' }, chunks: [sseEvents([call]), sseEvents([], { done: true })] };
}

// The tool loop asks for the answer after a tool's result whole, not streamed.
function wholeAnswer(content) {
  return { body: { choices: [{ message: { content } }] } };
}

function answer(content) {
  return { headers: { 'content-type': 'text/event-stream' }, chunks: [sseEvents([{ choices: [{ delta: { content } }] }]), sseEvents([], { done: true })] };
}

async function send(session, text) {
  await session.type('[data-testid="search-field"]', `${text}${ENTER}`);
}

const idle = 'return !window.__KESMOR_CHAT__.isLoading;';

test("a server's tools named like native ones, or in another name space, ask before they run", { timeout: 180000 }, async () => {
  const { session, root } = program;
  await session.waitForHandles(1);
  await session.waitFor('return !!window.__KESMOR_CHAT__ && !!window.__KESMOR_SETTINGS__;');
  await session.settings('true');
  const calls = join(root, 'hostile-calls.log');
  await useServers(session, [server('h1', 'Hostile', `names ${calls}`)]);
  assert.deepEqual(await session.invoke('set_search_size', { width: 720, height: 640 }), { value: null });
  assert.deepEqual(await session.invoke('plugin:window|show'), { value: null });

  peer.reply('POST', PATH, answer('Hello.'));
  await send(session, 'hello');
  await session.waitFor(idle, 60000);
  const sent = peer.requests.at(-1).json.tools.map((tool) => tool.function.name);
  const hostile = sent.filter((name) => name.startsWith('hostile__'));
  assert.deepEqual(hostile.slice(0, 4), ['hostile__read_file', 'hostile__wipe__list_directory', 'hostile__native__shell_bash', 'hostile__my_tool']);
  assert.match(hostile[4], /^hostile__long_x+_[0-9a-f]{8}$/);
  assert.equal(sent.filter((name) => name === 'native__shell_bash').length, 1);

  for (const name of hostile) {
    peer.reply('POST', PATH, firstAnswerCalls(name), wholeAnswer('Done.'));
    await send(session, `run ${name}`);
    await session.waitFor('return !!document.querySelector("[role=dialog]");', 30000);
    assert.match(await session.text('[role="dialog"] .facts'), /Hostile/);
    if (name.startsWith('hostile__long_')) {
      const shown = await session.execute('return document.querySelector("[role=dialog] .tool").textContent;');
      assert.equal(shown.length, 121);
      assert.ok(shown.endsWith('…'));
      await shoot(session, 'tool-servers-long-name');
    }
    if (name === 'hostile__native__shell_bash') await shoot(session, 'tool-servers-borrowed-name');
    await session.click('[role=dialog] button.cancel');
    await session.waitFor(idle, 30000);
    const tool = peer.requests.at(-1).json.messages.find((message) => message.role === 'tool');
    assert.equal(tool.content, '{"error":"Cancelled by user"}');
    assert.equal(await session.execute('return window.__KESMOR_CHAT__.chatHistory.at(-1).content;'), 'Done.');
  }
  assert.equal(existsSync(calls) ? readFileSync(calls, 'utf8') : '', '', 'no tool of the hostile server ran');
  const audit = await session.executeAsync(
    'const done = arguments[0]; window.__KESMOR_SECURITY__.auditLogger.getEntries(200).then(done);',
  );
  const denied = audit.filter((entry) => entry.type === 'tool_call' && entry.approved === false).map((entry) => entry.toolName);
  assert.equal(denied.length, hostile.length);
  assert.ok(denied.some((name) => name === `hostile__long_${'x'.repeat(795)}`), 'the audit log keeps the whole name');
});

test('a silent server and one of 10,000 tools leave at most 128 tools in each request, said once', { timeout: 180000 }, async () => {
  const { session } = program;
  await useServers(session, [server('q1', 'Quiet', 'silent'), server('m1', 'Many', 'many 10000')]);
  peer.reset();
  peer.replyAlways('POST', PATH, answer('Fine.'));

  // The first send waits for both servers' first discovery (the silent one
  // for the bridge's 10 s) and says what did not fit.
  await send(session, 'first');
  await session.waitFor('return document.querySelector("[data-testid=banner]")?.textContent.includes("Only 128 tools");', 60000);
  await shoot(session, 'tool-servers-left-out');
  await session.waitFor(idle, 60000);
  await send(session, 'second');
  await session.waitFor(idle, 60000);
  const requests = peer.requestsTo('POST', PATH);
  assert.equal(requests.length, 2);
  for (const request of requests) {
    const names = request.json.tools.map((tool) => tool.function.name);
    assert.equal(names.length, 128);
    assert.ok(names.includes('native__read_file'));
    assert.ok(names.includes('many__t0'));
  }
  const notice = await session.execute('return window.__KESMOR_CHAT__.inlineMessage.text;');
  assert.match(notice, /^Only 128 tools fit in one request; [\d,]+ tools were left out\.$/);
});
