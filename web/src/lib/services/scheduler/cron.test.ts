import { afterEach, describe, expect, it } from 'vitest';
import { matchesCron, nextCronDate, nextCronDateByMinutes, parseCron, type CronParts } from './cron';

const DAY_366_MS = 366 * 24 * 60 * 60 * 1000;
const originalTz = process.env.TZ;

afterEach(() => {
  process.env.TZ = originalTz;
});

function parts(expression: string): CronParts {
  const parsed = parseCron(expression);
  if (!parsed) throw new Error(`not an expression: ${expression}`);
  return parsed;
}

describe('parseCron', () => {
  it.each([
    { name: 'five fields', expression: '0 8 * * 1', fields: ['0', '8', '*', '*', '1'] },
    { name: 'runs of blanks and outer space', expression: '  */5\t*  * *   * ', fields: ['*/5', '*', '*', '*', '*'] },
    { name: 'contents are not examined', expression: 'a b c d e', fields: ['a', 'b', 'c', 'd', 'e'] },
  ])('$name', ({ expression, fields }) => {
    const [minute, hour, dayOfMonth, month, dayOfWeek] = fields;
    expect(parseCron(expression)).toEqual({ minute, hour, dayOfMonth, month, dayOfWeek });
  });

  it.each(['', '   ', '* * * *', '* * * * * *'])('"%s" is no expression', (expression) => {
    expect(parseCron(expression)).toBeNull();
  });
});

// Each row: the zone, the expression, the moment after which to look (an
// ISO text with its offset) and the expected time, or "bound" for the moment
// plus 366 days.
interface NextCase {
  name: string;
  tz: string;
  expression: string;
  after: string;
  next: string | 'bound';
}

