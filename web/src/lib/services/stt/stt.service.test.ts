import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import type { EventHandler, UnlistenFn } from '$lib/host';
import type { WorkerReply, WorkerRequest } from '$lib/workers/parakeet.protocol';
import type { TranscriptionResult } from '$lib/utils/progressive-streaming';
import { MODEL_FILES, ModelCache } from './model-cache';
import { SttService, type SpeechWorker, type SttGatewayLike } from './stt.service.svelte';

vi.mock('$lib/host', () => ({ listen: vi.fn(), invoke: vi.fn() }));
vi.mock('$lib/stores/settings.svelte', () => ({ settingsStore: { showToast: vi.fn() } }));

// The worker, answering as the real one does; what the model "hears" is given per test.
class FakeWorker implements SpeechWorker {
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  received: WorkerRequest[] = [];
  terminated = false;
  loadAnswer: 'ready' | 'error' = 'ready';
  text = (audio: Float32Array) => `heard ${audio.length}`;

  postMessage(message: WorkerRequest): void {
    this.received.push(message);
    const reply = (r: WorkerReply) => queueMicrotask(() => this.onmessage?.({ data: r } as MessageEvent<WorkerReply>));
    if (message.type === 'load') {
      reply({ status: 'loading', message: 'Loading Parakeet from cache...', msgId: message.msgId });
      if (this.loadAnswer === 'error') {
        reply({ status: 'error', message: 'Failed to load model: bad file', error: 'Error: bad file', msgId: message.msgId });
        return;
      }
      if (trappingLoads > 0) {
        trappingLoads--;
        const trap = 'RuntimeError: Out of bounds memory access';
        reply({ status: 'error', message: `Failed to load model: ${trap}`, error: trap, msgId: message.msgId });
        return;
      }
      reply({ status: 'ready', message: 'Parakeet ready!', device: 'wasm', msgId: message.msgId });
      reply({ status: 'load_complete', msgId: message.msgId });
    } else {
      const text = this.text(message.data.audio);
      const result: TranscriptionResult = { text, sentences: [{ text, start: 0, end: 1 }], words: [] };
      reply({ status: 'transcription', result, msgId: message.msgId });
    }
  }

  terminate(): void {
    this.terminated = true;
  }
}

class FakeBackEnd implements SttGatewayLike {
  calls: string[] = [];
  running = false;
  startGate: Promise<void> | null = null;
  refuse: string | null = null;

  async start(modelPath: string, systemAudio: boolean): Promise<void> {
    this.calls.push(`start ${modelPath} ${systemAudio}`);
    await this.startGate;
    if (this.refuse) throw this.refuse;
    if (this.running) throw 'STT is already running';
    this.running = true;
  }

  async stop(): Promise<void> {
    this.calls.push('stop');
    if (!this.running) throw 'STT is not running';
    this.running = false;
  }
}

type Handlers = Map<string, EventHandler<unknown>>;

function fileResponse(name: string, status = 200): Response {
  const body = new TextEncoder().encode(`bytes of ${name}`);
  return new Response(status === 200 ? body : 'missing', {
    status,
    headers: status === 200 ? { 'content-length': String(body.byteLength) } : {},
  });
}

let handlers: Handlers;
let backEnd: FakeBackEnd;
let workers: FakeWorker[];
let idb: IDBFactory;
let requested: string[];
let fetchFile: (url: string) => Promise<Response>;
let toasts: string[];
let revoked: string[];
// How many of the next loads trap in the runtime, as a fault of the engine does.
let trappingLoads: number;

function makeService(): SttService {
  let nextUrl = 0;
  return new SttService({
    gateway: backEnd,
    listen: async <T,>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> => {
      handlers.set(event, handler as EventHandler<unknown>);
      return () => {
        if (handlers.get(event) === handler) handlers.delete(event);
      };
    },
    createWorker: () => {
      const worker = new FakeWorker();
      workers.push(worker);
      return worker;
    },
    openCache: () => new ModelCache(idb),
    fetchFile: (url) => {
      requested.push(url);
      return fetchFile(url);
    },
    objectUrls: { create: () => `blob:model/${++nextUrl}`, revoke: (url) => revoked.push(url) },
    showToast: (message) => toasts.push(message),
    translate: (key) => key,
  });
}

function send(event: string, payload: unknown): void {
  handlers.get(event)?.({ event, payload });
}

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

