// The messages between the speech service and the speech worker. Every reply
// carries the msgId of its request.
import type { TranscriptionResult } from '$lib/utils/progressive-streaming';

export interface ModelFileUrls {
  encoderUrl: string;
  encoderDataUrl: string;
  decoderUrl: string;
  tokenizerUrl: string;
}

export type WorkerRequest =
  | { type: 'load'; data: { urls: ModelFileUrls; options?: { device?: string } }; msgId: number }
  | { type: 'transcribe'; data: { audio: Float32Array }; msgId: number };

/** 'webgpu-hybrid' runs the encoder on the graphics interface; 'wasm' runs everything on the processor. */
export type ModelDevice = 'webgpu-hybrid' | 'wasm';

export type WorkerReply =
  | { status: 'loading'; message: string; msgId: number }
  | { status: 'ready'; message: string; device: ModelDevice; msgId: number }
  | { status: 'load_complete'; msgId: number }
  | { status: 'transcription'; result: TranscriptionResult; msgId: number }
  | { status: 'error'; message: string; error?: string; msgId: number };
