// Dictation in the real spotlight window: tones written into a pipe source
// (the default microphone) at the real rate reach the page through the back
// end's capture, the model fetched from a fake hub reads them as "low high.",
// and eight seconds of silence end the capture. The model is fetched once.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openMicrophone, pactl } from './microphone.mjs';
import { HOOK_TIMEOUT, launchProgram } from './webdriver.mjs';
import { startFakeModelHub } from '../testing/fake-model-hub/hub.mjs';

const folder = mkdtempSync(join(tmpdir(), 'kesmor-speech-'));
let hub;
let microphone;

before(async () => {
  execFileSync('/usr/bin/python3', [new URL('../testing/fake-model-hub/make_model.py', import.meta.url).pathname, join(folder, 'model')]);
  hub = await startFakeModelHub({ folder: join(folder, 'model') });
  microphone = openMicrophone(folder, 'kesmor_e2e_mic');
  pactl('set-default-source', microphone.name);
}, { timeout: HOOK_TIMEOUT });

after(async () => {
  microphone?.close();
  pactl('set-default-source', 'kesmor_null.monitor');
  await hub?.close();
  rmSync(folder, { recursive: true, force: true });
}, { timeout: HOOK_TIMEOUT });

test('dictated tones read "low high.", and after a restart the model comes from the cache', { timeout: 170000 }, async () => {
  const root = mkdtempSync(join(tmpdir(), 'kesmor-e2e-'));
  let program = await launchProgram(process.env.KESMOR_PROGRAM, join(root, 'first'));
  const keep = join(root, 'first');
  try {
    const { session } = program;
    await session.execute(
      `localStorage.setItem('speech_model_hub_url', arguments[0]);
       localStorage.setItem('speech_model_repository', arguments[1]);
       window.__violations = [];
       document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
       window.__errors = [];
       const error = console.error.bind(console);
       console.error = (...args) => { window.__errors.push(args.map((a) => String(a?.stack ?? a?.message ?? a)).join(' ')); error(...args); };
       window.__progress = [];
       window.__finalized = [];
       const speech = window.__KESMOR_SPEECH__;
       speech.onFinalized = (text) => window.__finalized.push(text);
       const watch = setInterval(() => {
         if (speech.isDownloading) window.__progress.push(speech.downloadProgress);
         if (speech.isListening) window.__heard = speech.wordStream;
       }, 50);
       speech.start(false).then(() => (window.__started = speech.isListening), (e) => (window.__started = String(e)));`,
      [hub.url, hub.repository],
    );
    await session.waitFor('return window.__started !== undefined;', 60000);
    assert.equal(await session.execute('return window.__started;'), true, await session.execute('return window.__errors.join("; ");'));
    assert.deepEqual([...new Set(hub.requests)], ['encoder-model.onnx', 'encoder-model.onnx.data', 'decoder_joint-model.int8.onnx', 'vocab.txt']);
    microphone.speak();
    await session.waitFor('return window.__finalized.length > 0;', 60000);
    assert.deepEqual(await session.execute('return window.__finalized;'), ['low high.']);
    assert.equal(await session.execute('return window.__KESMOR_SPEECH__.isListening;'), false);
    assert.deepEqual(await session.execute('return window.__violations;'), []);
    assert.ok((await session.execute('return window.__progress.length;')) > 0, 'the download showed its progress');
  } finally {
    microphone.quiet();
    // The page's storage stays for the second run.
    await program.session.close().catch(() => {});
    await program.driver.stop();
  }

  hub.requests.length = 0;
  program = await launchProgram(process.env.KESMOR_PROGRAM, keep);
  try {
    const { session } = program;
    await session.execute(
      `const speech = window.__KESMOR_SPEECH__;
       speech.start(false).then(() => (window.__started = speech.isListening), (e) => (window.__started = String(e)));`,
    );
    await session.waitFor('return window.__started !== undefined;', 60000);
    assert.equal(await session.execute('return window.__started;'), true);
    await session.execute('return window.__KESMOR_SPEECH__.stop();');
    assert.deepEqual(hub.requests, []);
  } finally {
    await program.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
