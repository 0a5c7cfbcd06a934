import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAnswerCache, getCachedResponse, makeKey, MAX_ENTRIES, setCachedResponse } from './semanticCache';
import type { AiFunctionTool, AiMessage } from './types';

const tool = (name: string): AiFunctionTool => ({ type: 'function', function: { name } });
const route = { provider: 'groq', model: 'llama' };
const ask = (text: string): AiMessage[] => [
  { role: 'system', content: 'sistema' },
  { role: 'user', content: text },
];

beforeEach(() => {
  clearAnswerCache();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('answer cache', () => {
  it('keys on provider, model, the last user message and the sorted tool names', () => {
    const conversation: AiMessage[] = [...ask('Primeira'), { role: 'assistant', content: 'r' }, { role: 'user', content: ' Olá\n\tMUNDO ' }];
    expect(makeKey(conversation, [tool('b'), tool('a'), { type: 'function', function: {} as never }], route)).toBe(
      'groq|llama|olá mundo|,a,b',
    );
    expect(makeKey([{ role: 'system', content: 's' }], [], route)).toBe('groq|llama||');
  });

  it('answers within 60 seconds and forgets after', () => {
    setCachedResponse(ask('Que horas são?'), [tool('t')], route, 'Meio-dia');
    vi.advanceTimersByTime(60_000);
    expect(getCachedResponse(ask('que   horas são?'), [tool('t')], route)).toBe('Meio-dia');
    expect(getCachedResponse(ask('Que horas são?'), [], route)).toBeUndefined();
    expect(getCachedResponse(ask('Que horas são?'), [tool('t')], { ...route, model: 'other' })).toBeUndefined();
    vi.advanceTimersByTime(1);
    expect(getCachedResponse(ask('Que horas são?'), [tool('t')], route)).toBeUndefined();
  });

  it('evicts the first stored key once full, even when a present key is stored again', () => {
    for (let i = 0; i < MAX_ENTRIES; i++) setCachedResponse(ask(`q${i}`), [], route, `a${i}`);
    setCachedResponse(ask('q1'), [], route, 'a1 again');
    expect(getCachedResponse(ask('q0'), [], route)).toBeUndefined();
    expect(getCachedResponse(ask('q1'), [], route)).toBe('a1 again');

    // q1 kept its place as the oldest key: the next two stores fill the map
    // again and then evict it.
    setCachedResponse(ask('new'), [], route, 'n');
    expect(getCachedResponse(ask('q1'), [], route)).toBe('a1 again');
    setCachedResponse(ask('newer'), [], route, 'n');
    expect(getCachedResponse(ask('q1'), [], route)).toBeUndefined();
    expect(getCachedResponse(ask('q2'), [], route)).toBe('a2');
  });
});
