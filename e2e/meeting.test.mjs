// A meeting in the real program: Ctrl+M starts it, the tones spoken into the
// pipe microphone are transcribed by the model fetched from the fake hub,
// six seconds of silence settle them, the next analysis sends them to the
// provider (the fake peer) and its insight is shown; Ctrl+M ends it, the
// summary is shown and its memories are stored. The history database holds
// the chunk, its insight and the summary in one session, and the memories
// name that session.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startFakeAiPeer } from '../testing/fake-ai-peer/peer.mjs';
import { startFakeModelHub } from '../testing/fake-model-hub/hub.mjs';
import { openPipeMicrophone, PHRASE_TEXT } from '../testing/fake-model-hub/microphone.mjs';
import { HOOK_TIMEOUT, launchProgram } from './webdriver.mjs';

const PATH = '/v1/chat/completions';
const INSIGHT = { type: 'action', title: 'Follow the tones', description: 'Low first, then high.' };
const MEMORIES = [
  { type: 'fact', content: 'The team speaks in tones.' },
  { type: 'preference', content: 'Low tones come before high ones.' },
];
const SUMMARY = 'The meeting heard a low and a high tone.';
const FLAG_TRUE = '[Meeting] meeting_active set to: true';
const FLAG_FALSE = '[Meeting] meeting_active set to: false';

const folder = mkdtempSync(join(tmpdir(), 'kesmor-meeting-'));
let hub;
let microphone;
let peer;
let program;

function answer(content) {
  return { body: { choices: [{ message: { content } }], usage: { prompt_tokens: 30, completion_tokens: 10, total_tokens: 40 } } };
}

before(async () => {
  execFileSync('/usr/bin/python3', [new URL('../testing/fake-model-hub/make_model.py', import.meta.url).pathname, join(folder, 'model')]);
  hub = await startFakeModelHub({ folder: join(folder, 'model') });
  microphone = openPipeMicrophone(folder);
  peer = await startFakeAiPeer();
  program = await launchProgram(process.env.KESMOR_PROGRAM);
}, { timeout: HOOK_TIMEOUT });

after(async () => {
  microphone?.quiet();
  await program?.stop();
  microphone?.close();
  await peer?.close();
  await hub?.close();
  rmSync(folder, { recursive: true, force: true });
}, { timeout: HOOK_TIMEOUT });

// The meeting, the speech service and the chat as they stand, for a failure's message.
async function state() {
  return program.session.execute(
    `const meeting = window.__KESMOR_MEETING__, speech = window.__KESMOR_SPEECH__, chat = window.__KESMOR_CHAT__;
     return JSON.stringify({
       phase: meeting.phase, processing: meeting.processing, summarizing: meeting.isSummarizing,
       transcription: meeting.transcription, listening: speech.isListening, words: speech.wordStream,
       chat: chat.chatHistory.map((m) => [m.role, String(m.content).slice(-120)]), errors: window.__errors,
     });`,
  );
}

async function waitFor(script, limit) {
  try {
    await program.session.waitFor(script, limit);
  } catch (error) {
    error.message += `\n--- meeting ---\n${await state()}\n--- peer saw ${peer.requestsTo('POST', PATH).length} requests`;
    throw error;
  }
}

// Saves a screenshot of the window when KESMOR_SCREENSHOTS names a folder.
async function shoot(name) {
  const folder = process.env.KESMOR_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  // The window's picture follows the page by a few frames.
  await program.session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  writeFileSync(join(folder, `${name}.png`), await program.session.screenshot());
}

// Ctrl+M through the X server, as the user's keyboard sends it: the program's global shortcut catches it.
function pressCtrlM() {
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+m']);
}

function query(sql) {
  const db = join(program.root, 'data', 'quilm', 'quilm.db');
  return JSON.parse(execFileSync('sqlite3', ['-json', db, sql], { encoding: 'utf8' }) || '[]');
}

