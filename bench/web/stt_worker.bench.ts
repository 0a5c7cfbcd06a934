// The speech worker's round trip (the handler's transcribe on the real
// runner, with its sentence grouping) on 15 s of tones against the bare
// transcribe of parakeet.js on the same audio, both on the tiny model that
// testing/fake-model-hub makes. Target: at most 1.1x the baseline; the mean
// time divided by 15 s is the real-time factor (target at most 0.05).
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { fromUrls } from 'parakeet.js';
import { createParakeetHandler } from '$lib/workers/parakeet.handler';
import { createParakeetRunner } from '$lib/workers/parakeet.runner';
import type { WorkerReply } from '$lib/workers/parakeet.protocol';
import { speechTones } from '../../testing/fake-model-hub/tones.mjs';
import { startFakeModelHub } from '../../testing/fake-model-hub/hub.mjs';
import { benchInRounds } from './fairRun';

const root = path.resolve(new URL('../..', import.meta.url).pathname);
const folder = mkdtempSync(path.join(tmpdir(), 'kesmor-bench-model-'));
execFileSync('/usr/bin/python3', [path.join(root, 'testing/fake-model-hub/make_model.py'), folder]);
const hub = await startFakeModelHub({ folder });
const base = `${hub.url}/${hub.repository}/resolve/main/`;
const urls = {
  encoderUrl: base + 'encoder-model.onnx',
  encoderDataUrl: base + 'encoder-model.onnx.data',
  decoderUrl: base + 'decoder_joint-model.int8.onnx',
  tokenizerUrl: base + 'vocab.txt',
};
const wasmBinaryUrl = pathToFileURL(path.join(root, 'web/node_modules/onnxruntime-web/dist/ort-wasm-simd-threaded.wasm')).href;

// 15 s: five phrases of "low high." with their pauses, then silence.
const phrase = speechTones(0.2).audio;
const audio = new Float32Array(15 * 16000);
for (let at = 0; at + phrase.length <= audio.length; at += phrase.length) audio.set(phrase, at);

const replies: WorkerReply[] = [];
const handle = createParakeetHandler(createParakeetRunner({ wasmBinaryUrl }), (reply) => replies.push(reply));
await handle({ type: 'load', data: { urls, options: { device: 'wasm' } }, msgId: 0 });
const bare = (await fromUrls({
  ...urls,
  filenames: { encoder: 'encoder-model.onnx', decoder: 'decoder_joint-model.int8.onnx' },
  backend: 'wasm',
  preprocessorBackend: 'js',
  cpuThreads: 1,
})) as unknown as { transcribe(a: Float32Array, r: number, o: object): Promise<unknown> };
let msgId = 1;
async function workerTranscribe(): Promise<void> {
  replies.length = 0;
  // The copy is what posting to a worker costs the sender.
  await handle({ type: 'transcribe', data: { audio: audio.slice() }, msgId: msgId++ });
}
async function bareTranscribe(): Promise<void> {
  await bare.transcribe(audio, 16000, {
    returnTimestamps: true,
    returnConfidences: true,
    temperature: 1.0,
    enableProfiling: false,
  });
}

// Both sides warm up alike, so neither pays for the other's compilation.
for (let i = 0; i < 10; i++) {
  await workerTranscribe();
  await bareTranscribe();
}

// Timed in rounds, the figure beside its baseline (fairRun.ts).
benchInRounds('speech worker', [
  { name: 'worker transcribe of 15 s of tones', figure: workerTranscribe, baseline: bareTranscribe },
]);
