// Types of tones.mjs for the TypeScript tests.

export const TONE_RATE: number;
export function speechTones(lead?: number): { audio: Float32Array; onsets: { low: number; high: number; burst: number } };
