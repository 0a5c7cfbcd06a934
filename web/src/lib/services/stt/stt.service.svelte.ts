// Speech to text in the page. The back end captures the audio and sends it in
// chunks; this service gathers them, has the on-device model in the speech
// worker transcribe them progressively, publishes the text, and closes a
// passage after a silence, handing its text to `onFinalized`.
//
// One instance per window. The model is fetched once into the model cache and
// loaded into the worker once; `stop` keeps both for the next `start`.
import { listen as hostListen, type EventHandler, type UnlistenFn } from '$lib/host';
import { t, type Translate } from '$lib/i18n';
import { STT_AUDIO_CHUNK_EVENT, STT_LEVEL_EVENT, sttGateway } from '$lib/gateways/stt.gateway';
import { settingsStore } from '$lib/stores/settings.svelte';
import type { ToastType } from '$lib/stores/toast.store.svelte';
import { httpFetch, type HttpRequestInit } from '$lib/utils/http';
import {
  SmartProgressiveStreamingHandler,
  type STTModel,
  type TranscriptionResult,
} from '$lib/utils/progressive-streaming';
import { getDownloadUrl, MODEL_FILES, ModelCache, type ModelUrlKey } from './model-cache';
import type { WorkerReply, WorkerRequest } from '$lib/workers/parakeet.protocol';

export const SILENCE_THRESHOLD_ONESHOT = 8000;
export const SILENCE_THRESHOLD_CONTINUOUS = 6000;
/** A level at or above this counts as speech. */
export const SILENCE_LEVEL_THRESHOLD = 0.05;
export const VOICE_INIT_FAILED = 'VOICE_INIT_FAILED: ';
/** What `start` gives the back end as the model path: the model lives here. */
const FRONTEND_MODEL = 'frontend-model';

// A model file is large (the encoder's weights are 2.5 GB): the limits bound
// the waits for an answer and for each next piece, never the whole transfer.
const DOWNLOAD_LIMITS: Pick<HttpRequestInit, 'timeoutMs' | 'idleTimeoutMs'> = { timeoutMs: 30_000, idleTimeoutMs: 60_000 };

