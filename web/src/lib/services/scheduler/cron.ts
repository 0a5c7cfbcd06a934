// The cron rules of hooks: five fields (minute, hour, day of month, month,
// day of week) matched on a moment's local fields. The rules are the
// assistant's own, not standard cron's:
//
//   "*"          any value
//   "a/n"        any value divisible by n, whatever stands before the "/"
//                ("*/5" as day of month is 5, 10 ... 30; "9-17/2" every even hour)
//   "a,b-c,..."  a value equal to one item, an item read as a number
//                ("1,3-5" is 1 and 3)
//   "a-b"        a value from a to b, both included
//   "n"          the value n
//
// A number is an optional sign and the leading digits ("08" is 8, "5x" is 5).
// Weekdays run from 0 (Sunday) to 6, so 7 never matches.
//
// Times are real minutes whose local fields match. Where a daylight-saving
// change skips or repeats local times, an expression whose minute and hour
// fields both name fixed values (neither begins with "*") keeps cron's
// habit: a time that the change skips runs at the first minute after the
// gap, and a time that it repeats runs once, at its first occurrence.
// Interval expressions simply follow the real minutes.
//
// nextCronDate searches day by day and only visits the minutes of days whose
// date fields match; nextCronDateByMinutes is the same search one minute at
// a time, the plain definition the fast one must agree with.

export interface CronParts {
  minute: string;
  hour: string;
  dayOfMonth: string;
  month: string;
  dayOfWeek: string;
}

const MINUTE_MS = 60_000;
/** How far ahead the next time is looked for. */
export const CRON_SEARCH_SPAN_MS = 366 * 24 * 60 * MINUTE_MS;
// A daylight-saving change is looked for this far behind a moment.
const CHANGE_WINDOW_MS = 12 * 60 * MINUTE_MS;
// Minutes looked at one by one before the search goes day by day.
const PLAIN_STEPS = 5;

/** The five fields of an expression, or null when it has another number of fields. */
export function parseCron(expression: string): CronParts | null {
  const fields = expression.trim().split(/\s+/);
  if (fields.length !== 5 || fields[0] === '') return null;
  const [minute, hour, dayOfMonth, month, dayOfWeek] = fields;
  return { minute, hour, dayOfMonth, month, dayOfWeek };
}

/** An optional sign and the leading decimal digits; null without digits. */
function readNumber(text: string): number | null {
  const match = /^([+-]?)(\d+)/.exec(text);
  if (!match) return null;
  const value = Number(match[2]);
  return match[1] === '-' ? -value : value;
}

/** Whether one field admits the value. */
export function matchesField(field: string, value: number): boolean {
  if (field === '*') return true;
  const slash = field.indexOf('/');
  if (slash >= 0) {
    const step = readNumber(field.slice(slash + 1));
    return step !== null && step !== 0 && value % step === 0;
  }
  if (field.includes(',')) return field.split(',').some((item) => readNumber(item) === value);
  const dash = field.indexOf('-');
  if (dash >= 0) {
    const low = readNumber(field.slice(0, dash));
    const high = readNumber(field.slice(dash + 1));
    return low !== null && high !== null && low <= value && value <= high;
  }
  return readNumber(field) === value;
}

function matchesDate(parts: CronParts, dayOfMonth: number, month: number, weekday: number): boolean {
  return (
    matchesField(parts.month, month) &&
    matchesField(parts.dayOfMonth, dayOfMonth) &&
    weekday <= 6 &&
    matchesField(parts.dayOfWeek, weekday)
  );
}

/** Whether the moment's local minute, hour, day, month and weekday all match. */
export function matchesCron(parts: CronParts, date: Date): boolean {
  return (
    matchesField(parts.minute, date.getMinutes()) &&
    matchesField(parts.hour, date.getHours()) &&
    matchesDate(parts, date.getDate(), date.getMonth() + 1, date.getDay())
  );
}

// Wall-clock fields kept in a UTC date, so that minutes a change skipped can
// be stepped through.
function matchesWall(parts: CronParts, wall: Date): boolean {
  return (
    matchesField(parts.minute, wall.getUTCMinutes()) &&
    matchesField(parts.hour, wall.getUTCHours()) &&
    matchesDate(parts, wall.getUTCDate(), wall.getUTCMonth() + 1, wall.getUTCDay())
  );
}

/** Whether the expression names fixed times of day, which daylight-saving changes move. */
function isFixedTime(parts: CronParts): boolean {
  return !parts.minute.startsWith('*') && !parts.hour.startsWith('*');
}

