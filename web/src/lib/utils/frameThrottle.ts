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

export function frameThrottle(run: () => void, schedule: FrameScheduler = nextFrame): { request(): void; cancel(): void } {
  let pending = false;
  let cancelled = false;
  return {
    request() {
      if (pending) return;
      pending = true;
      cancelled = false;
      schedule(() => {
        pending = false;
        if (!cancelled) run();
      });
    },
    cancel() {
      cancelled = true;
    },
  };
}
