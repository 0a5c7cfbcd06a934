import { describe, expect, it } from 'vitest';
import { cutText } from './text';

describe('cutText', () => {
  it.each([
    { name: 'a short text', text: 'abc', max: 5, expected: 'abc' },
    { name: 'a long text', text: 'abcdef', max: 4, expected: 'abcd' },
    { name: 'a pair at the cut', text: 'ab🎉cd', max: 3, expected: 'ab' },
    { name: 'a pair before the cut', text: 'ab🎉cd', max: 4, expected: 'ab🎉' },
    { name: 'nothing', text: 'abc', max: 0, expected: '' },
  ])('keeps $name whole', ({ text, max, expected }) => {
    expect(cutText(text, max)).toBe(expected);
  });
});
