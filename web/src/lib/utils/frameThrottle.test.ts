import { describe, expect, it, vi } from 'vitest';
import { frameThrottle, nextFrame } from './frameThrottle';

describe('frameThrottle', () => {
  function throttled() {
    const frames: (() => void)[] = [];
    const run = vi.fn();
    const throttle = frameThrottle(run, (next) => {
      frames.push(next);
      return () => frames.splice(frames.indexOf(next), 1);
    });
    return { frames, run, throttle };
  }

  it('runs the first request at once and the rest of its frame once, when the frame comes', () => {
    const { frames, run, throttle } = throttled();
    throttle.request();
    expect(run).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 100; i++) throttle.request();
    expect(run).toHaveBeenCalledTimes(1);
    frames.shift()!();
    expect(run).toHaveBeenCalledTimes(2);
    // A frame without requests ends the spell: the next request runs at once.
    frames.shift()!();
    expect(frames).toHaveLength(0);
    throttle.request();
    expect(run).toHaveBeenCalledTimes(3);
  });

  it('never runs twice within a frame, and drops the waiting run on cancel', () => {
    const { frames, run, throttle } = throttled();
    throttle.request();
    throttle.request();
    throttle.cancel();
    expect(frames).toHaveLength(0);
    expect(run).toHaveBeenCalledTimes(1);
    // After a cancel a request runs at once again, and only once until its frame.
    throttle.request();
    throttle.request();
    expect(run).toHaveBeenCalledTimes(2);
    frames.shift()!();
    expect(run).toHaveBeenCalledTimes(3);
  });
});

describe('nextFrame', () => {
  it.each([
    { name: 'a frame comes first', advance: 16, frames: 1 },
    { name: 'no frame comes (the window is covered)', advance: 100, frames: 0 },
  ])('runs its callback once when $name', ({ advance, frames }) => {
    vi.useFakeTimers();
    const pending: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => pending.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => pending.splice(0));
    try {
      const callback = vi.fn();
      nextFrame(callback);
      vi.advanceTimersByTime(advance);
      if (frames > 0) pending.shift()!(0);
      expect(callback).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(1000);
      pending.shift()?.(0);
      expect(callback).toHaveBeenCalledTimes(1);
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });

  it('never runs its callback after cancel', () => {
    vi.useFakeTimers();
    try {
      const callback = vi.fn();
      const cancel = nextFrame(callback);
      cancel();
      vi.advanceTimersByTime(1000);
      expect(callback).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});
