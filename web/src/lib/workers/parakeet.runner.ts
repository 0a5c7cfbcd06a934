// The model runner of the speech worker: parakeet.js on ONNX Runtime Web.
//
// The web view offers no SharedArrayBuffer and no WebGPU, so the runtime runs
// single-threaded WebAssembly with SIMD, from the copy of its binary packaged
// with the pages (never a CDN).
import * as ortModule from 'onnxruntime-web';
import { fromUrls } from 'parakeet.js';
import type { LoadedModel, ModelRunner, RunnerTranscription } from './parakeet.handler';
import type { ModelDevice, ModelFileUrls } from './parakeet.protocol';

export const ENCODER_FILE = 'encoder-model.onnx';
export const DECODER_FILE = 'decoder_joint-model.int8.onnx';

interface ParakeetWord {
  text: string;
  start_time: number;
  end_time: number;
  confidence?: number;
}

interface ParakeetModel {
  transcribe(
    audio: Float32Array,
    sampleRate: number,
    options: Record<string, unknown>,
  ): Promise<{ utterance_text?: string; words?: ParakeetWord[] }>;
}

export interface ParakeetRunnerOptions {
  /** Where the runtime's WebAssembly binary is. */
  wasmBinaryUrl: string;
}

type OrtEnv = { wasm: { wasmPaths?: unknown; numThreads?: number; simd?: boolean; proxy?: boolean } };

export function createParakeetRunner({ wasmBinaryUrl }: ParakeetRunnerOptions): ModelRunner {
  return {
    hasGraphicsBackend: () => typeof navigator !== 'undefined' && 'gpu' in navigator,

    async load(urls: ModelFileUrls, device: ModelDevice): Promise<LoadedModel> {
      // parakeet.js reads the runtime's settings from this same module and
      // would point it at a CDN when no location is set.
      const env = ((ortModule as unknown as { default?: { env: OrtEnv } }).default?.env ??
        (ortModule as unknown as { env: OrtEnv }).env) as OrtEnv;
      env.wasm.wasmPaths = { wasm: wasmBinaryUrl };
      env.wasm.numThreads = 1;
      const model = (await fromUrls({
        encoderUrl: urls.encoderUrl,
        encoderDataUrl: urls.encoderDataUrl,
        decoderUrl: urls.decoderUrl,
        tokenizerUrl: urls.tokenizerUrl,
        filenames: { encoder: ENCODER_FILE, decoder: DECODER_FILE },
        backend: device,
        preprocessorBackend: 'js',
        cpuThreads: 1,
      })) as unknown as ParakeetModel;

      return {
        async transcribe(audio: Float32Array, sampleRate: number): Promise<RunnerTranscription> {
          const result = await model.transcribe(audio, sampleRate, {
            returnTimestamps: true,
            returnConfidences: true,
            temperature: 1.0,
            enableProfiling: false,
          });
          const words = (result.words ?? []).map((word) => ({
            text: word.text,
            start_time: word.start_time,
            end_time: word.end_time,
            confidence: word.confidence ?? 0,
          }));
          return { text: result.utterance_text ?? '', words };
        },
      };
    },
  };
}
