import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createParakeetHandler, groupWordsIntoSentences, type LoadedModel, type ModelRunner } from './parakeet.handler';
import type { ModelFileUrls, WorkerReply } from './parakeet.protocol';

const urls: ModelFileUrls = { encoderUrl: 'blob:1', encoderDataUrl: 'blob:2', decoderUrl: 'blob:3', tokenizerUrl: 'blob:4' };

function fakeRunner(overrides: Partial<{ load: ModelRunner['load']; gpu: boolean; transcribe: LoadedModel['transcribe'] }> = {}) {
  const model: LoadedModel = {
    transcribe:
      overrides.transcribe ??
      (async (audio) => ({
        text: audio.length === 16000 ? '' : 'hello world.',
        words: [
          { text: 'hello', start_time: 0.1, end_time: 0.4, confidence: 0.9 },
          { text: 'world.', start_time: 0.5, end_time: 0.9, confidence: 0.8 },
        ],
      })),
  };
  const runner: ModelRunner & { loads: string[] } = {
    loads: [],
    hasGraphicsBackend: () => overrides.gpu ?? false,
    load: overrides.load ?? (async (_urls, device) => (runner.loads.push(device), model)),
  };
  return runner;
}

let replies: WorkerReply[];
const post = (reply: WorkerReply) => replies.push(reply);
const statuses = () => replies.map((r) => `${r.status}:${r.msgId}`);

beforeEach(() => {
  replies = [];
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('the speech worker', () => {
  it('loads once: a second load meanwhile is refused, a later one completes at once', async () => {
    const handle = createParakeetHandler(fakeRunner(), post);
    await Promise.all([handle({ type: 'load', data: { urls, options: { device: 'webgpu' } }, msgId: 1 }), handle({ type: 'load', data: { urls }, msgId: 2 })]);
    expect(statuses()).toEqual(['loading:1', 'error:2', 'loading:1', 'ready:1', 'load_complete:1']);
    expect(replies[1]).toEqual({ status: 'error', message: 'Already loading...', msgId: 2 });
    expect(replies.filter((r) => r.status === 'loading').map((r) => r.status === 'loading' && r.message)).toEqual([
      'Loading Parakeet from cache...',
      'Warming up...',
    ]);
    replies = [];
    await handle({ type: 'load', data: { urls }, msgId: 3 });
    expect(statuses()).toEqual(['load_complete:3']);
  });

  it.each([
    { name: 'no device', options: undefined, gpu: true, device: 'wasm' },
    { name: 'webgpu without a graphics back end', options: { device: 'webgpu' }, gpu: false, device: 'wasm' },
    { name: 'webgpu with one', options: { device: 'webgpu' }, gpu: true, device: 'webgpu-hybrid' },
  ])('chooses the mode: $name', async ({ options, gpu, device }) => {
    const runner = fakeRunner({ gpu });
    await createParakeetHandler(runner, post)({ type: 'load', data: { urls, options }, msgId: 1 });
    expect(runner.loads).toEqual([device]);
    expect(replies.find((r) => r.status === 'ready')).toMatchObject({ message: 'Parakeet ready!', device });
  });

  it('answers a failed load with its message, and a later load tries again', async () => {
    let fail = true;
    const runner = fakeRunner();
    const inner = runner.load;
    runner.load = async (u, d) => {
      if (fail) throw new Error('encoder-model.onnx.data: 404');
      return inner(u, d);
    };
    const handle = createParakeetHandler(runner, post);
    await handle({ type: 'load', data: { urls }, msgId: 1 });
    expect(statuses()).toEqual(['loading:1', 'error:1']);
    expect(replies[1]).toMatchObject({ message: 'Failed to load model: encoder-model.onnx.data: 404', error: 'Error: encoder-model.onnx.data: 404' });
    await handle({ type: 'transcribe', data: { audio: new Float32Array(10) }, msgId: 2 });
    expect(replies[2]).toMatchObject({ status: 'error', message: 'Model not loaded. Call load() first.', msgId: 2 });
    fail = false;
    await handle({ type: 'load', data: { urls }, msgId: 3 });
    expect(replies.at(-1)).toEqual({ status: 'load_complete', msgId: 3 });
  });

  it('a failed warm-up keeps the model it loaded', async () => {
    let calls = 0;
    const handle = createParakeetHandler(
      fakeRunner({
        transcribe: async () => {
          if (++calls === 1) throw new Error('warm-up failed');
          return { text: 'ok', words: [] };
        },
      }),
      post,
    );
    await handle({ type: 'load', data: { urls }, msgId: 1 });
    expect(statuses()).toEqual(['loading:1', 'loading:1', 'error:1']);
    await handle({ type: 'transcribe', data: { audio: new Float32Array(8000) }, msgId: 2 });
    expect(replies.at(-1)).toEqual({ status: 'transcription', result: { text: 'ok', sentences: [], words: [] }, msgId: 2 });
  });

  it('transcribes into text, sentences and words, and refuses unknown types', async () => {
    const handle = createParakeetHandler(fakeRunner(), post);
    await handle({ type: 'load', data: { urls }, msgId: 1 });
    await handle({ type: 'transcribe', data: { audio: new Float32Array(8000) }, msgId: 2 });
    expect(replies.at(-1)).toMatchObject({
      status: 'transcription',
      msgId: 2,
      result: { text: 'hello world.', sentences: [{ text: 'hello world.', start: 0.1, end: 0.9 }] },
    });
    await handle({ type: 'foo', msgId: 3 });
    expect(replies.at(-1)).toMatchObject({ status: 'error', message: 'Unknown message type: foo', msgId: 3 });
  });
});

describe('groupWordsIntoSentences', () => {
  const word = (text: string, start_time: number, end_time: number) => ({ text, start_time, end_time, confidence: 1 });
  it.each([
    { name: 'no words', words: [], sentences: [] },
    {
      name: 'a closed sentence and an open one',
      words: [word('hello', 0.1, 0.4), word('world.', 0.5, 0.9), word('again', 1.0, 1.3)],
      sentences: [
        { text: 'hello world.', start: 0.1, end: 0.9 },
        { text: 'again', start: 1.0, end: 1.3 },
      ],
    },
    {
      name: 'missing times fall back',
      words: [word('yes?', 0.2, 0), word('no!', 0, 0.8)],
      sentences: [
        { text: 'yes?', start: 0.2, end: 0.2 },
        { text: 'no!', start: 0, end: 0.8 },
      ],
    },
  ])('$name', ({ words, sentences }) => {
    expect(groupWordsIntoSentences(words)).toEqual(sentences);
  });
});