// Minutes west of UTC at the moment.
function offsetAt(ms: number): number {
  return new Date(ms).getTimezoneOffset();
}

// The wall clock of a moment, as milliseconds of a UTC date.
function wallMs(ms: number): number {
  return ms - offsetAt(ms) * MINUTE_MS;
}

// A fixed-time expression runs at the first minute after a gap when one of
// the local minutes that the gap skipped matches.
function gapMatches(parts: CronParts, at: number): boolean {
  const before = wallMs(at - MINUTE_MS);
  const now = wallMs(at);
  for (let wall = before + MINUTE_MS; wall < now; wall += MINUTE_MS) {
    if (matchesWall(parts, new Date(wall))) return true;
  }
  return false;
}

// A local time that the clock shows for the second time, after it was set back.
function isRepeat(at: number): boolean {
  const now = offsetAt(at);
  const earlier = offsetAt(at - CHANGE_WINDOW_MS);
  if (now <= earlier) return false;
  const back = (now - earlier) * MINUTE_MS;
  return offsetAt(at - back) === earlier;
}

function fires(parts: CronParts, fixed: boolean, at: number): boolean {
  if (matchesCron(parts, new Date(at))) return !(fixed && isRepeat(at));
  return fixed && gapMatches(parts, at);
}

// The first whole local minute strictly after the moment. The seconds are
// taken off rather than set to zero: setting them would read the local time
// again and move a repeated hour's minute to its first occurrence.
function firstCandidate(after: Date): number {
  const start = new Date(after.getTime() + MINUTE_MS);
  return start.getTime() - start.getSeconds() * 1000 - start.getMilliseconds();
}

/**
 * The first minute after `after` that the expression names, or, when none
 * does within 366 days, `after` plus 366 days (not cut to a minute).
 */
export function nextCronDateByMinutes(parts: CronParts, after: Date): Date {
  const bound = after.getTime() + CRON_SEARCH_SPAN_MS;
  const fixed = isFixedTime(parts);
  for (let at = firstCandidate(after); at < bound; at += MINUTE_MS) {
    if (fires(parts, fixed, at)) return new Date(at);
  }
  return new Date(bound);
}

function valuesOf(field: string, low: number, high: number): number[] {
  const values: number[] = [];
  for (let value = low; value <= high; value++) if (matchesField(field, value)) values.push(value);
  return values;
}

/** The same answer as nextCronDateByMinutes, found without visiting every minute. */
export function nextCronDate(parts: CronParts, after: Date): Date {
  const bound = after.getTime() + CRON_SEARCH_SPAN_MS;
  const fixed = isFixedTime(parts);
  // Frequent expressions match within a few minutes, sooner than the day's
  // tables are made.
  let first = firstCandidate(after);
  for (const end = first + PLAIN_STEPS * MINUTE_MS; first < end; first += MINUTE_MS) {
    if (first >= bound) return new Date(bound);
    if (fires(parts, fixed, first)) return new Date(first);
  }
  const minutes = valuesOf(parts.minute, 0, 59);
  const hours = valuesOf(parts.hour, 0, 23);
  if (minutes.length === 0 || hours.length === 0) return new Date(bound);

  const day = new Date(first);
  let dayStart = new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
  while (dayStart < bound) {
    const date = new Date(dayStart);
    const nextStart = new Date(date.getFullYear(), date.getMonth(), date.getDate() + 1).getTime();
    const from = Math.max(first, dayStart);
    const until = Math.min(nextStart, bound);
    if (offsetAt(dayStart) !== offsetAt(nextStart)) {
      // A daylight-saving change lies in this day: its minutes one by one.
      for (let at = from; at < until; at += MINUTE_MS) if (fires(parts, fixed, at)) return new Date(at);
    } else {
      // A change just before the day's first minute leaves a gap behind it.
      if (fixed && from === dayStart && from < until && gapMatches(parts, from)) return new Date(from);
      if (matchesDate(parts, date.getDate(), date.getMonth() + 1, date.getDay())) {
        // The local clock runs evenly through the day: a local minute is a
        // fixed distance from the day's first moment (which a change at
        // midnight may have moved past 00:00).
        const startWall = date.getHours() * 60 + date.getMinutes();
        for (const hour of hours) {
          for (const minute of minutes) {
            const at = dayStart + (hour * 60 + minute - startWall) * MINUTE_MS;
            if (at < from) continue;
            if (at >= until) break;
            if (!(fixed && isRepeat(at))) return new Date(at);
          }
        }
      }
    }
    dayStart = nextStart;
  }
  return new Date(bound);
}
