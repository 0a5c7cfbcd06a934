// @vitest-environment node
// The real runner (parakeet.js on ONNX Runtime Web, in Node) on the tiny model
// that testing/fake-model-hub makes: three tones read "low high.".
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startFakeModelHub, type FakeModelHub } from '../../../../testing/fake-model-hub/hub.mjs';
import { createParakeetRunner } from './parakeet.runner';
import type { ModelFileUrls } from './parakeet.protocol';
import { SmartProgressiveStreamingHandler } from '$lib/utils/progressive-streaming';
import { createParakeetHandler } from './parakeet.handler';
import type { WorkerReply } from './parakeet.protocol';
import { speechTones } from '../../../../testing/fake-model-hub/tones.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../../..');
const wasmBinaryUrl = pathToFileURL(path.join(root, 'web/node_modules/onnxruntime-web/dist/ort-wasm-simd-threaded.wasm')).href;

let folder: string;
let hub: FakeModelHub;
let urls: ModelFileUrls;

beforeAll(async () => {
  folder = mkdtempSync(path.join(tmpdir(), 'kesmor-tiny-model-'));
  execFileSync('/usr/bin/python3', [path.join(root, 'testing/fake-model-hub/make_model.py'), folder]);
  hub = await startFakeModelHub({ folder });
  const base = `${hub.url}/${hub.repository}/resolve/main/`;
  urls = {
    encoderUrl: base + 'encoder-model.onnx',
    encoderDataUrl: base + 'encoder-model.onnx.data',
    decoderUrl: base + 'decoder_joint-model.int8.onnx',
    tokenizerUrl: base + 'vocab.txt',
  };
});

afterAll(async () => {
  await hub?.close();
  rmSync(folder, { recursive: true, force: true });
});

describe('the real runner', () => {
  it('reads the tones with their times', async () => {
    const runner = createParakeetRunner({ wasmBinaryUrl });
    const model = await runner.load(urls, 'wasm');
    const { audio, onsets } = speechTones();
    const result = await model.transcribe(audio, 16000);
    expect(result.text).toBe('low high.');
    expect(result.words.map((w) => w.text)).toEqual(['low', 'high.']);
    expect(Math.abs(result.words[0].start_time - onsets.low)).toBeLessThanOrEqual(0.16);
    expect(Math.abs(result.words[1].start_time - onsets.high)).toBeLessThanOrEqual(0.16);
    expect(result.words[1].end_time).toBeGreaterThan(onsets.burst);
    expect((await model.transcribe(new Float32Array(16000), 16000)).text).toBe('');
  });

  it('transcribes 20 s of tones progressively, fixing the sentences that lie well inside the window', async () => {
    const replies: WorkerReply[] = [];
    const handle = createParakeetHandler(createParakeetRunner({ wasmBinaryUrl }), (reply) => replies.push(reply));
    await handle({ type: 'load', data: { urls, options: { device: 'webgpu' } }, msgId: 1 });
    expect(replies.at(-1)).toEqual({ status: 'load_complete', msgId: 1 });
    expect(replies.find((r) => r.status === 'ready')).toMatchObject({ device: 'wasm' });
    let next = 2;
    const handler = new SmartProgressiveStreamingHandler({
      async transcribe(audio) {
        const msgId = next++;
        await handle({ type: 'transcribe', data: { audio }, msgId });
        const reply = replies.find((r) => r.msgId === msgId);
        if (reply?.status !== 'transcription') throw new Error('no transcription');
        return reply.result;
      },
    });
    // Seven phrases of 2.85 s each, as 200 ms chunks arrive.
    const phrase = speechTones(0.2).audio;
    const audio = new Float32Array(phrase.length * 7);
    for (let i = 0; i < 7; i++) audio.set(phrase, i * phrase.length);
    let partial = { fixedText: '', activeText: '' };
    for (let end = 3200; end <= audio.length; end += 3200) partial = await handler.transcribeIncremental(audio.subarray(0, end));
    partial = await handler.transcribeIncremental(audio);
    expect(handler.fixedSentences.length).toBeGreaterThan(0);
    expect(`${partial.fixedText} ${partial.activeText}`.trim()).toBe(Array(7).fill('low high.').join(' '));
  });

  it('fails without the encoder weights file', async () => {
    const runner = createParakeetRunner({ wasmBinaryUrl });
    const vocabularyReads = hub.count('vocab.txt');
    await expect(runner.load({ ...urls, encoderDataUrl: `${hub.url}/missing/encoder-model.onnx.data` }, 'wasm')).rejects.toThrow();
    // The vocabulary is fetched beside the weights and nobody awaits it once
    // the load has failed: let it arrive before the hub goes.
    await vi.waitFor(() => expect(hub.count('vocab.txt')).toBeGreaterThan(vocabularyReads), { timeout: 30_000 });
  });
});
