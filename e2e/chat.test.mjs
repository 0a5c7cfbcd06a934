// A request typed in the spotlight, end to end: the provider (the fake peer)
// streams a first answer that reads a file and writes another, the write is
// allowed in the confirmation dialog, the second request carries both
// results, the final answer is shown, and the history database holds the
// whole turn.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { sseEvents, startFakeAiPeer } from '../testing/fake-ai-peer/peer.mjs';
import { driveProgram } from './webdriver.mjs';

const ENTER = '\uE007';
const NOTE = 'Buy oat milk and coffee beans.';
const PATH = '/v1/chat/completions';

const program = driveProgram();
let peer;
before(async () => {
  peer = await startFakeAiPeer();
});
after(() => peer?.close());

// What the spotlight's conversation holds, for a failure's message.
async function chatState(session) {
  return session.execute(
    `const chat = window.__KESMOR_CHAT__;
     return JSON.stringify({ loading: chat.isLoading, notice: chat.inlineMessage, history: chat.chatHistory, calls: chat.toolCalls });`,
  );
}

async function waitWithState(session, script, limit) {
  try {
    await session.waitFor(script, limit);
  } catch (error) {
    error.message += `\n--- chat ---\n${await chatState(session)}\n--- peer saw ${peer.requests.length} requests`;
    throw error;
  }
}

function toolCall(index, id, name, args) {
  return { choices: [{ delta: { tool_calls: [{ index, id, type: 'function', function: { name, arguments: JSON.stringify(args) } }] } }] };
}

test('a typed request runs two tools, one allowed in the dialog, and ends in the final answer', async () => {
  const { session, root } = program;
  const home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  const fixture = join(home, 'note.txt');
  const copy = join(home, 'copy.txt');
  writeFileSync(fixture, NOTE);

  peer.reply('POST', PATH, {
    headers: { 'content-type': 'text/event-stream' },
    chunks: [
      sseEvents([{ choices: [{ delta: { content: 'Reading your note' } }] }]),
      sseEvents([toolCall(0, 'call_read', 'native__read_file', { path: fixture })]),
      sseEvents([toolCall(1, 'call_write', 'native__write_file', { path: copy, content: NOTE })]),
      sseEvents([], { done: true }),
    ],
  });
  peer.reply('POST', PATH, {
    body: { choices: [{ message: { content: 'I copied your note to copy.txt.' } }], usage: { prompt_tokens: 40, completion_tokens: 9, total_tokens: 49 } },
  });

  await session.waitForHandles(1);
  await session.waitFor('return !!window.__KESMOR_CHAT__ && !!window.__KESMOR_SETTINGS__;');
  await session.settings('true');
  await session.execute(
    `const [url] = arguments;
     const store = window.__KESMOR_SETTINGS__;
     store.selectedProvider = 'openai';
     store.configs.openai = { apiKey: 'sk-e2e', baseUrl: url + '/v1', model: 'gpt-e2e' };`,
    [peer.url],
  );
  assert.deepEqual(await session.invoke('set_search_size', { width: 720, height: 640 }), { value: null });
  assert.deepEqual(await session.invoke('plugin:window|show'), { value: null });

  await session.type('[data-testid="search-field"]', `Copy my note${ENTER}`);
  await waitWithState(session, 'return document.querySelector("[role=dialog]")?.textContent.includes("Write File") === true;', 60000);
  // The read ran without asking; only the write waits for the user.
  assert.equal(peer.requestsTo('POST', PATH).length, 1);
  await session.click('[role="dialog"] button.allow');

  await waitWithState(
    session,
    'return [...document.querySelectorAll(\'[data-testid="message-assistant"] .markdown\')].some((m) => m.textContent.trim() === "I copied your note to copy.txt.");',
    60000,
  );
  await session.waitFor('return window.__KESMOR_CHAT__.isLoading === false;');
  assert.equal(readFileSync(copy, 'utf8'), NOTE);

  const [first, second] = peer.requestsTo('POST', PATH);
  assert.equal(first.json.stream, true);
  assert.ok(first.json.tools.some((tool) => tool.function.name === 'native__write_file'));
  const answers = second.json.messages.filter((message) => message.role === 'tool');
  assert.deepEqual(
    answers.map((message) => message.tool_call_id),
    ['call_read', 'call_write'],
  );
  assert.ok(answers[0].content.includes(NOTE), `the read result reaches the model: ${answers[0].content}`);
  assert.ok(answers[1].content.length > 0);

  const shown = await session.execute('return window.__KESMOR_CHAT__.toolCalls.map((call) => [call.name, call.status]);');
  assert.deepEqual(shown, [
    ['native__read_file', 'completed'],
    ['native__write_file', 'completed'],
  ]);

  // The history database holds the session and the whole turn.
  const sessionId = await session.execute('return window.__KESMOR_TICKETS__.currentSession.id;');
  const db = join(root, 'data', 'quilm', 'quilm.db');
  const rows = () =>
    execFileSync('sqlite3', ['-json', db, `SELECT event_type, role, content FROM agent_events WHERE session_id = '${sessionId}' ORDER BY timestamp, rowid`], {
      encoding: 'utf8',
    });
  let events = [];
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    events = JSON.parse(rows() || '[]');
    if (events.some((event) => event.event_type === 'decision')) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const kinds = events.map((event) => [event.event_type, event.role]);
  assert.deepEqual(
    kinds.filter(([kind]) => kind === 'message'),
    [
      ['message', 'user'],
      ['message', 'assistant'],
      ['message', 'assistant'],
    ],
  );
  assert.equal(events.find((event) => event.event_type === 'message').content, 'Copy my note');
  const tools = events.filter((event) => event.event_type === 'tool_call').map((event) => event.content.split('\n')[0]);
  assert.deepEqual(tools, ['Tool: read_file', 'Tool: write_file']);
  assert.match(events.find((event) => event.event_type === 'decision').content, /^Reasoning: Executed 2 tools successfully and 0 errors\.\nChosen: Stop using tools$/);
  const stored = execFileSync('sqlite3', [db, `SELECT count(*) FROM sessions WHERE id = '${sessionId}'`], { encoding: 'utf8' });
  assert.equal(stored.trim(), '1');

  if (process.env.KESMOR_SCREENSHOTS) {
    // The window's picture follows the page by a few frames.
    await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    writeFileSync(join(process.env.KESMOR_SCREENSHOTS, 'chat.png'), await session.screenshot());
  }
});
