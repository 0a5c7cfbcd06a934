// The meeting store with scripted speech, model and history: starting and
// ending (including races of the two), the intake and flush of transcript
// text, the chunk queue with its retries, and the closing summary.

import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { t } from '$lib/i18n';
import { ChatError } from '$lib/services/ai/errors';
import { MeetingStore } from './meeting.svelte';
import { fakeChat, meetingFakes, subagent, type MeetingFakes } from './testing/meetingFakes.svelte';

// Generous: other work shares the machine.
const WAIT = { timeout: 10_000 };
let fakes: MeetingFakes;
let store: MeetingStore;
let chat: ReturnType<typeof fakeChat>;

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['debug', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  fakes = meetingFakes();
  store = new MeetingStore(fakes.deps);
  chat = fakeChat();
});

afterEach(async () => {
  if (store.phase === 'active') {
    const ending = store.end(chat.update);
    await vi.runAllTimersAsync();
    await ending;
  }
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function startMeeting(): Promise<void> {
  await store.toggle(chat.update);
  expect(store.phase).toBe('active');
}

async function endMeeting(): Promise<void> {
  const ending = store.toggle(chat.update);
  await vi.advanceTimersByTimeAsync(200);
  await ending;
}

/** Lets the flush timer fire once (15 s) and what it started settle. */
async function tick(): Promise<void> {
  await vi.advanceTimersByTimeAsync(15_000);
}

function partial(text: string): void {
  fakes.speech.partialText = text;
  flushSync();
}

const chunkTexts = () =>
  vi.mocked(fakes.ai.chat).mock.calls.map(([messages]) => {
    const prompt = messages[1].content as string;
    return prompt.slice(prompt.indexOf('MEETING TRANSCRIPT CHUNK:\n') + 26).split('\n\nAnalyze')[0];
  });

describe('retry rule', () => {
  it.each([
    { message: 'RATE_LIMIT_EXCEEDED: Please retry in 0.2s', delay: 1000 },
    { message: 'quota hit. Please retry in 12.5s.', delay: 12_500 },
    { message: 'Please retry in 1.1s', delay: 1100 },
    { message: 'rate limit reached', delay: 10_000 },
    { message: 'Please retry in ..s', delay: 10_000 },
  ])('"$message" waits $delay ms', ({ message, delay }) => {
    expect(store.parseRetryDelay(new Error(message))).toBe(delay);
  });

  it.each([
    { error: new ChatError('RATE_LIMIT_EXCEEDED: slow down'), limited: true },
    { error: new Error('HTTP 429 from provider'), limited: true },
    { error: 'the rate limit was hit', limited: true },
    { error: new Error('Rate Limit'), limited: false },
    { error: new Error('NO_MODEL_CONFIGURED: none'), limited: false },
    { error: { message: 'status 429' }, limited: true },
  ])('$error is a rate limit: $limited', ({ error, limited }) => {
    expect(store.isRateLimitError(error)).toBe(limited);
  });
});

describe('starting and ending', () => {
  it('captures both sources continuously and reports the flag; the end restores dictation', async () => {
    const dictation = vi.fn();
    fakes.speech.onFinalized = dictation;
    await startMeeting();
    expect(fakes.speech.starts).toEqual([[true, undefined, true]]);
    expect(fakes.speech.onFinalized).not.toBe(dictation);
    expect(fakes.flags).toEqual([true]);

    await endMeeting();
    expect(store.phase).toBe('idle');
    expect(fakes.speech.isListening).toBe(false);
    expect(fakes.speech.onFinalized).toBe(dictation);
    expect(fakes.flags).toEqual([true, false]);
  });

  it('stops a running dictation before the meeting capture starts', async () => {
    fakes.speech.isListening = true;
    await startMeeting();
    expect(fakes.speech.stops).toBe(1);
    expect(fakes.speech.starts).toHaveLength(1);
  });

  it('two quick toggles during a slow speech start leave nothing running', async () => {
    let open!: () => void;
    fakes.speech.startGate = new Promise((resolve) => (open = resolve));
    const dictation = vi.fn();
    fakes.speech.onFinalized = dictation;
    const first = store.toggle(chat.update);
    const second = store.toggle(chat.update);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.phase).toBe('active');
    open();
    await vi.advanceTimersByTimeAsync(200);
    await Promise.all([first, second]);

    expect(store.phase).toBe('idle');
    expect(fakes.speech.isListening).toBe(false);
    expect(fakes.speech.onFinalized).toBe(dictation);
    expect(fakes.flags.at(-1)).toBe(false);
    // No flush timer survives: a later partial text is never sent.
    partial('late words');
    await tick();
    expect(fakes.ai.chat).not.toHaveBeenCalled();
  });

  it('an end during the start undoes the capture that start began', async () => {
    let open!: () => void;
    fakes.speech.startGate = new Promise((resolve) => (open = resolve));
    const starting = store.start(null, chat.update);
    await vi.advanceTimersByTimeAsync(0);
    const ending = store.end(chat.update);
    await vi.advanceTimersByTimeAsync(200);
    await ending;
    open();
    await starting;
    expect(store.phase).toBe('idle');
    expect(fakes.speech.isListening).toBe(false);
    expect(fakes.flags).toEqual([true, false]);
  });

  it.each([
    { name: 'a refused capture', script: (f: MeetingFakes) => void (f.speech.startFailure = new Error('VOICE_INIT_FAILED: STT is already running')) },
    { name: 'a missing speech model', script: (f: MeetingFakes) => void (f.speech.listens = false) },
  ])('$name rolls the start back with a notice', async ({ script }) => {
    script(fakes);
    const dictation = vi.fn();
    fakes.speech.onFinalized = dictation;
    await store.toggle(chat.update);
    expect(store.phase).toBe('idle');
    expect(fakes.flags).toEqual([true, false]);
    expect(fakes.speech.onFinalized).toBe(dictation);
    expect(fakes.settings.showToast).toHaveBeenCalledWith(t('spotlight.meeting.startError'), 'error');
    partial('words');
    expect(store.partialText).toBe('');
  });

  it.each([
    { name: 'a deleted agent', subagents: [] },
    { name: 'a disabled agent', subagents: [subagent({ enabled: false })] },
  ])('$name is cleared and saved, and the main assistant analyses', async ({ subagents }) => {
    fakes.settings.meetingAgentId = 'sub-1';
    fakes.settings.subagents = subagents;
    await startMeeting();
    expect(fakes.settings.meetingAgentId).toBeNull();
    expect(fakes.settings.save).toHaveBeenCalledTimes(1);
    expect(store.subagent).toBeNull();
    expect(store.mcpServers).toEqual([]);
    expect(store.baseUrl).toBe('');
  });

  it('a chosen agent brings its own servers, skills and base URL; the first of one name wins', async () => {
    const servers = [
      { id: 'm1', name: 'Files', type: 'sse' as const, url: 'http://localhost:1', enabled: true },
      { id: 'm2', name: 'Other', type: 'sse' as const, url: 'http://localhost:2', enabled: true },
    ];
    Object.assign(fakes.settings, {
      meetingAgentId: 'sub-2',
      subagents: [subagent({ id: 'sub-0', enabled: false }), subagent({ id: 'sub-2', mcpServerIds: ['m2'] }), subagent({ id: 'sub-3' })],
      mcpServers: servers,
      configs: { openai: { apiKey: 'k', baseUrl: 'http://localhost:9/v1', model: 'm' } },
    });
    await startMeeting();
    expect(store.subagent?.id).toBe('sub-2');
    expect(store.mcpServers.map((s) => s.id)).toEqual(['m2']);
    expect(store.baseUrl).toBe('http://localhost:9/v1');

    fakes.speech.finalize('We ship on Friday.');
    await tick();
    expect(fakes.delegate).toHaveBeenCalledWith(
      store.subagent,
      expect.stringContaining('We ship on Friday.'),
      [],
      [servers[1]],
      [],
      'http://localhost:9/v1',
      'en',
      t('spotlight.meeting.chunkSystemPrompt'),
    );
    expect(fakes.ai.chat).not.toHaveBeenCalled();
  });

  it('runs in the search window only', async () => {
    fakes = meetingFakes({ windowLabel: () => 'settings' });
    store = new MeetingStore(fakes.deps);
    await store.toggle(chat.update);
    expect(store.phase).toBe('idle');
    expect(fakes.speech.starts).toEqual([]);
    expect(fakes.flags).toEqual([]);
  });
});

describe('intake and flush', () => {
  it('sends the finalised text every 15 s as one chunk', async () => {
    await startMeeting();
    fakes.speech.finalize('first line');
    fakes.speech.finalize('second line');
    await vi.advanceTimersByTimeAsync(14_999);
    expect(fakes.ai.chat).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(chunkTexts()).toEqual(['first line\nsecond line']);
    await tick();
    expect(fakes.ai.chat).toHaveBeenCalledTimes(1);
  });

  it('one unsettled text at two ticks goes once; a longer form sends only its rest', async () => {
    await startMeeting();
    partial('we should');
    await tick();
    await tick();
    partial('we should hire two people');
    await tick();
    expect(chunkTexts()).toEqual(['we should', 'hire two people']);
    expect(store.transcription).toEqual(['we should hire two people']);
  });

  it('a finalised text that extends the flushed partial buffers only the rest, and is transcribed once', async () => {
    await startMeeting();
    partial('the budget');
    await tick();
    fakes.speech.finalize('the budget is approved');
    await tick();
    expect(chunkTexts()).toEqual(['the budget', 'is approved']);
    expect(store.transcription).toEqual(['the budget is approved']);

    vi.mocked(fakes.ai.chat).mockClear();
    await endMeeting();
    await vi.waitFor(() => expect(fakes.ai.chat).toHaveBeenCalledTimes(1), WAIT);
    const request = vi.mocked(fakes.ai.chat).mock.calls[0][0][1].content as string;
    expect(request.split('the budget')).toHaveLength(2);
  });

  it.each([
    { name: 'a sentence said again', said: ['low high.', 'low high.'] },
    { name: 'a sentence that goes on from the one before', said: ['we agree', 'we agree to ship on Friday'] },
  ])('$name is a passage of its own: two chunks, two entries', async ({ said }) => {
    await startMeeting();
    for (const text of said) {
      fakes.speech.finalize(text);
      await tick();
    }
    expect(chunkTexts()).toEqual(said);
    expect(store.transcription).toEqual(said);
  });

  it('a partial text waits 4 s after the last partial flush', async () => {
    await startMeeting();
    partial('one');
    await tick();
    await vi.advanceTimersByTimeAsync(1000);
    partial('two');
    await tick();
    expect(chunkTexts()).toEqual(['one', 'two']);
  });
});

describe('chunk analysis', () => {
  it('shows each insight and logs the chunk and the insights with their tokens', async () => {
    vi.mocked(fakes.ai.chat).mockResolvedValue({
      content: '{"speaker":"Ana","insights":[{"type":"action","title":"Book the room"},{"type":"insight","title":"Tight budget","description":"Costs rose."}]}',
      usage: { totalTokens: 30, promptTokens: 20, completionTokens: 10 },
    });
    await startMeeting();
    fakes.speech.finalize('Ana: I will book the room.');
    await tick();
    expect(chat.messages.map((m) => m.role)).toEqual(['assistant', 'assistant']);
    expect(chat.messages[1].content).toContain('**Tight budget**\\\nCosts rose.');
    expect(store.speakerSegments).toMatchObject([{ speaker: 'Ana', text: 'Ana: I will book the room.' }]);
    await vi.waitFor(() => expect(fakes.tickets.logMessage).toHaveBeenCalledTimes(3), WAIT);
    expect(vi.mocked(fakes.tickets.logMessage).mock.calls).toEqual([
      ['user', 'Ana: I will book the room.', 30, 20, 0],
      ['assistant', chat.messages[0].content, 30, 20, 10],
      ['assistant', chat.messages[1].content, 30, 20, 10],
    ]);
    expect(store.processing).toBe(false);
  });

  it('three rate-limit failures make three requests with two waits and no chat message', async () => {
    vi.mocked(fakes.ai.chat).mockRejectedValue(new ChatError('RATE_LIMIT_EXCEEDED: Please retry in 2s'));
    await startMeeting();
    fakes.speech.finalize('text');
    await tick();
    expect(fakes.ai.chat).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(fakes.ai.chat).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fakes.ai.chat).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(fakes.ai.chat).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fakes.ai.chat).toHaveBeenCalledTimes(3);
    expect(chat.messages).toEqual([]);
    expect(store.processing).toBe(false);
  });

  it('another failure shows the chunk error and the queue goes on', async () => {
    let fail!: (error: Error) => void;
    vi.mocked(fakes.ai.chat)
      .mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)))
      .mockResolvedValue({ content: '{"speaker":"","insights":[{"title":"Next"}]}' });
    await startMeeting();
    fakes.speech.finalize('first');
    await tick();
    fakes.speech.finalize('second');
    await tick();
    expect(fakes.ai.chat).toHaveBeenCalledTimes(1);
    fail(new Error('NO_MODEL_CONFIGURED: none'));
    await vi.advanceTimersByTimeAsync(0);
    expect(chunkTexts()).toEqual(['first', 'second']);
    expect(chat.messages[0]).toMatchObject({
      role: 'system',
      content: t('spotlight.meeting.chunkFailed', { error: 'NO_MODEL_CONFIGURED: none' }),
    });
    expect(chat.messages[1].content).toContain('**Next**');
  });

  it('an answer that comes after its meeting ended is dropped, so nothing follows the summary', async () => {
    let answer!: (value: { content: string }) => void;
    vi.mocked(fakes.ai.chat)
      .mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
      .mockResolvedValue({ content: '{"summary":"Done."}' });
    await startMeeting();
    fakes.speech.finalize('late chunk');
    await tick();
    await endMeeting();
    await vi.waitFor(() => expect(chat.messages).toHaveLength(1), WAIT);
    answer({ content: '{"speaker":"Ana","insights":[{"title":"Too late"}]}' });
    await vi.advanceTimersByTimeAsync(0);
    expect(chat.messages).toHaveLength(1);
    expect(chat.messages[0].content).toContain('Done.');
    expect(fakes.tickets.logMessage).toHaveBeenCalledTimes(1);
  });
});

