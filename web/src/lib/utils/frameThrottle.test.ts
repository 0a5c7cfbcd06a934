import { describe, expect, it, vi } from 'vitest';
import { frameThrottle } from './frameThrottle';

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
