// Test signals for the tiny speech model: silence, a 300 Hz tone ("low"), a
// 3 kHz tone ("high") and a 1 kHz burst ("."), each tone faded in and out
// over 10 ms so that its edges do not click across the spectrum.
export const TONE_RATE = 16000;

/** @param {number} hz @param {number} seconds @param {number} [amplitude] */
function tone(hz, seconds, amplitude = 0.5) {
  const n = Math.round(seconds * TONE_RATE);
  const out = new Float32Array(n);
  const ramp = TONE_RATE / 100;
  for (let i = 0; i < n; i++) {
    const gain = Math.min(1, i / ramp, (n - i) / ramp);
    out[i] = amplitude * gain * Math.sin((2 * Math.PI * hz * i) / TONE_RATE);
  }
  return out;
}

/** @param {Float32Array[]} parts */
function joined(parts) {
  const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** @param {number} seconds */
const silence = (seconds) => new Float32Array(Math.round(seconds * TONE_RATE));

/** One phrase, "low high.", with the start of each tone in seconds. */
export function speechTones(lead = 0.5) {
  const audio = joined([silence(lead), tone(300, 0.6), silence(0.3), tone(3000, 0.6), silence(0.3), tone(1000, 0.25), silence(0.5)]);
  return { audio, onsets: { low: lead, high: lead + 0.9, burst: lead + 1.8 } };
}
