// The back end's speech capture: it records the microphone (and, for meetings,
// the system audio) and sends the samples to the pages as "stt-audio-chunk"
// events, each after an "stt-level" with the chunk's loudness.
import { invoke } from '$lib/host';

/** An array of 32-bit float samples, mono, 16,000 a second; null where a sample was not finite. */
export const STT_AUDIO_CHUNK_EVENT = 'stt-audio-chunk';
/** The root mean square of the chunk that follows, one number. */
export const STT_LEVEL_EVENT = 'stt-level';

export class STTGateway {
  /** Answers "frontend-model": the model lives in the page. */
  async ensureModel(): Promise<string> {
    return invoke<string>('ensure_stt_model', {});
  }

  /** Rejects with the back end's text, e.g. "STT is already running". */
  async start(modelPath: string, systemAudio: boolean, language?: string | null): Promise<void> {
    await invoke('start_stt', { modelPath, systemAudio, exclusive: true, language: language ?? null });
  }

  /** Rejects with "STT is not running" when nothing was capturing. */
  async stop(): Promise<void> {
    await invoke('stop_stt', {});
  }
}

export const sttGateway = new STTGateway();
