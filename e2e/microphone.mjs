// A microphone for the end-to-end tests: a PulseAudio pipe source into which
// a phrase of three tones, then silence, is written at the real rate. The
// fake model hub's model reads the phrase as "low high.".
import { execFileSync } from 'node:child_process';
import { closeSync, constants, openSync, writeSync } from 'node:fs';
import { join } from 'node:path';

const RATE = 16000;

function pactl(...args) {
  return execFileSync('pactl', args, { encoding: 'utf8' }).trim();
}

function tone(hz, seconds, amplitude = 0.5) {
  const n = Math.round(seconds * RATE);
  const out = new Float32Array(n);
  const ramp = RATE / 100;
  for (let i = 0; i < n; i++) out[i] = amplitude * Math.min(1, i / ramp, (n - i) / ramp) * Math.sin((2 * Math.PI * hz * i) / RATE);
  return out;
}

function phrase() {
  const parts = [new Float32Array(RATE / 2), tone(300, 0.6), new Float32Array(0.3 * RATE), tone(3000, 0.6),
    new Float32Array(0.3 * RATE), tone(1000, 0.25)];
  const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/**
 * Loads a pipe source named `name` whose pipe lives in `folder`. speak()
 * writes the phrase and then silence, 20 ms at a time, until close(), which
 * also unloads the source.
 */
export function openMicrophone(folder, name) {
  const fifo = join(folder, `${name}.pipe`);
  const moduleId = pactl('load-module', 'module-pipe-source', `source_name=${name}`, `file=${fifo}`, 'format=float32le',
    'rate=16000', 'channels=1');
  // Never blocking: with nobody recording, a full pipe drops the samples
  // instead of stopping the test's process.
  const pipe = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
  let feeder;
  return {
    name,
    speak() {
      clearInterval(feeder);
      const words = phrase();
      const block = RATE / 50;
      const silence = new Float32Array(block);
      let sent = 0;
      feeder = setInterval(() => {
        const piece = sent < words.length ? words.subarray(sent, sent + block) : silence;
        sent += block;
        try {
          writeSync(pipe, Buffer.from(piece.buffer, piece.byteOffset, piece.byteLength));
        } catch {
          // The pipe is full (nobody records) or the source went away with the test.
        }
      }, 20);
    },
    quiet() {
      clearInterval(feeder);
    },
    close() {
      clearInterval(feeder);
      closeSync(pipe);
      pactl('unload-module', moduleId);
    },
  };
}

export { pactl };
