// Progressive transcription of a recording that only grows: sentences that
// lie well inside a long enough window are fixed and never transcribed again,
// so each call gives the model at most a little over maxWindowSize seconds.

export interface TranscribedSentence {
  text: string;
  /** Seconds from the start of the audio given to the model. */
  start: number;
  end: number;
}

export interface TranscribedWord {
  text: string;
  start_time: number;
  end_time: number;
  confidence: number;
}

export interface TranscriptionResult {
  text: string;
  sentences: TranscribedSentence[];
  words: TranscribedWord[];
}

export interface STTModel {
  transcribe(audioWindow: Float32Array): Promise<TranscriptionResult>;
}

export interface PartialTranscription {
  /** The fixed sentences joined by one blank. */
  fixedText: string;
  /** The still changing text after them, trimmed. */
  activeText: string;
}

export interface ProgressiveStreamingOptions {
  maxWindowSize?: number;
  sentenceBuffer?: number;
  sampleRate?: number;
}

export class SmartProgressiveStreamingHandler {
  readonly model: STTModel;
  readonly maxWindowSize: number;
  readonly sentenceBuffer: number;
  readonly sampleRate: number;
  fixedSentences: string[] = [];
  fixedEndTime = 0;
  lastTranscribedLength = 0;

  constructor(model: STTModel, options: ProgressiveStreamingOptions = {}) {
    this.model = model;
    this.maxWindowSize = options.maxWindowSize || 15.0;
    this.sentenceBuffer = options.sentenceBuffer || 2.0;
    this.sampleRate = options.sampleRate || 16000;
    this.reset();
  }

  reset(): void {
    this.fixedSentences = [];
    this.fixedEndTime = 0.0;
    this.lastTranscribedLength = 0;
  }

  /**
   * Transcribes what follows the fixed part of `audio`, the whole recording
   * since the last reset. Not re-entrant: the caller skips a call while one runs.
   */
  async transcribeIncremental(audio: Float32Array): Promise<PartialTranscription> {
    const n = audio.length;
    if (n < 0.5 * this.sampleRate || n === this.lastTranscribedLength) {
      return { fixedText: this.#fixedText(), activeText: '' };
    }
    this.lastTranscribedLength = n;

    const window = this.#windowFrom(audio, this.fixedEndTime);
    const duration = window.length / this.sampleRate;
    let result = await this.model.transcribe(window);

    if (duration >= this.maxWindowSize && result.sentences.length > 1) {
      const cutoff = duration - this.sentenceBuffer;
      const taken: string[] = [];
      let candidateEnd = this.fixedEndTime;
      for (const sentence of result.sentences) {
        if (!(sentence.end < cutoff)) break;
        taken.push(sentence.text.trim());
        candidateEnd = this.fixedEndTime + sentence.end;
      }
      if (taken.length > 0) {
        this.fixedSentences.push(...taken);
        this.fixedEndTime = candidateEnd;
        result = await this.model.transcribe(this.#windowFrom(audio, this.fixedEndTime));
      }
    }

    return { fixedText: this.#fixedText(), activeText: (result.text ?? '').trim() };
  }

  #fixedText(): string {
    return this.fixedSentences.join(' ');
  }

  #windowFrom(audio: Float32Array, seconds: number): Float32Array {
    return audio.subarray(Math.floor(seconds * this.sampleRate));
  }
}
