import { describe, expect, it, vi } from 'vitest';
import { frameThrottle, nextFrame } from './frameThrottle';

describe('frameThrottle', () => {
  it('runs once per frame however often it is asked, and not after cancel', () => {
    const frames: (() => void)[] = [];
    const run = vi.fn();
    const throttle = frameThrottle(run, (next) => frames.push(next));
    for (let i = 0; i < 100; i++) throttle.request();
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(run).toHaveBeenCalledTimes(1);
    throttle.request();
    throttle.cancel();
    frames.shift()!();
    expect(run).toHaveBeenCalledTimes(1);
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
