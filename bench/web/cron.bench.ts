// The next time of a hook's expression: the day-by-day search against plain
// minute stepping (the baseline), from the same moment in UTC. Stepping costs
// the most where nothing matches for long.
//
// Target: never slower; at least 100x faster for the leap day and the
// expression that never matches.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { nextCronDate, nextCronDateByMinutes, parseCron, type CronParts } from '$lib/services/scheduler/cron';
import { benchInRounds } from './fairRun';

process.env.TZ = 'UTC';
const after = new Date('2026-03-02T10:15:30Z');

const CASES: [string, string][] = [
  ['every minute', '* * * * *'],
  ['daily', '0 8 * * *'],
  ['weekly', '0 9 * * 0'],
  ['leap day', '0 0 29 2 *'],
  ['never matching', '0 0 30 2 *'],
];

// The two searches share the matching of each field, and the side timed
// first would pay for compiling it: both run alike, for a fifth of a second
// a case, before either is timed.
const WARM_UP_MS = 200;

for (const [name, expression] of CASES) {
  const parts = parseCron(expression) as CronParts;
  const search = () => {
    nextCronDate(parts, after);
  };
  const stepping = () => {
    nextCronDateByMinutes(parts, after);
  };
  for (const start = performance.now(); performance.now() - start < WARM_UP_MS; ) {
    search();
    stepping();
  }
  // Each case is a row of its own, timed in rounds beside its baseline
  // (fairRun.ts).
  benchInRounds(`${name} ("${expression}")`, [
    { name: `nextCronDate, ${name}`, figure: search, baseline: stepping },
  ]);
}
