// A microphone for the end-to-end tests: a PulseAudio pipe source into which
// `speak` writes the tones the fake hub's model reads as "low high." and then
// silence, 20 ms at a time at the real rate, until `quiet` or `close`. The
// program's capture reads the pipe like a microphone: as the desktop's
// default source, or named to one program through PULSE_SOURCE.
import { execFileSync } from 'node:child_process';
import { closeSync, constants, openSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { speechTones, TONE_RATE as RATE } from './tones.mjs';

/** What the fake model reads the spoken phrase as. */
export const PHRASE_TEXT = 'low high.';
// The source every test desktop starts with as its default.
const DESKTOP_SOURCE = 'kesmor_null.monitor';

function pactl(...args) {
  return execFileSync('pactl', args, { encoding: 'utf8' }).trim();
}

/**
 * Loads the pipe source `name`, with its pipe in `folder`, and unless told
 * otherwise makes it the default source. close() stops the writing, unloads
 * the source and gives the default back to the desktop's null sink monitor.
 */
export function openPipeMicrophone(folder, { name = 'kesmor_e2e_mic', asDefault = true } = {}) {
  const fifo = join(folder, `${name}.pipe`);
  const moduleId = pactl('load-module', 'module-pipe-source', `source_name=${name}`, `file=${fifo}`, 'format=float32le', `rate=${RATE}`, 'channels=1');
  if (asDefault) pactl('set-default-source', name);
  // Never blocking: with nobody recording, a full pipe drops the samples
  // instead of stopping the test's process. The source has the pipe open for
  // reading, so the open succeeds.
  const pipe = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
  let feeder;

  return {
    name,
    /** Writes the phrase, then silence until quiet() or close(). */
    speak() {
      clearInterval(feeder);
      const samples = speechTones().audio;
      const block = RATE / 50;
      const silence = new Float32Array(block);
      let sent = 0;
      feeder = setInterval(() => {
        const piece = sent < samples.length ? samples.subarray(sent, sent + block) : silence;
        sent += block;
        try {
          writeSync(pipe, Buffer.from(piece.buffer, piece.byteOffset, piece.byteLength));
        } catch {
          // The pipe is full (nobody records) or the source went away with the test.
        }
      }, 20);
    },
    /** Stops writing. */
    quiet() {
      clearInterval(feeder);
    },
    close() {
      clearInterval(feeder);
      closeSync(pipe);
      pactl('unload-module', moduleId);
      if (asDefault) pactl('set-default-source', DESKTOP_SOURCE);
    },
  };
}
