// Dictation through the spotlight's microphone button in the real program: a
// click starts it (the speech model comes from a fake hub), tones written into
// the program's own microphone show in the field as "low high.", Enter and
// Escape change nothing while it listens, and a second click stops it, leaving
// what it heard in the field for Enter to send to the fake provider.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { ndjsonLines, startFakeAiPeer } from '../testing/fake-ai-peer/peer.mjs';
import { startFakeModelHub } from '../testing/fake-model-hub/hub.mjs';
import { openPipeMicrophone } from '../testing/fake-model-hub/microphone.mjs';
import { HOOK_TIMEOUT, launchProgram, useFakeProvider } from './webdriver.mjs';

const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const FIELD = '[data-testid="search-field"]';
const MIC = '[data-testid="mic"]';

const folder = mkdtempSync(join(tmpdir(), 'kesmor-dictation-'));
let hub;
let peer;
let microphone;
let program;

before(async () => {
  execFileSync('/usr/bin/python3', [new URL('../testing/fake-model-hub/make_model.py', import.meta.url).pathname, join(folder, 'model')]);
  hub = await startFakeModelHub({ folder: join(folder, 'model') });
  peer = await startFakeAiPeer();
  peer.replyAlways('GET', '/api/tags', { body: { models: [{ name: 'kesmor-test' }] } });
  // A source of this file's own, named to the program alone: the speech test
  // beside it makes its source the desktop's default one.
  microphone = openPipeMicrophone(folder, { name: 'kesmor_e2e_dictation', asDefault: false });
  program = await launchProgram(process.env.KESMOR_PROGRAM, undefined, { env: { PULSE_SOURCE: microphone.name } });
  const { session } = program;
  assert.deepEqual(await session.invoke('plugin:window|show'), { value: null });
  await useFakeProvider(session, peer.url);
  await session.execute(
    `localStorage.setItem('speech_model_hub_url', arguments[0]);
     localStorage.setItem('speech_model_repository', arguments[1]);`,
    [hub.url, hub.repository],
  );
}, { timeout: HOOK_TIMEOUT });

after(async () => {
  await program?.stop();
  microphone?.close();
  await hub?.close();
  await peer?.close();
  rmSync(folder, { recursive: true, force: true });
}, { timeout: HOOK_TIMEOUT });

// The microphone button's listening look, whether the field and the send
// button are disabled, and the field's text.
function controls(session) {
  return session.execute(`return {
    listening: document.querySelector('${MIC}').classList.contains('listening'),
    field: document.querySelector('${FIELD}').disabled,
    send: document.querySelector('[data-testid="send"]').disabled,
    value: document.querySelector('${FIELD}').value,
  };`);
}

test('the microphone button dictates into the field; a second press stops it and Enter sends what it heard', { timeout: 170000 }, async () => {
  const { session } = program;
  peer.reply('POST', '/api/chat', {
    chunks: [
      ndjsonLines([{ message: { content: 'Heard you.' }, done: false }]),
      ndjsonLines([{ message: { content: '' }, done: true, prompt_eval_count: 3, eval_count: 2 }]),
    ],
  });

  await session.click(MIC);
  await session.waitFor('return window.__KESMOR_SPEECH__.isListening;', 90000);
  assert.deepEqual(await controls(session), { listening: true, field: true, send: true, value: '' });

  microphone.speak();
  await session.waitFor(`return document.querySelector('${FIELD}').value === 'low high.';`, 60000);
  // The field is disabled: the keys reach the page, which neither sends nor hides.
  await session.press(ENTER);
  await session.press(ESCAPE);
  assert.deepEqual(await session.invoke('plugin:window|is_visible'), { value: true });
  assert.equal(await session.execute('return window.__KESMOR_SPEECH__.isListening;'), true);
  assert.equal(peer.requestsTo('POST', '/api/chat').length, 0);

  // The second press stops listening. The phrase is too short for any of it
  // to settle, so nothing is sent: it stays in the field, where Enter sends it.
  await session.click(MIC);
  microphone.quiet();
  await session.waitFor('return !window.__KESMOR_SPEECH__.isListening;', 20000);
  assert.deepEqual(await controls(session), { listening: false, field: false, send: false, value: 'low high.' });
  assert.equal(peer.requestsTo('POST', '/api/chat').length, 0);

  await session.type(FIELD, ENTER);
  await session.waitFor(
    'return document.querySelector(\'[data-testid="message-assistant"] .markdown\')?.textContent.trim() === "Heard you.";',
    30000,
  );
  const sent = peer.requestsTo('POST', '/api/chat');
  assert.equal(sent.length, 1);
  assert.equal(sent[0].json.messages.at(-1).content, 'low high.');
  assert.equal(await session.execute('return document.querySelector(\'[data-testid="message-user"]\')?.textContent.trim();'), 'low high.');
  assert.equal(await session.execute(`return document.querySelector('${FIELD}').value;`), '');
});
