import { describe, expect, it } from 'vitest';
import { SmartProgressiveStreamingHandler, type STTModel, type TranscribedSentence, type TranscriptionResult } from './progressive-streaming';

const RATE = 16000;

// A model that answers each window with the sentences a test gives, by the window's length.
function scriptedModel(answer: (seconds: number) => TranscriptionResult): STTModel & { windows: number[] } {
  const windows: number[] = [];
  return {
    windows,
    async transcribe(window: Float32Array) {
      windows.push(window.length);
      return answer(window.length / RATE);
    },
  };
}

const sentences = (ends: number[]): TranscribedSentence[] => ends.map((end, i) => ({ text: ` s${i + 1}. `, start: i, end }));
const result = (ends: number[], text = 'active'): TranscriptionResult => ({ text: ` ${text} `, sentences: sentences(ends), words: [] });

describe('SmartProgressiveStreamingHandler', () => {
  it('transcribes nothing under half a second, or twice the same length', async () => {
    const model = scriptedModel(() => result([0.4]));
    const handler = new SmartProgressiveStreamingHandler(model);
    expect(await handler.transcribeIncremental(new Float32Array(7999))).toEqual({ fixedText: '', activeText: '' });
    expect(await handler.transcribeIncremental(new Float32Array(8000))).toEqual({ fixedText: '', activeText: 'active' });
    expect(await handler.transcribeIncremental(new Float32Array(8000))).toEqual({ fixedText: '', activeText: '' });
    expect(model.windows).toEqual([8000]);
  });

  it.each([
    { name: '14.9 s with five sentences', seconds: 14.9, ends: [2, 4, 6, 8, 14.9], fixed: '', fixedEnd: 0 },
    { name: '16 s whose sentences end at 3, 7.5, 13.9 and 16', seconds: 16, ends: [3, 7.5, 13.9, 16], fixed: 's1. s2. s3.', fixedEnd: 13.9 },
    { name: '16 s whose first sentence ends at 14.5', seconds: 16, ends: [14.5, 16], fixed: '', fixedEnd: 0 },
    { name: '20 s with a single sentence', seconds: 20, ends: [20], fixed: '', fixedEnd: 0 },
  ])('$name', async ({ seconds, ends, fixed, fixedEnd }) => {
    const model = scriptedModel((windowSeconds) => (windowSeconds >= seconds - 0.01 ? result(ends) : result([windowSeconds], 'rest')));
    const handler = new SmartProgressiveStreamingHandler(model);
    const audio = new Float32Array(Math.round(seconds * RATE));
    const partial = await handler.transcribeIncremental(audio);
    expect(partial.fixedText).toBe(fixed);
    expect(handler.fixedEndTime).toBeCloseTo(fixedEnd, 6);
    if (fixed) {
      // The second look covers only what follows the fixed part: the last 2.1 s.
      expect(model.windows).toEqual([audio.length, audio.length - Math.floor(13.9 * RATE)]);
      expect(partial.activeText).toBe('rest');
    } else {
      expect(model.windows).toEqual([audio.length]);
    }
  });

  it('after a reset transcribes from the start again', async () => {
    const model = scriptedModel((s) => (s >= 16 ? result([3, 7.5, 13.9, 16]) : result([s])));
    const handler = new SmartProgressiveStreamingHandler(model);
    await handler.transcribeIncremental(new Float32Array(16 * RATE));
    handler.reset();
    expect(await handler.transcribeIncremental(new Float32Array(RATE))).toEqual({ fixedText: '', activeText: 'active' });
    expect(model.windows.at(-1)).toBe(RATE);
  });

  it('a failed transcription fails the call and keeps the state', async () => {
    let fail = true;
    const handler = new SmartProgressiveStreamingHandler({
      transcribe: async () => {
        if (fail) throw new Error('no result');
        return result([1]);
      },
    });
    await expect(handler.transcribeIncremental(new Float32Array(RATE))).rejects.toThrow('no result');
    expect(handler.lastTranscribedLength).toBe(RATE);
    fail = false;
    expect((await handler.transcribeIncremental(new Float32Array(RATE + 1))).activeText).toBe('active');
  });
});