beforeEach(() => {
  handlers = new Map();
  backEnd = new FakeBackEnd();
  workers = [];
  idb = new IDBFactory();
  requested = [];
  fetchFile = async (url) => fileResponse(url.split('/').pop()!);
  toasts = [];
  revoked = [];
  trappingLoads = 0;
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('starting', () => {
  it('downloads the model once, caches it and listens; a second window loads from the cache', async () => {
    const first = makeService();
    await first.start();
    expect(first.isListening).toBe(true);
    expect(first.isDownloading).toBe(false);
    expect(first.downloadProgress).toBe(100);
    expect(requested.map((url) => url.split('/').pop())).toEqual(MODEL_FILES.map((f) => f.filename));
    expect(backEnd.calls).toEqual(['start frontend-model false']);
    const load = workers[0].received[0];
    expect(load.type).toBe('load');
    expect(load.type === 'load' && Object.keys(load.data.urls).sort()).toEqual(MODEL_FILES.map((f) => f.key).sort());
    expect(load.type === 'load' && load.data.options).toEqual({ device: 'webgpu' });
    // The worker has the files; the object URLs are given back.
    expect(revoked).toHaveLength(4);

    const second = makeService();
    await second.preload();
    expect(requested).toHaveLength(4);
    expect(workers).toHaveLength(2);
  });

  it('moves the progress inside a file as its bytes arrive', async () => {
    const seen: number[] = [];
    const service = makeService();
    fetchFile = async (url) => {
      const name = url.split('/').pop()!;
      if (name !== 'encoder-model.onnx.data') return fileResponse(name);
      let pulls = 0;
      const stream = new ReadableStream<Uint8Array>({
        pull(out) {
          seen.push(service.downloadProgress);
          if (++pulls <= 2) out.enqueue(new Uint8Array(50));
          else out.close();
        },
      });
      return new Response(stream, { headers: { 'content-length': '100' } });
    };
    await service.start();
    // One file done of four, and half of the second: (1 + 0.5) / 4.
    expect(seen).toContain(38);
  });

  it('a 404 on the second file shows the notice at 25 %, and a later start downloads again and listens', async () => {
    const service = makeService();
    fetchFile = async (url) => {
      const name = url.split('/').pop()!;
      return fileResponse(name, name === 'encoder-model.onnx.data' ? 404 : 200);
    };
    await service.start();
    expect(toasts).toEqual(['spotlight.meeting.voiceFilesNotFound']);
    expect(service.downloadProgress).toBe(25);
    expect(service.isListening).toBe(false);
    expect(backEnd.calls).toEqual([]);
    expect(console.error).toHaveBeenCalledWith(
      'SttService: Failed to ensure STT model:',
      expect.objectContaining({ message: 'Failed to download encoder-model.onnx.data: HTTP 404' }),
    );

    fetchFile = async (url) => fileResponse(url.split('/').pop()!);
    await service.start();
    expect(service.isListening).toBe(true);
  });

  it('a load the worker refuses shows the notice, stops that worker, and the next start retries', async () => {
    const service = makeService();
    const start = service.start();
    workers[0].loadAnswer = 'error';
    await start;
    expect(toasts).toEqual(['spotlight.meeting.voiceFilesNotFound']);
    expect(service.isListening).toBe(false);
    expect(workers[0].terminated).toBe(true);
    expect(revoked).toHaveLength(4);

    await service.start();
    expect(workers).toHaveLength(2);
    expect(service.isListening).toBe(true);
  });

  it('a runtime that traps while loading is replaced by a new worker once, which loads from the cache', async () => {
    const service = makeService();
    trappingLoads = 1;
    await service.start();
    expect(service.isListening).toBe(true);
    expect(toasts).toEqual([]);
    expect(workers.map((worker) => worker.terminated)).toEqual([true, false]);
    expect(requested).toHaveLength(4);
    expect(revoked).toHaveLength(8);
    await service.stop();

    const again = makeService();
    trappingLoads = 2;
    await again.start();
    expect(toasts).toEqual(['spotlight.meeting.voiceFilesNotFound']);
    expect(again.isListening).toBe(false);
    expect(workers.slice(2).map((worker) => worker.terminated)).toEqual([true, true]);
    await again.start();
    expect(again.isListening).toBe(true);
  });

  it('rejects with the back end text when the capture is refused', async () => {
    const service = makeService();
    backEnd.refuse = 'Open default microphone failed: No such entity';
    await expect(service.start()).rejects.toThrow('VOICE_INIT_FAILED: Open default microphone failed: No such entity');
    expect(service.isListening).toBe(false);
  });

  it('a second start while listening changes nothing', async () => {
    const service = makeService();
    await service.start();
    await service.start(true);
    expect(backEnd.calls).toEqual(['start frontend-model false']);
    expect(console.warn).toHaveBeenCalledWith('SttService: start() ignored — already listening');
  });

  it('a stop while start_stt runs ends the capture and never listens', async () => {
    const service = makeService();
    await service.preload();
    await service.start().then(() => service.stop());
    let open!: () => void;
    backEnd.startGate = new Promise((resolve) => (open = resolve));
    const starting = service.start();
    await settle();
    const stopping = service.stop();
    open();
    await Promise.all([starting, stopping]);
    expect(service.isListening).toBe(false);
    expect(backEnd.running).toBe(false);
    expect(handlers.size).toBe(0);
  });
});

describe('listening', () => {
  async function listening(continuous = false): Promise<SttService> {
    const service = makeService();
    await service.preload();
    await service.start(continuous, undefined, continuous);
    vi.useFakeTimers();
    return service;
  }

  async function chunk(samples: number): Promise<void> {
    send('stt-audio-chunk', new Array(samples).fill(0.25));
    await vi.advanceTimersByTimeAsync(0);
  }

  function levels(value: number, count: number): Promise<void> {
    return (async () => {
      for (let i = 0; i < count; i++) {
        send('stt-level', value);
        await vi.advanceTimersByTimeAsync(200);
      }
    })();
  }

  it('one-shot: speech, then 8 s of quiet stop the capture and hand over the text', async () => {
    await fillCache();
    const service = await listening();
    const finalized: string[] = [];
    service.onFinalized = (text) => finalized.push(text);
    send('stt-level', 0.3);
    await chunk(8000);
    expect(service.partialText).toBe('heard 8000');
    expect(service.wordStream).toBe('heard 8000');
    await levels(0.01, 39);
    expect(finalized).toEqual([]);
    await levels(0.01, 2);
    expect(finalized).toEqual(['heard 8000']);
    expect(service.isListening).toBe(false);
    expect(backEnd.calls.at(-1)).toBe('stop');
  });

  it('continuous: 6 s of quiet close the passage, the capture goes on, and the next needs speech first', async () => {
    await fillCache();
    const service = await listening(true);
    const finalized: string[] = [];
    service.onFinalized = (text) => finalized.push(text);
    send('stt-level', 0.05);
    await chunk(16000);
    await levels(0.0, 31);
    expect(finalized).toEqual(['heard 16000']);
    expect(service.isListening).toBe(true);
    expect(service.wordStream).toBe('');
    await chunk(8000);
    expect(service.wordStream).toBe('heard 8000');
    await levels(0.0, 60);
    expect(finalized).toHaveLength(1);
  });

  it('quiet from the start never ends the listening, and stop empties the texts', async () => {
    await fillCache();
    const service = await listening();
    await chunk(8000);
    await levels(0.0, 60);
    expect(service.isListening).toBe(true);
    service.flush();
    expect(service.partialText).toBe('');
    expect(service.getBuffer()).toBe('heard 8000');
    await service.stop();
    expect(service.wordStream).toBe('');
    expect(service.audioLevel).toBe(0);
    expect(handlers.size).toBe(0);
  });

  it('chunks that arrive during a transcription wait for the next one, which covers them all', async () => {
    await fillCache();
    const service = await listening();
    send('stt-audio-chunk', new Array(8000).fill(0));
    send('stt-audio-chunk', new Array(4000).fill(null));
    await vi.advanceTimersByTimeAsync(0);
    expect(service.wordStream).toBe('heard 8000');
    await chunk(1000);
    expect(service.wordStream).toBe('heard 13000');
    expect(workers[0].received.filter((m) => m.type === 'transcribe')).toHaveLength(2);
  });
});

async function fillCache(): Promise<void> {
  const cache = new ModelCache(idb);
  for (const { filename } of MODEL_FILES) await cache.saveFile(filename, new Blob([`bytes of ${filename}`]));
}
