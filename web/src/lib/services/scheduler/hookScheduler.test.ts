// The schedule of cron hooks under fake timers: when runs start, how many,
// and in which order. The runs themselves are tested in hookRun.test.ts.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Hook } from '$lib/stores/settingsRecords';
import type { AiResponse } from '$lib/services/ai/types';
import { HookScheduler, MAX_ARM_MS, type HookSchedulerDeps, type SchedulerSettings } from './hookScheduler.svelte';

const MINUTE = 60_000;
const START = '2026-01-14T10:15:30Z';
const originalTz = process.env.TZ;

function hook(id: string, cronExpression: string | undefined, extra: Partial<Hook> = {}): Hook {
  return { id, name: `Hook ${id}`, prompt: `prompt ${id}`, trigger: { type: 'cron', cronExpression }, enabled: true, ...extra };
}

interface Rig {
  scheduler: HookScheduler;
  settings: SchedulerSettings & { hooks: Hook[] };
  /** Prompts in the order their runs started, with the start time. */
  starts: { prompt: string; at: string }[];
  delays: number[];
  /** How long each prompt's model call takes, in ms (0 unless set). */
  takes: Map<string, number>;
}

function rig(hooks: Hook[], lateness = 0): Rig {
  const starts: Rig['starts'] = [];
  const delays: number[] = [];
  const takes = new Map<string, number>();
  const settings = {
    hooks,
    subagents: [],
    skills: [],
    configs: { openai: { apiKey: 'k', baseUrl: '', model: 'm' } },
    selectedProvider: 'openai',
    locale: 'en',
    getSkillsSystemPrompt: () => '',
    showToast: vi.fn(),
  };
  const deps: HookSchedulerDeps = {
    settings,
    mcp: { getTools: async () => [], callTool: vi.fn() },
    ai: {
      chat: (messages) => {
        const prompt = String(messages[1].content);
        starts.push({ prompt, at: new Date().toISOString() });
        const ms = takes.get(prompt) ?? 0;
        return new Promise<AiResponse>((resolve) => {
          if (ms === Infinity) return;
          setTimeout(() => resolve({ content: 'ok' }), ms);
        });
      },
    },
    gate: { confirm: async () => false, audit: { log: async () => {} } },
    notify: async () => {},
    isVisible: async () => false,
    emit: async () => {},
    storage: () => undefined,
    setTimer: (run, ms) => {
      delays.push(ms);
      return setTimeout(run, ms + lateness);
    },
  };
  return { scheduler: new HookScheduler(deps), settings, starts, delays, takes };
}

async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

beforeEach(() => {
  process.env.TZ = 'UTC';
  vi.useFakeTimers({ now: new Date(START) });
});

afterEach(() => {
  vi.useRealTimers();
  process.env.TZ = originalTz;
});

