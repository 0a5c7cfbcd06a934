// A meeting against the fake AI peer: the real chat client sends the chunk
// and summary requests over HTTP, the real ticket store logs into the fake
// host's history, and the real memory store stores through a recording
// gateway.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { t } from '$lib/i18n';
import type { MemoryGateway, MemoryInput } from '$lib/gateways/memory';
import { AiService } from '$lib/services/ai/ai';
import { SubagentRunner } from '$lib/services/ai/subagentManager';
import { fakeSettings, useFakeAiPeer } from '$lib/services/ai/testSupport';
import { MeetingStore, meetingAnalysisClients } from './meeting.svelte';
import { MemoryStore } from './memory.svelte';
import { fakeChat, meetingFakes, subagent, type MeetingFakes } from './testing/meetingFakes.svelte';
import { useFakeHost } from './testing/fakeHost';
import { TicketStore } from './tickets.svelte';

vi.mock('$lib/host', async () => (await import('./testing/fakeHost')).fakeHostModule);

// Generous: other work shares the machine.
const WAIT = { timeout: 10_000 };
const host = useFakeHost();
const peer = useFakeAiPeer();
const PATH = '/v1/chat/completions';

let fakes: MeetingFakes;
let store: MeetingStore;
let chat: ReturnType<typeof fakeChat>;
let tickets: TicketStore;
let stored: MemoryInput[];
let settings: ReturnType<typeof fakeSettings>;

function answer(content: string, usage = { prompt_tokens: 40, completion_tokens: 12, total_tokens: 52 }) {
  return { body: { choices: [{ message: { content } }], usage } };
}

