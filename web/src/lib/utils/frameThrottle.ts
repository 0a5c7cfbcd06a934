// Runs a function at most once per animation frame, however often it is asked
// for: a streamed answer that grows a hundred times a frame renders once.

export type FrameScheduler = (run: () => void) => unknown;

const nextFrame: FrameScheduler = (run) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => run()) : setTimeout(run, 16);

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