test('a spoken meeting yields an insight, a summary and memories in one session', { timeout: 360000 }, async () => {
  const { session } = program;
  await session.waitFor('return !!window.__KESMOR_MEETING__ && !!window.__KESMOR_CHAT__ && !!window.__KESMOR_SETTINGS__;');
  await session.settings('true');
  await session.execute(
    `const [url, hubUrl, repository] = arguments;
     localStorage.setItem('speech_model_hub_url', hubUrl);
     localStorage.setItem('speech_model_repository', repository);
     const store = window.__KESMOR_SETTINGS__;
     store.selectedProvider = 'openai';
     store.configs.openai = { apiKey: 'sk-e2e', baseUrl: url + '/v1', model: 'gpt-e2e' };
     window.__errors = [];
     const error = console.error.bind(console);
     console.error = (...args) => { window.__errors.push(args.map((a) => String(a?.stack ?? a?.message ?? a)).join(' ')); error(...args); };`,
    [peer.url, hub.url, hub.repository],
  );
  assert.deepEqual(await session.invoke('set_search_size', { width: 720, height: 640 }), { value: null });

  // The first chunk's analysis finds one insight; any later chunk finds none.
  peer.reply('POST', PATH, answer(`Here is the analysis:\n${JSON.stringify({ speaker: 'Ana', insights: [INSIGHT] })}`));
  peer.replyAlways('POST', PATH, answer('{"speaker":"","insights":[]}'));

  pressCtrlM();
  // The first start fetches the model from the hub.
  await waitFor('return window.__KESMOR_MEETING__.phase === "active" && window.__KESMOR_SPEECH__.isListening;', 120000);
  assert.ok(program.driver.output.includes(FLAG_TRUE), 'the back end was told the meeting runs');
  microphone.speak();

  // The phrase settles after six seconds of silence; the next flush, at most
  // fifteen seconds later, sends it.
  await waitFor(
    `return window.__KESMOR_CHAT__.chatHistory.some((m) => m.role === 'assistant' && String(m.content).includes('**${INSIGHT.title}**'));`,
    120000,
  );
  const [chunk] = peer.requestsTo('POST', PATH);
  assert.ok(chunk.json.messages[1].content.includes(`\n${PHRASE_TEXT}\n`), chunk.json.messages[1].content);
  assert.deepEqual(await session.execute('return window.__KESMOR_MEETING__.transcription;'), [PHRASE_TEXT]);
  await waitFor(
    `return [...document.querySelectorAll('[data-testid="message-assistant"] .markdown')].some((m) => m.textContent.includes(${JSON.stringify(INSIGHT.title)}));`,
    20000,
  );

  await shoot('meeting');

  const requestsBeforeEnd = peer.requestsTo('POST', PATH).length;
  peer.reply('POST', PATH, answer(JSON.stringify({ summary: SUMMARY, decisions: ['Keep the order'], memories: MEMORIES })));
  microphone.quiet();
  pressCtrlM();
  await waitFor('return window.__KESMOR_MEETING__.phase === "idle" && !window.__KESMOR_SPEECH__.isListening;', 30000);
  await waitFor(
    `return window.__KESMOR_MEETING__.isSummarizing === false && window.__KESMOR_CHAT__.chatHistory.at(-1)?.content.includes(${JSON.stringify(SUMMARY)});`,
    60000,
  );
  await waitFor(
    `return [...document.querySelectorAll('[data-testid="message-assistant"] .markdown')].some((m) => m.textContent.includes(${JSON.stringify(SUMMARY)}));`,
    20000,
  );
  await shoot('meeting-summary');
  const ending = peer.requestsTo('POST', PATH).slice(requestsBeforeEnd);
  assert.equal(ending.length, 1, 'one summary request');
  assert.ok(ending[0].json.messages[1].content.includes(`\nAna: "${PHRASE_TEXT}"`), ending[0].json.messages[1].content);

  // The history: the chunk as the user's message, its insight and the summary, in one session.
  const sessionId = await session.execute('return window.__KESMOR_TICKETS__.currentSession?.id ?? null;');
  assert.ok(sessionId, 'the meeting opened a session');
  let memories = [];
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    memories = query('SELECT memory_type, content, importance, tags, source_session_id FROM memories ORDER BY created_at, rowid');
    if (memories.length >= MEMORIES.length) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.deepEqual(
    memories,
    MEMORIES.map(({ type, content }) => ({ memory_type: type, content, importance: 5, tags: '["meeting"]', source_session_id: sessionId })),
  );
  const events = query(`SELECT session_id, event_type, role, content FROM agent_events WHERE event_type = 'message' ORDER BY timestamp, rowid`);
  assert.deepEqual(
    events.map((event) => [event.session_id, event.role]),
    [
      [sessionId, 'user'],
      [sessionId, 'assistant'],
      [sessionId, 'assistant'],
    ],
  );
  assert.equal(events[0].content, PHRASE_TEXT);
  assert.ok(events[1].content.includes(`**${INSIGHT.title}**\\\n${INSIGHT.description}`), events[1].content);
  assert.ok(events[2].content.includes(SUMMARY), events[2].content);

  const output = program.driver.output;
  assert.ok(output.indexOf(FLAG_TRUE) < output.indexOf(FLAG_FALSE), 'the flag went true, then false');
  assert.equal(output.split(FLAG_TRUE).length - 1, 1);
  assert.equal(output.split(FLAG_FALSE).length - 1, 1);
  assert.deepEqual(await session.execute('return window.__errors;'), []);
});