beforeEach(() => {
  // Only the flush timer is driven by hand; the requests, the history and
  // the end's short settle run on real time.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  for (const level of ['debug', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  stored = [];
  const gateway = {
    addMemory: async (input: MemoryInput) => {
      stored.push(input);
      return { ...input, id: `m${stored.length}`, access_count: 0, last_accessed: null, created_at: 0 };
    },
  } as unknown as MemoryGateway;
  tickets = new TicketStore({ autoStart: false });
  const memories = new MemoryStore(gateway);
  vi.spyOn(memories, 'addMemory');
  settings = fakeSettings('openai', { openai: { apiKey: 'sk-test', baseUrl: `${peer.url}/v1`, model: 'gpt-a' } });
  fakes = meetingFakes({ ...meetingAnalysisClients(settings), tickets, memories });
  store = new MeetingStore(fakes.deps);
  chat = fakeChat();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const requestBody = (index: number) =>
  peer.requestsTo('POST', PATH)[index].json as { messages: { role: string; content: string }[]; tools?: unknown[] };

async function meetingWithOneChunk(text: string): Promise<void> {
  await store.toggle(chat.update);
  fakes.speech.finalize(text);
  vi.advanceTimersByTime(15_000);
}

describe('a meeting through the fake AI peer', () => {
  it('sends each chunk with its prompt and context, and shows and logs its insights', async () => {
    peer.reply('POST', PATH, answer('Analysis follows. {"speaker":"Ana","insights":[{"type":"action","title":"Send the deck","description":"Today."}]}'));
    await meetingWithOneChunk('Ana: I will send the deck, today.');
    await vi.waitFor(() => expect(chat.messages).toHaveLength(1), WAIT);

    const { messages, tools } = requestBody(0);
    expect(tools ?? []).toEqual([]);
    expect(messages[0]).toMatchObject({ role: 'system', content: t('spotlight.meeting.chunkSystemPrompt') });
    expect(messages[1].content).toContain('MEETING TRANSCRIPT CHUNK:\nAna: I will send the deck, today.\n');
    expect(messages[1].content).toContain('PREVIOUS CONTEXT:\n[1]{speaker,text}:\n  Unknown,"Ana: I will send the deck, today."\n');
    expect(chat.messages[0].content).toContain('**Send the deck**\\\nToday.');

    await vi.waitFor(() => expect(host().history.events).toHaveLength(2), WAIT);
    const events = host().history.events.map((e) => [e.role, e.content, JSON.parse(e.metadata ?? 'null')]);
    expect(events).toEqual([
      ['user', 'Ana: I will send the deck, today.', { tokens: 52, prompt_tokens: 40, completion_tokens: 0 }],
      ['assistant', chat.messages[0].content, { tokens: 52, prompt_tokens: 40, completion_tokens: 12 }],
    ]);
    expect(new Set(host().history.events.map((e) => e.session_id)).size).toBe(1);
  });

  it('summarises the transcript and stores the first ten memories in the session', async () => {
    peer.reply('POST', PATH, answer('{"speaker":"","insights":[]}'));
    const memories = Array.from({ length: 12 }, (_, i) => ({ type: i % 2 ? 'preference' : 'fact', content: `${i} ${'m'.repeat(250)}` }));
    peer.reply('POST', PATH, answer(JSON.stringify({ summary: 'Deck goes out today.', decisions: ['Send it'], memories })));
    await meetingWithOneChunk('We agreed to send the deck.');
    await vi.waitFor(() => expect(host().history.events).toHaveLength(1), WAIT);
    await store.toggle(chat.update);

    await vi.waitFor(() => expect(stored).toHaveLength(10), WAIT);
    const { messages } = requestBody(1);
    expect(messages[0].content).toBe(t('spotlight.meeting.endSystemPrompt'));
    expect(messages[1].content).toContain('FULL MEETING TRANSCRIPT:\nWe agreed to send the deck.\n');
    expect(chat.messages.at(-1)?.content).toContain('Deck goes out today.');
    expect(store.isSummarizing).toBe(false);

    const session = host().history.sessions[0].id;
    expect(fakes.memories.addMemory).toHaveBeenCalledTimes(10);
    for (const [input] of vi.mocked(fakes.memories.addMemory).mock.calls) {
      expect(input).not.toHaveProperty('importance');
      expect(input).toMatchObject({ tags: ['meeting'], source_session_id: session });
      expect(input.summary?.length).toBeLessThanOrEqual(200);
    }
    expect(stored.map((m) => m.importance)).toEqual(Array(10).fill(5));
    expect(stored.map((m) => m.memory_type)).toEqual(memories.slice(0, 10).map((m) => m.type));
    const summaryEvent = host().history.events.at(-1);
    expect(summaryEvent).toMatchObject({ role: 'assistant', session_id: session });
  });

  it.each([
    { name: 'the main assistant', agent: null },
    { name: 'a subagent', agent: subagent({ model: 'gpt-a' }) },
  ])('with $name, a chunk and a summary said twice within a minute reach the provider twice', async ({ agent }) => {
    if (agent) Object.assign(fakes.settings, { meetingAgentId: agent.id, subagents: [agent] });
    peer.replyAlways('POST', PATH, answer('{"speaker":"","insights":[]}'));
    for (let meeting = 1; meeting <= 2; meeting++) {
      await meetingWithOneChunk('low high.');
      await vi.waitFor(() => expect(peer.requestsTo('POST', PATH)).toHaveLength(2 * meeting - 1), WAIT);
      await store.toggle(chat.update);
      await vi.waitFor(() => expect(store.isSummarizing).toBe(false), WAIT);
      expect(peer.requestsTo('POST', PATH)).toHaveLength(2 * meeting);
    }
    const prompts = peer.requestsTo('POST', PATH).map((request) => (request.json as { messages: { content: string }[] }).messages[1].content);
    expect(prompts[2]).toBe(prompts[0]);
    expect(prompts[3]).toBe(prompts[1]);
  });

  it('a failing summary request shows the failure and stores nothing', async () => {
    peer.reply('POST', PATH, answer('{"speaker":"","insights":[]}'));
    peer.replyAlways('POST', PATH, { status: 500, body: { error: { message: 'boom' } } });
    await meetingWithOneChunk('Some words.');
    await vi.waitFor(() => expect(peer.requestsTo('POST', PATH)).toHaveLength(1), WAIT);
    await store.toggle(chat.update);
    await vi.waitFor(() => expect(chat.messages.at(-1)?.content).toBe(t('spotlight.meeting.summaryFailed')), WAIT);
    expect(stored).toEqual([]);
    expect(store.isSummarizing).toBe(false);
  });
});

describe('a meeting analysed by a subagent', () => {
  it("waits for the user's consent before the subagent's write call runs", async () => {
    let consent!: (approved: boolean) => void;
    const confirm = vi.fn((..._args: unknown[]) => new Promise<boolean>((resolve) => (consent = resolve)));
    const execute = vi.fn(async () => 'written');
    const runner = new SubagentRunner({
      createAiService: () => new AiService({ settings }),
      mcp: { callTool: vi.fn(), searchWeb: vi.fn() },
      nativeTools: { execute },
      gate: { confirm, audit: { log: async () => {} } },
    });
    const nativeTools = {
      server: { id: 'native_tools', name: 'Linux OS Integration', type: 'sse' as const, url: '', enabled: true },
      tools: [{ name: 'native__write_file', description: 'Write a file', inputSchema: { type: 'object' } }],
    };
    fakes = meetingFakes({
      ai: fakes.ai,
      tickets,
      memories: fakes.memories,
      tools: { getTools: async () => [nativeTools] },
      delegate: (...args) => runner.delegate(...args),
    });
    Object.assign(fakes.settings, { meetingAgentId: 'sub-1', subagents: [subagent({ model: 'gpt-a' })] });
    store = new MeetingStore(fakes.deps);

    const call = { id: 'c1', type: 'function', function: { name: 'native__write_file', arguments: '{"path":"/tmp/notes.txt","content":"x"}' } };
    peer.reply('POST', PATH, { body: { choices: [{ message: { content: '', tool_calls: [call] } }] } });
    peer.reply('POST', PATH, answer('{"speaker":"","insights":[{"title":"Notes saved"}]}'));
    await meetingWithOneChunk('Please save the notes.');

    await vi.waitFor(() => expect(confirm).toHaveBeenCalledTimes(1), WAIT);
    expect(confirm.mock.calls[0][0]).toBe('native__write_file');
    const chunkRequest = requestBody(0);
    expect(chunkRequest.messages[0].content).toContain(t('spotlight.meeting.chunkSystemPrompt'));
    expect(execute).not.toHaveBeenCalled();
    expect(peer.requestsTo('POST', PATH)).toHaveLength(1);

    consent(true);
    await vi.waitFor(() => expect(chat.messages).toHaveLength(1), WAIT);
    expect(execute).toHaveBeenCalledWith('write_file', { path: '/tmp/notes.txt', content: 'x' });
    expect(chat.messages[0].content).toContain('**Notes saved**');
    expect(requestBody(1).messages.at(-1)).toMatchObject({ role: 'tool', content: 'written' });
  });
});