/** The worker as the service uses it; a real Worker fits. */
export interface SpeechWorker {
  postMessage(message: WorkerRequest, transfer?: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

export interface SttGatewayLike {
  start(modelPath: string, systemAudio: boolean, language?: string | null): Promise<void>;
  stop(): Promise<void>;
}

export interface SttServiceDependencies {
  gateway?: SttGatewayLike;
  listen?: <T>(event: string, handler: EventHandler<T>) => Promise<UnlistenFn>;
  createWorker?: () => SpeechWorker;
  openCache?: () => ModelCache;
  fetchFile?: (url: string) => Promise<Response>;
  objectUrls?: { create(blob: Blob): string; revoke(url: string): void };
  showToast?: (message: string, type?: ToastType) => void;
  translate?: Translate;
}

type ModelUrls = Record<ModelUrlKey, string>;

function defaultWorker(): SpeechWorker {
  return new Worker(new URL('../../workers/parakeet.worker.ts', import.meta.url), { type: 'module' }) as SpeechWorker;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

// The samples of the current passage, in a buffer that grows by doubling so
// that appending a chunk every 200 ms stays linear.
class SampleBuffer {
  #data = new Float32Array(16000 * 4);
  #length = 0;

  get samples(): Float32Array {
    return this.#data.subarray(0, this.#length);
  }

  append(chunk: ArrayLike<number | null>): void {
    const needed = this.#length + chunk.length;
    if (needed > this.#data.length) {
      const grown = new Float32Array(Math.max(needed, this.#data.length * 2));
      grown.set(this.samples);
      this.#data = grown;
    }
    // A sample the back end could not write as a number arrives as null.
    for (let i = 0; i < chunk.length; i++) this.#data[this.#length + i] = chunk[i] ?? 0;
    this.#length = needed;
  }

  clear(): void {
    this.#length = 0;
  }
}

export class SttService {
  /** The settled text of the current passage. */
  transcript = $state('');
  /** True between a successful `start` and `stop`. */
  isListening = $state(false);
  /** True while `start` prepares the model. */
  isDownloading = $state(false);
  /** 0 to 100 while the model files download. */
  downloadProgress = $state(0);
  /** The still changing text. */
  partialText = $state('');
  /** Settled and changing text joined by a blank, trimmed. */
  wordStream = $state('');
  /** The last loudness the back end sent. */
  audioLevel = $state(0);
  /** Called with the text of each passage a silence closes; set by its current owner. */
  onFinalized: ((text: string) => void) | null = null;

  readonly #gateway: SttGatewayLike;
  readonly #listen: <T>(event: string, handler: EventHandler<T>) => Promise<UnlistenFn>;
  readonly #createWorker: () => SpeechWorker;
  readonly #openCache: () => ModelCache;
  readonly #fetchFile: (url: string) => Promise<Response>;
  readonly #objectUrls: { create(blob: Blob): string; revoke(url: string): void };
  readonly #showToast: (message: string, type?: ToastType) => void;
  readonly #t: Translate;

  #unlistenAudioChunk: UnlistenFn | null = null;
  #unlistenLevel: UnlistenFn | null = null;
  #silenceTimer: ReturnType<typeof setTimeout> | null = null;
  #startVersion = 0;
  #finalizing = false;
  #continuous = false;
  #transcribing = false;
  #hasDetectedSpeech = false;
  #worker: SpeechWorker | null = null;
  #workerReady: Promise<void> | null = null;
  #streamingHandler: SmartProgressiveStreamingHandler | null = null;
  #workerResolvers = new Map<number, (reply: WorkerReply | null) => void>();
  #nextMsgId = 1;
  #cumulativeAudio = new SampleBuffer();
  // Raised by each finalisation and stop: a transcription that began in an
  // earlier passage shows nothing.
  #passage = 0;
  // The back end's start and stop run one after another, in call order, so a
  // stop can never overtake the start it is meant to end.
  #backendQueue: Promise<unknown> = Promise.resolve();

  constructor(dependencies: SttServiceDependencies = {}) {
    this.#gateway = dependencies.gateway ?? sttGateway;
    this.#listen = dependencies.listen ?? hostListen;
    this.#createWorker = dependencies.createWorker ?? defaultWorker;
    this.#openCache = dependencies.openCache ?? (() => new ModelCache());
    this.#fetchFile = dependencies.fetchFile ?? ((url) => httpFetch(url, DOWNLOAD_LIMITS));
    this.#objectUrls = dependencies.objectUrls ?? {
      create: (blob) => URL.createObjectURL(blob),
      revoke: (url) => URL.revokeObjectURL(url),
    };
    this.#showToast = dependencies.showToast ?? ((message, type) => settingsStore.showToast(message, type));
    this.#t = dependencies.translate ?? t;
  }

  /** Loads the model when every file is cached; otherwise does nothing. */
  async preload(): Promise<void> {
    if (this.#workerReady) {
      await this.#workerReady;
      return;
    }
    const cache = this.#openCache();
    if (!(await cache.hasAllFiles())) {
      console.debug('[SttService] Preload skipped - no cache yet');
      return;
    }
    console.debug('[SttService] Preloading model from cache...');
    await this.#ensureWorker();
    console.debug('[SttService] Worker preloaded');
  }

  /**
   * Begins listening; `continuous` goes on after each finalisation. Without a
   * model it shows a notice and resolves without listening; a refusal of the
   * back end rejects with "VOICE_INIT_FAILED: " and its text.
   */
  async start(systemAudio = false, language?: string, continuous = false): Promise<void> {
    this.#continuous = continuous;
    const version = ++this.#startVersion;
    if (this.isListening) {
      console.warn('SttService: start() ignored — already listening');
      return;
    }

    this.isDownloading = true;
    this.downloadProgress = 0;
    try {
      await this.#ensureWorker();
    } catch (error) {
      console.error('SttService: Failed to ensure STT model:', error);
      this.#showToast(this.#t('spotlight.meeting.voiceFilesNotFound'), 'error');
      return;
    } finally {
      this.isDownloading = false;
    }

    try {
      const overtaken = await this.#serial(async () => {
        await this.#gateway.start(FRONTEND_MODEL, systemAudio, language ?? null);
        if (version === this.#startVersion) return false;
        // A stop (or a newer start) came while the capture was starting: end
        // the capture it could not reach, before anything queued after us.
        await this.#gateway.stop().catch(() => {});
        return true;
      });
      if (overtaken) return;

      this.#cumulativeAudio.clear();
      this.#streamingHandler = new SmartProgressiveStreamingHandler(this.#model());
      const unlistenAudioChunk = await this.#listen<Array<number | null>>(STT_AUDIO_CHUNK_EVENT, (event) =>
        this.#onAudioChunk(event.payload),
      );
      this.#unlistenAudioChunk = unlistenAudioChunk;
      const unlistenLevel = await this.#listen<number | null>(STT_LEVEL_EVENT, (event) => this.#onLevel(event.payload));
      this.#unlistenLevel = unlistenLevel;
      if (version !== this.#startVersion) {
        unlistenAudioChunk();
        unlistenLevel();
        if (this.#unlistenAudioChunk === unlistenAudioChunk) this.#unlistenAudioChunk = null;
        if (this.#unlistenLevel === unlistenLevel) this.#unlistenLevel = null;
        return;
      }

      this.isListening = true;
      this.transcript = '';
      this.partialText = '';
      this.wordStream = '';
      this.#finalizing = false;
      this.#hasDetectedSpeech = false;
    } catch (error) {
      console.error('SttService: Failed to start:', error);
      this.isListening = false;
      throw new Error(VOICE_INIT_FAILED + messageOf(error));
    }
  }

  /** Ends listening and the capture; the model stays loaded. */
  async stop(): Promise<void> {
    this.#startVersion++;
    this.#passage++;
    this.#finalizing = false;
    this.#clearSilenceTimer();
    this.isListening = false;
    this.transcript = '';
    this.partialText = '';
    this.wordStream = '';
    this.audioLevel = 0;
    this.#unlistenAudioChunk?.();
    this.#unlistenLevel?.();
    this.#unlistenAudioChunk = null;
    this.#unlistenLevel = null;
    try {
      await this.#serial(() => this.#gateway.stop());
    } catch (error) {
      if (!messageOf(error).includes('STT is not running')) console.error('SttService: Failed to stop:', error);
    }
  }

  /** Shows only the settled text as the live text. */
  flush(): void {
    this.partialText = this.transcript;
  }

  getBuffer(): string {
    return this.wordStream;
  }

  #serial<T>(task: () => Promise<T>): Promise<T> {
    const run = this.#backendQueue.then(task, task);
    this.#backendQueue = run.catch(() => {});
    return run;
  }

  // The one initialisation of the worker and the model. A failed one is
  // forgotten, with its worker, so that the next start tries again.
  #ensureWorker(): Promise<void> {
    if (!this.#workerReady) {
      const ready = this.#initialiseWorker();
      this.#workerReady = ready;
      ready.catch(() => {
        if (this.#workerReady !== ready) return;
        this.#workerReady = null;
        this.#dropWorker();
      });
    }
    return this.#workerReady;
  }

  async #initialiseWorker(): Promise<void> {
    let reply = await this.#loadInNewWorker();
    // A runtime that traps while it loads is left unusable, though the same
    // files load in a fresh one: the web engine's fault, seen seldom. One new
    // worker loads them again before the start fails.
    if (reply?.status === 'error' && reply.error?.startsWith('RuntimeError')) {
      console.warn('[SttService] The speech runtime trapped while loading the model; loading it in a new worker');
      this.#dropWorker();
      reply = await this.#loadInNewWorker();
    }
    if (!reply) throw new Error('The speech worker stopped');
    if (reply.status === 'error') throw new Error(reply.message);
  }

  async #loadInNewWorker(): Promise<WorkerReply | null> {
    const worker = this.#createWorker();
    this.#worker = worker;
    worker.onmessage = (event) => this.#onReply(event.data);
    // A worker whose script cannot run answers nothing: settle what waits.
    worker.onerror = (event) => {
      console.error('Worker error:', event.message);
      this.#settleAll();
    };

    const urls = await this.#modelUrls();
    try {
      return await this.#request({ type: 'load', data: { urls, options: { device: 'webgpu' } } });
    } finally {
      // The worker has read the files (or failed to); the blobs can go.
      for (const url of Object.values(urls)) this.#objectUrls.revoke(url);
    }
  }

  async #modelUrls(): Promise<ModelUrls> {
    const cache = this.#openCache();
    const hit = await cache.hasAllFiles();
    console.debug('[SttService] Model cache:', hit ? 'HIT' : 'MISS');
    const urls: Partial<ModelUrls> = {};
    try {
      if (hit) {
        for (const { filename, key } of MODEL_FILES) urls[key] = this.#objectUrls.create(await cache.retrieveFile(filename));
        console.debug('[SttService] Cache loaded, creating worker...');
      } else {
        for (const [index, { filename, key }] of MODEL_FILES.entries()) {
          this.downloadProgress = Math.round((index / MODEL_FILES.length) * 100);
          console.debug('[SttService] Downloading', filename);
          const blob = await this.#download(filename, index);
          try {
            await cache.saveFile(filename, blob);
          } catch (error) {
            console.warn('[ModelCache] Failed to save to IndexedDB:', error);
          }
          urls[key] = this.#objectUrls.create(blob);
        }
        this.downloadProgress = 100;
      }
    } catch (error) {
      for (const url of Object.values(urls)) this.#objectUrls.revoke(url);
      throw error;
    }
    return urls as ModelUrls;
  }

