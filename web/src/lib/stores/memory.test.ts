import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Memory } from '$lib/gateways/memory';
import { MemoryStore } from './memory.svelte';
import { useFakeHost } from './testing/fakeHost';

vi.mock('$lib/host', async () => (await import('./testing/fakeHost')).fakeHostModule);

const host = useFakeHost();

function stored(id: string, fields: Partial<Memory> = {}): Memory {
  return {
    id,
    memory_type: 'fact',
    content: `memória ${id}`,
    summary: null,
    importance: 5,
    access_count: 0,
    last_accessed: null,
    created_at: 1_700_000_000,
    source_session_id: null,
    tags: [],
    ...fields,
  };
}

const sent = (cmd: string) => host().calls.filter((call) => call.cmd === cmd).map((call) => call.args);

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('memory store', () => {
  it.each([
    {
      name: 'only type and content',
      input: { memory_type: 'fact', content: 'Mora em Lisboa' },
      memory: { memory_type: 'fact', content: 'Mora em Lisboa', summary: null, importance: 5, tags: [], source_session_id: null },
    },
    {
      name: 'importance 0, an empty summary and an empty session',
      input: { memory_type: 'preference', content: 'Respostas curtas', importance: 0, summary: '', source_session_id: '' },
      memory: { memory_type: 'preference', content: 'Respostas curtas', summary: null, importance: 5, tags: [], source_session_id: null },
    },
    {
      name: 'every field given',
      input: { memory_type: 'knowledge', content: 'c', importance: 9, summary: 's', tags: ['a'], source_session_id: 'session-1' },
      memory: { memory_type: 'knowledge', content: 'c', summary: 's', importance: 9, tags: ['a'], source_session_id: 'session-1' },
    },
  ])('adds a memory with $name', async ({ input, memory }) => {
    host().answer('add_memory', stored('new'));
    const store = new MemoryStore();
    store.memories = [stored('old')];

    await expect(store.addMemory(input)).resolves.toEqual(stored('new'));
    expect(sent('add_memory')).toEqual([{ memory }]);
    expect(store.memories.map((m) => m.id)).toEqual(['new', 'old']);
  });

  it('keeps the list when the back end refuses a memory', async () => {
    host().fail('add_memory', 'invalid args `memory` for command `add_memory`: missing field `content`');
    const store = new MemoryStore();
    const before = [stored('old')];
    store.memories = before;

    await expect(store.addMemory({ memory_type: 'fact', content: 'x' })).resolves.toBeNull();
    expect(store.memories).toBe(before);
    expect(errors).toHaveBeenCalledWith('Failed to add memory:', expect.stringContaining('missing field'));
  });

  it('keeps a whole emoji at the cut of a consolidated session', async () => {
    const store = new MemoryStore();
    // "user: " is 6 code units; the emoji's two halves would sit at 499 and 500.
    const content = 'a'.repeat(493) + '😀' + 'fim';
    await store.consolidateSession('session-7', [{ role: 'user', content }]);

    const [{ memory }] = sent('add_memory') as [{ memory: Record<string, unknown> }];
    expect(memory).toEqual({
      memory_type: 'knowledge',
      content: `Sessão session-7: user: ${'a'.repeat(493)}`,
      summary: 'Sessão com 1 mensagens',
      importance: 5,
      tags: ['session'],
      source_session_id: 'session-7',
    });
  });

  it('consolidates an empty session', async () => {
    await new MemoryStore().consolidateSession('session-8', []);
    expect(sent('add_memory')).toMatchObject([{ memory: { content: 'Sessão session-8: ', summary: 'Sessão vazia' } }]);
  });

  it('loads, updates and deletes in the local list', async () => {
    host().answer('get_all_memories', [stored('a'), stored('b', { memory_type: 'preference' })]);
    const store = new MemoryStore();
    await store.loadAllMemories();
    expect(sent('get_all_memories')).toEqual([{ limit: 100 }]);
    expect(store.getPreferences().map((m) => m.id)).toEqual(['b']);

    await expect(store.updateImportance('b', 9)).resolves.toBe(true);
    expect(store.memories[1].importance).toBe(9);
    await expect(store.deleteMemory('a')).resolves.toBe(true);
    await expect(store.deleteMemory('not-here')).resolves.toBe(true);
    expect(store.memories.map((m) => m.id)).toEqual(['b']);
    expect(sent('delete_memory')).toEqual([{ id: 'a' }, { id: 'not-here' }]);
  });

  it.each([
    { name: 'loadAllMemories', cmd: 'get_all_memories', act: (s: MemoryStore) => s.loadAllMemories(), fallback: undefined, line: 'Failed to load memories:' },
    { name: 'searchMemories', cmd: 'search_memories', act: (s: MemoryStore) => s.searchMemories('x'), fallback: [], line: 'Failed to search memories:' },
    { name: 'getRecentMemories', cmd: 'get_recent_memories', act: (s: MemoryStore) => s.getRecentMemories(), fallback: [], line: 'Failed to get recent memories:' },
    { name: 'getMemoriesByType', cmd: 'get_memories_by_type', act: (s: MemoryStore) => s.getMemoriesByType('fact'), fallback: [], line: 'Failed to get memories by type:' },
    { name: 'deleteMemory', cmd: 'delete_memory', act: (s: MemoryStore) => s.deleteMemory('a'), fallback: false, line: 'Failed to delete memory:' },
    { name: 'updateImportance', cmd: 'update_memory_importance', act: (s: MemoryStore) => s.updateImportance('a', 1), fallback: false, line: 'Failed to update importance:' },
    { name: 'getPromptContext', cmd: 'get_memory_prompt_context', act: (s: MemoryStore) => s.getPromptContext(), fallback: '', line: 'Failed to get prompt context:' },
  ])('$name absorbs a failure', async ({ cmd, act, fallback, line }) => {
    host().fail(cmd, `Command ${cmd} failed`);
    const store = new MemoryStore();
    const before = [stored('a')];
    store.memories = before;

    await expect(act(store)).resolves.toEqual(fallback);
    expect(store.memories).toBe(before);
    expect(store.isLoading).toBe(false);
    expect(errors).toHaveBeenCalledWith(line, `Command ${cmd} failed`);
  });
});
