// The spotlight's rules that need no screen: chart geometry, picker placement,
// history dates and counts, the input's tags and suggestions, and Escape.
process.env.TZ = 'America/Sao_Paulo';

import { describe, expect, it } from 'vitest';
import type { Plugin, Subagent } from '$lib/stores/settingsRecords';
import { LINE_VIEW, barHeights, linePoints, maxY, normalisePoints, pieSlices } from './chartGeometry';
import { HISTORY_PICKER, MODEL_PICKER, formatMessageCount, formatSessionDate, placePicker } from './pickerRules';
import { activeSubagent, backspaceTag, isBareTag, leadingTag, suggestionsFor, takeSuggestion } from './searchInputRules';
import { escapeAction, shortToolName } from './Spotlight.svelte';

const points = (...ys: number[]) => ys.map((y, index) => ({ x: `p${index}`, y }));

describe('chart geometry', () => {
  it.each([
    { name: 'one point sits at the left edge', ys: [5], xs: [10], yAt: [10] },
    { name: 'points span the width', ys: [0, 2, 4], xs: [10, 200, 390], yAt: [150, 80, 10] },
    { name: 'values under 1 use maxY 1', ys: [0.5, 0], xs: [10, 390], yAt: [80, 150] },
  ])('line: $name', ({ ys, xs, yAt }) => {
    const line = linePoints(points(...ys));
    expect(line.map((point) => point.x)).toEqual(xs);
    expect(line.map((point) => point.y)).toEqual(yAt);
  });

  it('leaves room under the line plot for the labels at y = 170', () => {
    expect(LINE_VIEW.height).toBeGreaterThan(170);
  });

  it('draws flat bars when every value is 0 and scales the rest to 120', () => {
    expect(maxY(points(0, 0))).toBe(1);
    expect(barHeights(points(0, 0))).toEqual([0, 0]);
    expect(barHeights(points(2, 4))).toEqual([60, 120]);
  });

  it.each([
    { name: 'one point is a full disc', ys: [7], full: [true], percents: ['100%'] },
    { name: 'two slices', ys: [3, 1], full: [false, false], percents: ['75%', '25%'] },
    { name: 'sum 0 gives no slices', ys: [0, 0], full: [], percents: [] },
    { name: 'negative total gives no slices', ys: [-2], full: [], percents: [] },
  ])('pie: $name', ({ ys, full, percents }) => {
    const slices = pieSlices(points(...ys));
    expect(slices.map((slice) => slice.full)).toEqual(full);
    expect(slices.map((slice) => slice.percent)).toEqual(percents);
  });

  it('marks the large arc of a slice over half and starts at the top', () => {
    const [big, small] = pieSlices(points(3, 1));
    expect(big.path).toMatch(/^M 80 80 L 80 20 A 60 60 0 1 1 /);
    expect(small.path).toContain(' 0 0 1 ');
  });

  it('reads any data as points', () => {
    expect(normalisePoints([{ x: 'a', y: '3' }, { y: 'x' }, null])).toEqual([
      { x: 'a', y: 3 },
      { x: '', y: 0 },
      { x: '', y: 0 },
    ]);
    expect(normalisePoints({ not: 'a list' })).toEqual([]);
  });
});

describe('picker placement', () => {
  const viewport = { width: 720, height: 700 };
  it.each([
    { name: 'below the button', anchor: { top: 60, left: 40, bottom: 90, right: 80 }, size: HISTORY_PICKER, at: { top: 98, left: 40 } },
    { name: 'above a button near the bottom', anchor: { top: 600, left: 40, bottom: 630, right: 80 }, size: HISTORY_PICKER, at: { top: 272, left: 40 } },
    { name: 'pulled in from the right edge', anchor: { top: 60, left: 500, bottom: 90, right: 540 }, size: MODEL_PICKER, at: { top: 98, left: 292 } },
    { name: 'never past the left margin', anchor: { top: 60, left: 300, bottom: 90, right: 340 }, size: { width: 800, height: 100 }, at: { top: 98, left: 8 } },
  ])('opens $name', ({ anchor, size, at }) => {
    expect(placePicker(anchor, size, viewport)).toEqual(at);
  });
});