const NEXT_CASES: NextCase[] = [
  { name: 'every minute, mid-minute', tz: 'UTC', expression: '* * * * *', after: '2026-01-14T10:15:30Z', next: '2026-01-14T10:16:00Z' },
  { name: 'every minute, on the minute', tz: 'UTC', expression: '* * * * *', after: '2026-01-14T10:16:00.000Z', next: '2026-01-14T10:17:00Z' },
  { name: 'every 5 minutes', tz: 'UTC', expression: '*/5 * * * *', after: '2026-01-14T10:14:59Z', next: '2026-01-14T10:15:00Z' },
  { name: 'weekly on Sunday', tz: 'UTC', expression: '0 9 * * 0', after: '2026-01-14T12:00:00Z', next: '2026-01-18T09:00:00Z' },
  { name: 'day of month and weekday must both hold', tz: 'UTC', expression: '0 8 1 * 1', after: '2026-01-01T00:00:00Z', next: '2026-06-01T08:00:00Z' },
  { name: 'list with a range reads its start', tz: 'UTC', expression: '1,3-5 * * * *', after: '2026-01-14T10:01:00Z', next: '2026-01-14T10:03:00Z' },
  { name: 'list, after its last item', tz: 'UTC', expression: '1,3-5 * * * *', after: '2026-01-14T10:03:00Z', next: '2026-01-14T11:01:00Z' },
  { name: 'what stands before the step is ignored', tz: 'UTC', expression: '5/15 * * * *', after: '2026-01-14T10:01:00Z', next: '2026-01-14T10:15:00Z' },
  { name: 'step as day of month', tz: 'UTC', expression: '0 0 */5 * *', after: '2026-01-01T00:00:30Z', next: '2026-01-05T00:00:00Z' },
  { name: 'ranged step gives even hours', tz: 'UTC', expression: '0 9-17/2 * * *', after: '2026-01-14T09:30:00Z', next: '2026-01-14T10:00:00Z' },
  { name: 'ranged step ignores its range', tz: 'UTC', expression: '0 9-17/2 * * *', after: '2026-01-14T22:30:00Z', next: '2026-01-15T00:00:00Z' },
  { name: 'leading zeros', tz: 'UTC', expression: '08 08 * * *', after: '2026-01-14T00:00:00Z', next: '2026-01-14T08:08:00Z' },
  { name: 'trailing letters are ignored', tz: 'UTC', expression: '5x * * * *', after: '2026-01-14T10:00:00Z', next: '2026-01-14T10:05:00Z' },
  { name: 'range', tz: 'UTC', expression: '0 22-23 * * *', after: '2026-01-14T10:00:00Z', next: '2026-01-14T22:00:00Z' },
  { name: 'step of 3 as month', tz: 'UTC', expression: '0 0 1 */3 *', after: '2026-01-14T10:00:00Z', next: '2026-03-01T00:00:00Z' },
  { name: 'leap day within reach', tz: 'UTC', expression: '0 0 29 2 *', after: '2027-03-01T00:00:00Z', next: '2028-02-29T00:00:00Z' },
  { name: 'leap day out of reach', tz: 'UTC', expression: '0 0 29 2 *', after: '2026-03-01T00:00:00Z', next: 'bound' },
  { name: 'weekday 7 never matches', tz: 'UTC', expression: '0 0 * * 7', after: '2026-01-14T10:00:00Z', next: 'bound' },
  { name: '30 February, bound not cut to a minute', tz: 'UTC', expression: '0 0 30 2 *', after: '2026-01-14T10:00:30.250Z', next: 'bound' },
  { name: 'step of 0', tz: 'UTC', expression: '*/0 * * * *', after: '2026-01-14T10:00:00Z', next: 'bound' },
  { name: 'reversed range', tz: 'UTC', expression: '10-5 * * * *', after: '2026-01-14T10:00:00Z', next: 'bound' },
  { name: 'no number', tz: 'UTC', expression: 'x * * * *', after: '2026-01-14T10:00:00Z', next: 'bound' },
  { name: 'local fields', tz: 'America/New_York', expression: '0 9 * * *', after: '2026-01-14T10:00:00-05:00', next: '2026-01-15T09:00:00-05:00' },
  // 8 March 2026, New York: 02:00 EST is 03:00 EDT.
  { name: 'skipped fixed time runs after the gap', tz: 'America/New_York', expression: '30 2 * * *', after: '2026-03-08T01:00:00-05:00', next: '2026-03-08T03:00:00-04:00' },
  { name: 'skipped fixed time runs once', tz: 'America/New_York', expression: '30 2 * * *', after: '2026-03-08T03:00:00-04:00', next: '2026-03-09T02:30:00-04:00' },
  { name: 'interval before the gap', tz: 'America/New_York', expression: '*/15 * * * *', after: '2026-03-08T01:44:30-05:00', next: '2026-03-08T01:45:00-05:00' },
  { name: 'interval across the gap', tz: 'America/New_York', expression: '*/15 * * * *', after: '2026-03-08T01:45:00-05:00', next: '2026-03-08T03:00:00-04:00' },
  { name: 'interval never runs twice at the gap', tz: 'America/New_York', expression: '*/15 * * * *', after: '2026-03-08T03:00:00-04:00', next: '2026-03-08T03:15:00-04:00' },
  // 1 November 2026, New York: 02:00 EDT is 01:00 EST.
  { name: 'repeated fixed time, first occurrence', tz: 'America/New_York', expression: '0 1 * * *', after: '2026-11-01T00:30:00-04:00', next: '2026-11-01T01:00:00-04:00' },
  { name: 'repeated fixed time runs once', tz: 'America/New_York', expression: '0 1 * * *', after: '2026-11-01T01:00:00-04:00', next: '2026-11-02T01:00:00-05:00' },
  { name: 'interval follows the real minutes over the repeat', tz: 'America/New_York', expression: '*/30 * * * *', after: '2026-11-01T01:30:00-04:00', next: '2026-11-01T01:00:00-05:00' },
  { name: 'interval goes on after the repeat', tz: 'America/New_York', expression: '*/30 * * * *', after: '2026-11-01T01:00:00-05:00', next: '2026-11-01T01:30:00-05:00' },
  // 4 November 2018, São Paulo: midnight is 01:00.
  { name: 'skipped midnight', tz: 'America/Sao_Paulo', expression: '0 0 * * *', after: '2018-11-03T12:00:00-03:00', next: '2018-11-04T01:00:00-02:00' },
  { name: 'skipped half past midnight', tz: 'America/Sao_Paulo', expression: '30 0 * * *', after: '2018-11-03T12:00:00-03:00', next: '2018-11-04T01:00:00-02:00' },
  { name: 'the first hour after the gap runs once', tz: 'America/Sao_Paulo', expression: '0 1 * * *', after: '2018-11-04T01:00:00-02:00', next: '2018-11-05T01:00:00-02:00' },
  { name: 'every minute over the gap', tz: 'America/Sao_Paulo', expression: '* * * * *', after: '2018-11-03T23:59:00-03:00', next: '2018-11-04T01:00:00-02:00' },
  { name: 'skipped weekday of the gap', tz: 'America/Sao_Paulo', expression: '15 0 * * 0', after: '2018-11-01T00:00:00-03:00', next: '2018-11-04T01:00:00-02:00' },
];