describe('closing summary', () => {
  it('an empty meeting asks nothing', async () => {
    await startMeeting();
    await endMeeting();
    expect(store.isSummarizing).toBe(false);
    expect(fakes.ai.chat).not.toHaveBeenCalled();
    expect(fakes.memories.addMemory).not.toHaveBeenCalled();
  });

  it('text only in the partial text reaches the summary', async () => {
    vi.mocked(fakes.ai.chat).mockResolvedValue({ content: '{"summary":"ok"}' });
    await startMeeting();
    partial('just this unsettled sentence');
    await endMeeting();
    await vi.waitFor(() => expect(store.isSummarizing).toBe(false), WAIT);
    const [messages] = vi.mocked(fakes.ai.chat).mock.calls.at(-1)!;
    expect(messages[0].content).toBe(t('spotlight.meeting.endSystemPrompt'));
    expect(messages[1].content).toContain('just this unsettled sentence');
  });

  it("each speaker line of the summary holds the speaker's whole run", async () => {
    vi.mocked(fakes.ai.chat)
      .mockResolvedValueOnce({ content: '{"speaker":"","insights":[]}' })
      .mockResolvedValueOnce({ content: '{"speaker":"Ana","insights":[]}' })
      .mockResolvedValueOnce({ content: '{"speaker":"Ana","insights":[]}' })
      .mockResolvedValueOnce({ content: '{"speaker":"Bo","insights":[]}' })
      .mockResolvedValue({ content: '{"summary":"ok"}' });
    await startMeeting();
    for (const said of [['welcome'], ['hello', 'team'], ['more from Ana'], ['hi']]) {
      for (const text of said) fakes.speech.finalize(text);
      await tick();
    }
    expect(store.speakerSegments.map((s) => [s.speaker, s.text])).toEqual([
      ['Ana', 'hello\nteam'],
      ['Bo', 'hi'],
    ]);
    await endMeeting();
    await vi.waitFor(() => expect(fakes.ai.chat).toHaveBeenCalledTimes(5), WAIT);
    expect(vi.mocked(fakes.ai.chat).mock.calls[4][0][1].content).toContain(
      'FULL MEETING TRANSCRIPT:\nwelcome\nAna: "hello team more from Ana"\nBo: "hi"\n',
    );
  });

  it('stores the memories one after another, tagged, with the session', async () => {
    vi.mocked(fakes.ai.chat).mockResolvedValue({
      content: JSON.stringify({ summary: 's', memories: [{ type: 'preference', content: 'p'.repeat(300) }, { type: 'fact', content: 'f' }] }),
    });
    await startMeeting();
    fakes.speech.finalize('words');
    await endMeeting();
    await vi.waitFor(() => expect(fakes.memories.addMemory).toHaveBeenCalledTimes(2), WAIT);
    expect(vi.mocked(fakes.memories.addMemory).mock.calls[0][0]).toEqual({
      memory_type: 'preference',
      content: 'p'.repeat(300),
      summary: 'p'.repeat(200),
      tags: ['meeting'],
      source_session_id: 'session-1',
    });
  });

  it('a new meeting hides the banner of a summary still being written, which still arrives', async () => {
    const writers: ((value: { content: string }) => void)[] = [];
    vi.mocked(fakes.ai.chat).mockImplementation(() => new Promise((resolve) => writers.push(resolve)));
    await startMeeting();
    fakes.speech.finalize('first meeting');
    await endMeeting();
    expect(store.isSummarizing).toBe(true);

    await startMeeting();
    expect(store.isSummarizing).toBe(false);
    fakes.speech.finalize('second meeting');
    await endMeeting();
    expect(store.isSummarizing).toBe(true);
    // The end asks for the summary alone, not for an analysis of its last words.
    expect(writers).toHaveLength(2);
    writers[0]({ content: '{"summary":"the first one"}' });
    await vi.waitFor(() => expect(chat.messages).toHaveLength(1), WAIT);
    // The second summary is still being written.
    expect(store.isSummarizing).toBe(true);
    writers[1]({ content: '{"summary":"the second one"}' });
    await vi.waitFor(() => expect(chat.messages).toHaveLength(2), WAIT);
    expect(store.isSummarizing).toBe(false);
    expect(chat.messages[0].content).toContain('the first one');
  });

  it('a failed summary says so in the chat and stores nothing', async () => {
    vi.mocked(fakes.ai.chat).mockRejectedValue(new Error('HTTP 500'));
    await startMeeting();
    fakes.speech.finalize('words');
    await endMeeting();
    await vi.waitFor(() => expect(store.isSummarizing).toBe(false), WAIT);
    expect(chat.messages).toMatchObject([{ role: 'system', content: t('spotlight.meeting.summaryFailed') }]);
    expect(fakes.memories.addMemory).not.toHaveBeenCalled();
  });

  it('a subagent writes the summary with its own prompt', async () => {
    Object.assign(fakes.settings, { meetingAgentId: 'sub-1', subagents: [subagent()] });
    vi.mocked(fakes.delegate).mockResolvedValue('{"summary":"from the agent"}');
    await startMeeting();
    fakes.speech.finalize('words');
    await endMeeting();
    await vi.waitFor(() => expect(chat.messages).toHaveLength(1), WAIT);
    const call = vi.mocked(fakes.delegate).mock.calls.at(-1)!;
    expect(call).toHaveLength(7);
    expect(call[1]).toContain('words');
    expect(chat.messages[0].content).toContain('from the agent');
  });
});
