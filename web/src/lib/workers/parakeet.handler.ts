// The speech worker's message handling, built on a model runner so that it
// can be exercised without the inference runtime. Handlers run as messages
// arrive and interleave at awaits; the worker itself queues nothing.
import type { TranscribedSentence, TranscribedWord, TranscriptionResult } from '$lib/utils/progressive-streaming';
import type { ModelDevice, ModelFileUrls, WorkerReply } from './parakeet.protocol';

export const SAMPLE_RATE = 16000;

export interface RunnerTranscription {
  text: string;
  words: TranscribedWord[];
}

export interface LoadedModel {
  transcribe(audio: Float32Array, sampleRate: number): Promise<RunnerTranscription>;
}

/** Loads the model files behind the four URLs for the given back-end mode. */
export interface ModelRunner {
  load(urls: ModelFileUrls, device: ModelDevice): Promise<LoadedModel>;
  /** Whether the graphics back end can run here; the processor runs everything otherwise. */
  hasGraphicsBackend(): boolean;
}

export type PostReply = (reply: WorkerReply) => void;

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The words grouped into sentences, each closed by ".", "!" or "?" or by the last word. */
export function groupWordsIntoSentences(words: TranscribedWord[]): TranscribedSentence[] {
  const sentences: TranscribedSentence[] = [];
  let current: string[] = [];
  let start = words[0]?.start_time || 0;
  words.forEach((word, index) => {
    current.push(word.text);
    const last = index === words.length - 1;
    if (!/[.!?]$/.test(word.text) && !last) return;
    sentences.push({ text: current.join(' ').trim(), start, end: word.end_time || word.start_time || 0 });
    if (!last) {
      current = [];
      start = words[index + 1].start_time || word.end_time || 0;
    }
  });
  return sentences;
}

export function createParakeetHandler(runner: ModelRunner, post: PostReply): (message: unknown) => Promise<void> {
  let model: LoadedModel | null = null;
  let isLoading = false;

  async function load(msgId: number, urls: ModelFileUrls, device: unknown): Promise<void> {
    if (isLoading) {
      post({ status: 'error', message: 'Already loading...', msgId });
      return;
    }
    if (model) {
      post({ status: 'load_complete', msgId });
      return;
    }
    isLoading = true;
    const mode: ModelDevice = device === 'webgpu' && runner.hasGraphicsBackend() ? 'webgpu-hybrid' : 'wasm';
    try {
      post({ status: 'loading', message: 'Loading Parakeet from cache...', msgId });
      model = await runner.load(urls, mode);
      post({ status: 'loading', message: 'Warming up...', msgId });
      await model.transcribe(new Float32Array(SAMPLE_RATE), SAMPLE_RATE);
      post({ status: 'ready', message: 'Parakeet ready!', device: mode, msgId });
      post({ status: 'load_complete', msgId });
    } catch (error) {
      console.error('fromUrls failed:', error);
      post({ status: 'error', message: `Failed to load model: ${errorMessage(error)}`, error: String(error), msgId });
    } finally {
      isLoading = false;
    }
  }

  async function transcribe(audio: Float32Array): Promise<TranscriptionResult> {
    if (!model) throw new Error('Model not loaded. Call load() first.');
    let result: RunnerTranscription;
    try {
      result = await model.transcribe(audio, SAMPLE_RATE);
    } catch (error) {
      console.error('Transcription error:', error);
      throw error;
    }
    const words = result.words ?? [];
    return { text: result.text || '', sentences: groupWordsIntoSentences(words), words };
  }

  return async (message: unknown) => {
    const { type, data, msgId } = (message ?? {}) as { type?: unknown; data?: Record<string, unknown>; msgId: number };
    try {
      if (type === 'load') {
        const options = (data?.options ?? {}) as { device?: unknown };
        await load(msgId, data?.urls as ModelFileUrls, options.device);
      } else if (type === 'transcribe') {
        const audio = data?.audio;
        const samples = audio instanceof Float32Array ? audio : Float32Array.from((audio ?? []) as ArrayLike<number>);
        post({ status: 'transcription', result: await transcribe(samples), msgId });
      } else {
        throw new Error(`Unknown message type: ${String(type)}`);
      }
    } catch (error) {
      post({ status: 'error', message: errorMessage(error), error: String(error), msgId });
    }
  };
}
