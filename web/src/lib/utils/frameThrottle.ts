// Runs a function at most once per animation frame, however often it is asked
// for: a streamed answer that grows a hundred times a frame renders once.

export type FrameScheduler = (run: () => void) => unknown;

/** How long a frame may keep a streamed answer waiting before a timer paints it. */
export const FRAME_FALLBACK_MS = 100;

/**
 * Runs the callback before the next repaint, or after FRAME_FALLBACK_MS if no
 * frame comes first: the web view stops its frames while the window is
 * covered or the machine is busy, and a streaming answer must still grow.
 * Answers a cancel; the callback runs at most once.
 */
export function nextFrame(callback: () => void): () => void {
  let done = false;
  let frame: number | undefined;
  const run = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    if (frame !== undefined) cancelAnimationFrame(frame);
    callback();
  };
  const timer = setTimeout(run, typeof requestAnimationFrame === 'function' ? FRAME_FALLBACK_MS : 16);
  if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(run);
  return () => {
    done = true;
    clearTimeout(timer);
    if (frame !== undefined) cancelAnimationFrame(frame);
  };
}

/**
 * Runs a function at most once per frame, however often it is asked for. A
 * request after a quiet frame runs at once, so the first piece of a stream is
 * in the page without waiting for a frame (the first frame after an idle
 * spell can be long in coming); the requests made until the next frame are
 * run once, when it comes. `cancel` drops a run that is waiting.
 */
export function frameThrottle(run: () => void, schedule: FrameScheduler = nextFrame): { request(): void; cancel(): void } {
  let cooling = false;
  let asked = false;
  let generation = 0;
  let stop: (() => void) | null = null;

  const arm = () => {
    const mine = ++generation;
    cooling = true;
    const stopper = schedule(() => {
      if (mine !== generation) return;
      stop = null;
      cooling = false;
      if (!asked) return;
      asked = false;
      run();
      arm();
    });
    stop = typeof stopper === 'function' ? (stopper as () => void) : null;
  };

  return {
    request() {
      if (cooling) {
        asked = true;
        return;
      }
      run();
      arm();
    },
    cancel() {
      generation++;
      stop?.();
      stop = null;
      cooling = false;
      asked = false;
    },
  };
}
