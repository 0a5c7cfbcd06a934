// Dictation in the real spotlight window: tones written into a pipe source
// (the default microphone) at the real rate reach the page through the back
// end's capture, the model fetched from a fake hub reads them as "low high.",
// and eight seconds of silence end the capture. The model is fetched once.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, openSync, writeSync, closeSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { HOOK_TIMEOUT, launchProgram } from './webdriver.mjs';
import { startFakeModelHub } from '../testing/fake-model-hub/hub.mjs';

const RATE = 16000;
const folder = mkdtempSync(join(tmpdir(), 'kesmor-speech-'));
const fifo = join(folder, 'microphone');
let hub;
let moduleId;
let feeder;

function pactl(...args) {
  return execFileSync('pactl', args, { encoding: 'utf8' }).trim();
}

function tone(hz, seconds, amplitude = 0.5) {
  const n = Math.round(seconds * RATE);
  const out = new Float32Array(n);
  const ramp = RATE / 100;
  for (let i = 0; i < n; i++) out[i] = amplitude * Math.min(1, i / ramp, (n - i) / ramp) * Math.sin((2 * Math.PI * hz * i) / RATE);
  return out;
}

// Writes the phrase and then silence into the pipe, 20 ms at a time at the real rate.
function speak() {
  const parts = [new Float32Array(RATE / 2), tone(300, 0.6), new Float32Array(0.3 * RATE), tone(3000, 0.6),
    new Float32Array(0.3 * RATE), tone(1000, 0.25)];
  const phrase = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    phrase.set(part, at);
    at += part.length;
  }
  let sent = 0;
  const block = RATE / 50;
  const silence = new Float32Array(block);
  feeder = setInterval(() => {
    const piece = sent < phrase.length ? phrase.subarray(sent, sent + block) : silence;
    sent += block;
    try {
      writeSync(pipe, Buffer.from(piece.buffer, piece.byteOffset, piece.byteLength));
    } catch {
      // The source went away with the test.
    }
  }, 20);
}

let pipe;

before(async () => {
  execFileSync('/usr/bin/python3', [new URL('../testing/fake-model-hub/make_model.py', import.meta.url).pathname, join(folder, 'model')]);
  hub = await startFakeModelHub({ folder: join(folder, 'model') });
  moduleId = pactl('load-module', 'module-pipe-source', 'source_name=kesmor_e2e_mic', `file=${fifo}`, 'format=float32le', 'rate=16000', 'channels=1');
  pactl('set-default-source', 'kesmor_e2e_mic');
  pipe = openSync(fifo, 'w');
}, { timeout: HOOK_TIMEOUT });

after(async () => {
  clearInterval(feeder);
  if (pipe !== undefined) closeSync(pipe);
  if (moduleId) pactl('unload-module', moduleId);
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
    speak();
    await session.waitFor('return window.__finalized.length > 0;', 60000);
    assert.deepEqual(await session.execute('return window.__finalized;'), ['low high.']);
    assert.equal(await session.execute('return window.__KESMOR_SPEECH__.isListening;'), false);
    assert.deepEqual(await session.execute('return window.__violations;'), []);
    assert.ok((await session.execute('return window.__progress.length;')) > 0, 'the download showed its progress');
  } finally {
    clearInterval(feeder);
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