describe('the schedule', () => {
  it('arms no timer beyond a minute, and a hook 30 days off waits idle for them', async () => {
    const { scheduler, starts, delays } = rig([hook('monthly', '0 10 13 2 *')]);
    scheduler.startScheduler();
    await advance(29 * 24 * 60 * MINUTE);
    expect(starts).toEqual([]);
    await advance(24 * 60 * MINUTE);
    expect(starts).toEqual([{ prompt: 'prompt monthly', at: '2026-02-13T10:00:00.000Z' }]);
    expect(Math.max(...delays)).toBeLessThanOrEqual(MAX_ARM_MS);
    scheduler.stopScheduler();
  });

  it.each([10, 250, 900])('runs every minute when the timer is %i ms late', async (lateness) => {
    const { scheduler, starts } = rig([hook('a', '* * * * *')], lateness);
    scheduler.startScheduler();
    await advance(30_000 + 2 * MINUTE + lateness);
    expect(starts.map((start) => start.at)).toEqual([
      `2026-01-14T10:16:00.${String(lateness).padStart(3, '0')}Z`,
      `2026-01-14T10:17:00.${String(lateness).padStart(3, '0')}Z`,
      `2026-01-14T10:18:00.${String(lateness).padStart(3, '0')}Z`,
    ]);
    scheduler.stopScheduler();
  });

  it('runs every hook due in a minute, in list order, one after the other', async () => {
    const { scheduler, starts, takes } = rig([hook('b', '16 10 * * *'), hook('a', '*/2 * * * *')]);
    takes.set('prompt b', 5000);
    scheduler.startScheduler();
    await advance(30_000 + 10_000);
    expect(starts).toEqual([
      { prompt: 'prompt b', at: '2026-01-14T10:16:00.000Z' },
      { prompt: 'prompt a', at: '2026-01-14T10:16:05.000Z' },
    ]);
    scheduler.stopScheduler();
  });

  it('passes over the occurrences of a hook while it runs and runs the others once after it', async () => {
    const { scheduler, starts, takes } = rig([hook('long', '* * * * *'), hook('other', '* * * * *')]);
    takes.set('prompt long', 150_000);
    scheduler.startScheduler();
    await advance(30_000 + 3 * MINUTE + 1000);
    expect(starts).toEqual([
      { prompt: 'prompt long', at: '2026-01-14T10:16:00.000Z' },
      { prompt: 'prompt other', at: '2026-01-14T10:18:30.000Z' },
      // One at a time: the other waits for this one again.
      { prompt: 'prompt long', at: '2026-01-14T10:19:00.000Z' },
    ]);
    scheduler.stopScheduler();
  });

  it('lets the others run once a run has taken 15 minutes', async () => {
    const { scheduler, starts, takes } = rig([hook('stuck', '16 10 * * *'), hook('next', '16 10 * * *')]);
    takes.set('prompt stuck', Infinity);
    scheduler.startScheduler();
    await advance(30_000 + 16 * MINUTE);
    expect(starts).toEqual([
      { prompt: 'prompt stuck', at: '2026-01-14T10:16:00.000Z' },
      { prompt: 'prompt next', at: '2026-01-14T10:31:00.000Z' },
    ]);
    scheduler.stopScheduler();
  });

  it('runs occurrences missed by a sleep once', async () => {
    const { scheduler, starts } = rig([hook('a', '* * * * *')]);
    scheduler.startScheduler();
    // The machine sleeps for ten minutes: the clock moves, no timer fires.
    vi.setSystemTime(new Date('2026-01-14T10:25:40Z'));
    await advance(MINUTE);
    expect(starts.map((start) => start.at)).toEqual(['2026-01-14T10:25:40.000Z', '2026-01-14T10:26:00.000Z']);
    scheduler.stopScheduler();
  });

  it('starts again from now when the clock is set back', async () => {
    const { scheduler, starts } = rig([hook('a', '0 * * * *')]);
    scheduler.startScheduler();
    vi.setSystemTime(new Date('2026-01-14T08:59:30Z'));
    await advance(31_000);
    expect(starts.map((start) => start.at)).toEqual(['2026-01-14T09:00:00.000Z']);
    scheduler.stopScheduler();
  });

  it('runs a hook as it is stored when its time comes', async () => {
    const { scheduler, settings, starts } = rig([hook('a', '16 10 * * *'), hook('b', '16 10 * * *')]);
    scheduler.startScheduler();
    await advance(10_000);
    settings.hooks = [hook('a', '16 10 * * *', { prompt: 'edited' }), hook('b', '16 10 * * *', { enabled: false })];
    await advance(30_000);
    expect(starts.map((start) => start.prompt)).toEqual(['edited']);
    scheduler.stopScheduler();
  });

  it('never runs an expression that names no time, nor one of the wrong shape', async () => {
    const { scheduler, starts } = rig([hook('never', '0 0 30 2 *'), hook('short', '* * * *'), hook('none', undefined)]);
    scheduler.startScheduler();
    await advance(MINUTE);
    vi.setSystemTime(new Date('2027-01-20T00:00:00Z'));
    await advance(2 * MINUTE);
    expect(starts).toEqual([]);
    scheduler.stopScheduler();
  });

  it('picks up a hook added while idle within a minute', async () => {
    const { scheduler, settings, starts } = rig([]);
    scheduler.startScheduler();
    await advance(20_000);
    settings.hooks = [hook('new', '* * * * *')];
    await advance(MINUTE + 40_000);
    expect(starts.map((start) => start.at)).toEqual(['2026-01-14T10:17:00.000Z']);
    scheduler.stopScheduler();
  });

  it('ends the schedule on stop, letting a run under way finish', async () => {
    const { scheduler, starts, takes } = rig([hook('a', '* * * * *'), hook('b', '* * * * *')]);
    takes.set('prompt a', 10_000);
    scheduler.startScheduler();
    await advance(32_000);
    scheduler.stopScheduler();
    await advance(5 * MINUTE);
    expect(starts.map((start) => start.prompt)).toEqual(['prompt a']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('starts once', async () => {
    const { scheduler, delays } = rig([]);
    scheduler.startScheduler();
    scheduler.startScheduler();
    expect(delays).toHaveLength(1);
    scheduler.stopScheduler();
  });
});

describe('the run button', () => {
  it('runs any hook of that id at once, a second press within a minute doing nothing', async () => {
    const manual: Hook = { id: 'm', name: 'M', prompt: 'prompt m', trigger: { type: 'manual' }, enabled: false };
    const { scheduler, starts } = rig([manual]);
    scheduler.executeHookById('m');
    scheduler.executeHookById('m');
    scheduler.executeHookById('unknown');
    await advance(59_000);
    scheduler.executeHookById('m');
    await advance(1000);
    scheduler.executeHookById('m');
    await advance(0);
    expect(starts.map((start) => start.at)).toEqual(['2026-01-14T10:15:30.000Z', '2026-01-14T10:16:30.000Z']);
  });
});