describe('history dates and counts', () => {
  const now = new Date(2026, 2, 10, 15, 0); // 10 March 2026, 15:00 local
  const at = (day: number, hour: number, minute: number) => new Date(2026, 2, day, hour, minute).getTime() / 1000;
  it.each([
    { name: 'today', start: at(10, 9, 5), text: 'Today 09:05' },
    { name: 'yesterday', start: at(9, 23, 59), text: 'Yesterday 23:59' },
    { name: 'three days ago', start: at(7, 12, 0), text: '07/03/2026' },
  ])('writes $name', ({ start, text }) => {
    expect(formatSessionDate(start, now)).toBe(text);
  });

  it.each([
    [0, '0 messages'],
    [1, '1 message'],
    [2, '2 messages'],
  ])('counts %i as %s', (count, text) => {
    expect(formatMessageCount(count)).toBe(text);
  });
});

describe('input rules', () => {
  const writer = { id: 's1', name: 'Writer', enabled: true, description: 'Writes', mcpServerIds: [], skillIds: [] } as unknown as Subagent;
  const off = { ...writer, id: 's2', name: 'Off Duty', enabled: false } as Subagent;
  const plugin = {
    enabled: true,
    manifest: { name: 'Tools' },
    commands: [{ name: 'Deploy', description: 'Ships it' }, { name: 'review', description: 'Reads it' }],
  } as unknown as Plugin;

  it('offers the commands of enabled plugins and the enabled subagents', () => {
    expect(suggestionsFor('/dep', [plugin], [])?.items).toEqual([{ name: 'Deploy', description: 'Ships it', source: 'Tools' }]);
    expect(suggestionsFor('/', [{ ...plugin, enabled: false } as Plugin], [])?.items).toEqual([]);
    expect(suggestionsFor('@wr', [], [writer, off])?.items.map((item) => item.name)).toEqual(['Writer']);
    expect(suggestionsFor('hello', [plugin], [writer])).toBeNull();
  });

  it('takes a suggestion as its tag and a blank', () => {
    expect(takeSuggestion('command', { name: 'Deploy' })).toBe('/Deploy ');
    expect(takeSuggestion('subagent', { name: 'Off Duty' })).toBe('@off_duty ');
  });

  it('shows the list only while the value is a bare tag', () => {
    expect([isBareTag('/de'), isBareTag('@'), isBareTag('/de x'), isBareTag('de')]).toEqual([true, true, false, false]);
  });

  it.each([
    { name: 'caret right after the tag and its blank', value: '/deploy now', caret: 8, after: 'now' },
    { name: 'caret inside the tag', value: '@writer hi', caret: 3, after: 'hi' },
    { name: 'caret right after the tag', value: '/deploy', caret: 7, after: '' },
    { name: 'caret past the blank', value: '/deploy now', caret: 9, after: null },
    { name: 'caret at the start', value: '/deploy', caret: 0, after: null },
    { name: 'no tag', value: 'hello', caret: 3, after: null },
  ])('Backspace with the $name', ({ value, caret, after }) => {
    expect(backspaceTag(value, caret, caret)).toBe(after);
  });

  it('leaves Backspace alone over a selection', () => {
    expect(backspaceTag('/deploy now', 2, 5)).toBeNull();
  });

  it('finds the leading tag and the subagent it names', () => {
    expect(leadingTag('@writer hi')).toEqual({ text: '@writer', kind: 'mention' });
    expect(leadingTag('/review-all x')).toEqual({ text: '/review-all', kind: 'command' });
    expect(leadingTag('say @writer')).toBeNull();
    expect(activeSubagent('@writer ', [writer])).toBe(writer);
    expect(activeSubagent('@off_duty go', [off])).toBeNull();
    expect(activeSubagent('@writers ', [writer])).toBeNull();
  });
});

describe('Escape', () => {
  const base = { meetingActive: false, dictating: false, dialogOpen: false, pickerOpen: false, handled: false };
  it.each([
    { name: 'hides the window', state: {}, action: 'hide' },
    { name: 'keeps it during a meeting', state: { meetingActive: true }, action: 'nothing' },
    { name: 'keeps it while dictating', state: { dictating: true }, action: 'nothing' },
    { name: 'leaves the dialog to itself', state: { dialogOpen: true }, action: 'nothing' },
    { name: 'closes a picker first', state: { pickerOpen: true }, action: 'close-picker' },
    { name: 'does nothing once the suggestion list took it', state: { handled: true }, action: 'nothing' },
  ])('$name', ({ state, action }) => {
    expect(escapeAction({ ...base, ...state })).toBe(action);
  });

  it('names a running tool by its short name', () => {
    expect(shortToolName('native__read_file')).toBe('read file');
    expect(shortToolName('web_search__searxng')).toBe('searxng');
  });
});
