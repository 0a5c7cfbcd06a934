import { describe, expect, it } from 'vitest';
import { cutAtCodePoint } from './text';

describe('cutAtCodePoint', () => {
  it.each([
    { name: 'a text within the limit', text: 'abc', limit: 3, cut: 'abc' },
    { name: 'a plain cut', text: 'abcdef', limit: 4, cut: 'abcd' },
    { name: 'a cut between the halves of an emoji', text: 'ab😀cd', limit: 3, cut: 'ab' },
    { name: 'a cut just after an emoji', text: 'ab😀cd', limit: 4, cut: 'ab😀' },
    { name: 'a limit of 0', text: '😀', limit: 0, cut: '' },
    { name: 'a lone first half at the cut', text: 'ab\uD83Dcd', limit: 3, cut: 'ab' },
  ])('keeps whole characters for $name', ({ text, limit, cut }) => {
    expect(cutAtCodePoint(text, limit)).toBe(cut);
    expect(cutAtCodePoint(text, limit).isWellFormed()).toBe(true);
  });
});