  // One file, with the progress moving inside it as its bytes arrive.
  async #download(filename: string, index: number): Promise<Blob> {
    const response = await this.#fetchFile(getDownloadUrl(filename));
    if (!response.ok) {
      await response.body?.cancel().catch(() => {});
      throw new Error(`Failed to download ${filename}: HTTP ${response.status}`);
    }
    const total = Number(response.headers.get('content-length'));
    if (!response.body || !Number.isFinite(total) || total <= 0) return await response.blob();
    const reader = response.body.getReader();
    const pieces: Uint8Array[] = [];
    let received = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pieces.push(value);
      received += value.byteLength;
      const fraction = Math.min(received / total, 1);
      this.downloadProgress = Math.round(((index + fraction) / MODEL_FILES.length) * 100);
    }
    return new Blob(pieces as BlobPart[]);
  }

  // What the progressive transcriber calls: one 'transcribe' request.
  #model(): STTModel {
    return {
      transcribe: async (audioWindow: Float32Array): Promise<TranscriptionResult> => {
        // A copy of the window alone, moved to the worker, not the whole buffer.
        const audio = audioWindow.slice();
        const reply = await this.#request({ type: 'transcribe', data: { audio } }, [audio.buffer]);
        if (reply?.status !== 'transcription') throw new Error('The transcription failed');
        return reply.result;
      },
    };
  }

  #request(message: Omit<WorkerRequest, 'msgId'>, transfer: Transferable[] = []): Promise<WorkerReply | null> {
    const worker = this.#worker;
    if (!worker) return Promise.resolve(null);
    const msgId = this.#nextMsgId++;
    return new Promise((resolve) => {
      this.#workerResolvers.set(msgId, resolve);
      worker.postMessage({ ...message, msgId } as WorkerRequest, transfer);
    });
  }

  #onReply(reply: WorkerReply): void {
    if (reply.status === 'loading') return;
    if (reply.status === 'error') console.error('Worker error:', reply.message, reply.error);
    const resolve = this.#workerResolvers.get(reply.msgId);
    if (!resolve) return;
    this.#workerResolvers.delete(reply.msgId);
    resolve(reply);
  }

  #settleAll(): void {
    const waiting = [...this.#workerResolvers.values()];
    this.#workerResolvers.clear();
    for (const resolve of waiting) resolve(null);
  }

  #dropWorker(): void {
    this.#settleAll();
    this.#worker?.terminate();
    this.#worker = null;
  }

  async #onAudioChunk(chunk: Array<number | null>): Promise<void> {
    const handler = this.#streamingHandler;
    if (this.#finalizing || !handler || !Array.isArray(chunk)) return;
    const passage = this.#passage;
    this.#cumulativeAudio.append(chunk);
    if (this.#transcribing) return;
    this.#transcribing = true;
    try {
      const { fixedText, activeText } = await handler.transcribeIncremental(this.#cumulativeAudio.samples);
      // A stop or a finalisation while the model ran: its text is stale.
      if (passage !== this.#passage || this.#finalizing || !this.isListening) return;
      this.transcript = fixedText;
      this.partialText = activeText;
      this.wordStream = `${fixedText} ${activeText}`.trim();
    } catch {
      // Nothing to show for this window; the next chunk starts a new one.
    } finally {
      this.#transcribing = false;
    }
  }

  #onLevel(level: number | null): void {
    const value = typeof level === 'number' && Number.isFinite(level) ? level : 0;
    this.audioLevel = value;
    if (this.#finalizing) return;
    if (value >= SILENCE_LEVEL_THRESHOLD) {
      this.#hasDetectedSpeech = true;
      this.#clearSilenceTimer();
    } else if (this.#hasDetectedSpeech && this.#silenceTimer === null) {
      const delay = this.#continuous ? SILENCE_THRESHOLD_CONTINUOUS : SILENCE_THRESHOLD_ONESHOT;
      this.#silenceTimer = setTimeout(() => void this.#finalize(), delay);
    }
  }

  #clearSilenceTimer(): void {
    if (this.#silenceTimer !== null) clearTimeout(this.#silenceTimer);
    this.#silenceTimer = null;
  }

  async #finalize(): Promise<void> {
    if (!this.isListening || this.#finalizing) return;
    this.#finalizing = true;
    const text = this.wordStream.trim();
    if (this.#continuous) {
      this.partialText = '';
      this.wordStream = '';
      this.transcript = '';
      this.#finalizing = false;
      this.#passage++;
      this.#cumulativeAudio.clear();
      this.#streamingHandler?.reset();
      // The fired timer stays set: the next passage needs speech before a
      // silence can close it.
      if (text && this.onFinalized) this.onFinalized(text);
      return;
    }
    this.partialText = '';
    this.wordStream = '';
    await this.stop();
    this.transcript = '';
    this.#finalizing = false;
    if (text && this.onFinalized) this.onFinalized(text);
  }
}

export const sttService = new SttService();

declare global {
  interface Window {
    /** The window's speech service, for the end-to-end tests that speak to it. */
    __KESMOR_SPEECH__?: SttService;
  }
}
if (typeof window !== 'undefined') window.__KESMOR_SPEECH__ = sttService;