describe('nextCronDate', () => {
  it.each(NEXT_CASES)('$name ($tz, "$expression")', ({ tz, expression, after, next }) => {
    process.env.TZ = tz;
    const from = new Date(after);
    const expected = next === 'bound' ? from.getTime() + DAY_366_MS : Date.parse(next);
    expect(nextCronDate(parts(expression), from).getTime()).toBe(expected);
    expect(nextCronDateByMinutes(parts(expression), from).getTime()).toBe(expected);
  });
});

describe('matchesCron', () => {
  it.each([
    { name: 'all five fields must hold', expression: '0 8 1 * 1', at: '2026-06-01T08:00:00Z', matches: true },
    { name: 'a 1st that is no Monday', expression: '0 8 1 * 1', at: '2026-07-01T08:00:00Z', matches: false },
    { name: 'step 5 as day of month misses the 6th', expression: '* * */5 * *', at: '2026-01-06T08:00:00Z', matches: false },
    { name: 'step 5 as day of month takes the 30th', expression: '* * */5 * *', at: '2026-01-30T08:00:00Z', matches: true },
    { name: 'list ignores a range end', expression: '4 * * * *', at: '2026-01-06T08:04:00Z', matches: true },
    { name: 'list ignores a range end (list)', expression: '1,2-4 * * * *', at: '2026-01-06T08:04:00Z', matches: false },
    { name: 'seconds do not count', expression: '4 8 * * *', at: '2026-01-06T08:04:59.999Z', matches: true },
  ])('$name', ({ expression, at, matches }) => {
    process.env.TZ = 'UTC';
    expect(matchesCron(parts(expression), new Date(at))).toBe(matches);
  });
});

// A small deterministic generator, so a failing case can be run again.
function prng(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

function randomField(random: () => number, low: number, high: number): string {
  const pick = () => low + Math.floor(random() * (high - low + 1));
  const roll = random();
  if (roll < 0.35) return '*';
  if (roll < 0.5) return `*/${1 + Math.floor(random() * 12)}`;
  if (roll < 0.6) return `${pick()}-${pick()}`;
  if (roll < 0.7) return `${pick()},${pick()}-${pick()}`;
  if (roll < 0.75) return `${pick()}-${pick()}/${1 + Math.floor(random() * 4)}`;
  if (roll < 0.8) return `0${pick()}`;
  return String(pick());
}

describe('nextCronDate against minute stepping', () => {
  it.each([
    { tz: 'UTC', seed: 1, around: '2026-06-15T00:00:00Z' },
    { tz: 'America/New_York', seed: 2, around: '2026-03-08T02:00:00-05:00' },
    { tz: 'America/New_York', seed: 3, around: '2026-11-01T01:30:00-04:00' },
    { tz: 'America/Sao_Paulo', seed: 4, around: '2018-11-04T00:00:00-03:00' },
  ])('agrees in $tz around $around', ({ tz, seed, around }) => {
    process.env.TZ = tz;
    const random = prng(seed);
    const centre = Date.parse(around);
    for (let round = 0; round < 40; round++) {
      const expression = [
        randomField(random, 0, 59),
        randomField(random, 0, 23),
        random() < 0.7 ? '*' : randomField(random, 1, 31),
        random() < 0.8 ? '*' : randomField(random, 1, 12),
        random() < 0.7 ? '*' : randomField(random, 0, 7),
      ].join(' ');
      // Within two days either side of the change, at any second.
      const after = new Date(centre + Math.floor((random() - 0.5) * 4 * 24 * 3600) * 1000 + Math.floor(random() * 1000));
      const cron = parts(expression);
      expect(nextCronDate(cron, after).toISOString(), `"${expression}" after ${after.toISOString()}`).toBe(
        nextCronDateByMinutes(cron, after).toISOString(),
      );
    }
  });
});
