// The next time of a hook's expression: the day-by-day search against plain
// minute stepping (the baseline), from the same moment in UTC. Stepping costs
// the most where nothing matches for long.
//
// Target: never slower; at least 100x faster for the leap day and the
// expression that never matches.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { bench, describe } from 'vitest';
import { nextCronDate, nextCronDateByMinutes, parseCron, type CronParts } from '$lib/services/scheduler/cron';

process.env.TZ = 'UTC';
const after = new Date('2026-03-02T10:15:30Z');

const CASES: [string, string][] = [
  ['every minute', '* * * * *'],
  ['daily', '0 8 * * *'],
  ['weekly', '0 9 * * 0'],
  ['leap day', '0 0 29 2 *'],
  ['never matching', '0 0 30 2 *'],
];

for (const [name, expression] of CASES) {
  const parts = parseCron(expression) as CronParts;
  describe(`${name} ("${expression}")`, () => {
    bench('nextCronDate', () => {
      nextCronDate(parts, after);
    });
    bench('nextCronDate (baseline)', () => {
      nextCronDateByMinutes(parts, after);
    });
  });
}
