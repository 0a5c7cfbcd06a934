import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useFakeHost } from './testing/fakeHost';
import { SESSIONS_DELETED_EVENT, TicketStore } from './tickets.svelte';

vi.mock('$lib/host', async () => (await import('./testing/fakeHost')).fakeHostModule);

const host = useFakeHost();
const stores: TicketStore[] = [];

async function newStore(): Promise<TicketStore> {
  const store = new TicketStore({ autoStart: false });
  await store.start();
  stores.push(store);
  return store;
}

const logged = () => host().calls.filter((call) => call.cmd === 'log_event').map((call) => call.args);

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  for (const store of stores.splice(0)) store.stop();
  vi.restoreAllMocks();
});

describe('ticket store: what each kind of event stores', () => {
  it.each([
    {
      name: 'a message with no token count',
      log: (s: TicketStore) => s.logMessage('user', 'Olá, tudo bem?'),
      eventType: 'message',
      role: 'user',
      content: 'Olá, tudo bem?',
      metadata: null,
    },
    {
      name: 'a message with a total of 0',
      log: (s: TicketStore) => s.logMessage('assistant', 'Resposta', 0, 10, 5),
      eventType: 'message',
      role: 'assistant',
      content: 'Resposta',
      metadata: null,
    },
    {
      name: 'a message with a total that is not a number',
      log: (s: TicketStore) => s.logMessage('assistant', 'Resposta', Number.NaN, 10),
      eventType: 'message',
      role: 'assistant',
      content: 'Resposta',
      metadata: null,
    },
    {
      name: 'a message with 120 of which 100 prompt and no completion count',
      log: (s: TicketStore) => s.logMessage('assistant', 'Resposta', 120, 100),
      eventType: 'message',
      role: 'assistant',
      content: 'Resposta',
      metadata: '{"tokens":120,"prompt_tokens":100}',
    },
    {
      name: 'a message with a completion count of 0',
      log: (s: TicketStore) => s.logMessage('assistant', 'Resposta', 7, 7, 0),
      eventType: 'message',
      role: 'assistant',
      content: 'Resposta',
      metadata: '{"tokens":7,"prompt_tokens":7,"completion_tokens":0}',
    },
    {
      name: 'a tool call with an empty output',
      log: (s: TicketStore) => s.logToolCall('native__list_directory', '{"path":"/tmp"}', '', 42, true),
      eventType: 'tool_call',
      role: null,
      content: 'Tool: native__list_directory\nInput: {"path":"/tmp"}\nOutput: ',
      metadata: '{"tool_name":"native__list_directory","duration_ms":42,"success":true}',
    },
    {
      name: 'an error without a recovery',
      log: (s: TicketStore) => s.logError('timeout'),
      eventType: 'error',
      role: null,
      content: 'Error: timeout',
      metadata: null,
    },
    {
      name: 'an error with an empty recovery',
      log: (s: TicketStore) => s.logError('timeout', ''),
      eventType: 'error',
      role: null,
      content: 'Error: timeout',
      metadata: null,
    },
    {
      name: 'an error with a recovery',
      log: (s: TicketStore) => s.logError('timeout', 'tentar de novo'),
      eventType: 'error',
      role: null,
      content: 'Error: timeout',
      metadata: '{"recovery":"tentar de novo"}',
    },
    {
      name: 'a decision',
      log: (s: TicketStore) => s.logDecision('Executed 2 tools', 'Processing complete.'),
      eventType: 'decision',
      role: null,
      content: 'Reasoning: Executed 2 tools\nChosen: Processing complete.',
      metadata: '{"chosen_action":"Processing complete."}',
    },
    {
      name: 'a completion',
      log: (s: TicketStore) => s.logCompletion('done', 'Tudo certo'),
      eventType: 'completion',
      role: null,
      content: 'Status: done\nSummary: Tudo certo',
      metadata: '{"status":"done","summary":"Tudo certo"}',
    },
  ])('$name', async ({ log, eventType, role, content, metadata }) => {
    const store = await newStore();
    const id = await log(store);

    expect(id).toMatch(/^event-/);
    const [session] = host().history.sessions;
    expect(logged()).toEqual([{ sessionId: session.id, eventType, role, content, metadata, parentEventId: null }]);
  });
});

describe('ticket store: sessions for logging', () => {
  it('starts a session first and logs into it, keeping its events without reading them back', async () => {
    const store = await newStore();
    const id = await store.logMessage('user', 'Oi');

    expect(host().commands().filter((cmd) => !cmd.startsWith('plugin:'))).toEqual(['start_session', 'log_event']);
    expect(store.currentSession?.id).toBe(host().history.sessions[0].id);
    expect(store.events.map((event) => event.id)).toEqual([id]);
    expect(store.events).toEqual(host().history.events);
  });

  it('sends no event and answers the empty text when the session cannot start', async () => {
    host().fail('start_session', 'database is locked');
    const store = await newStore();

    await expect(store.logMessage('user', 'Oi')).resolves.toBe('');
    expect(logged()).toEqual([]);
    expect(errors).toHaveBeenCalledWith('Failed to start session:', 'database is locked');
  });

  it('gives two logs started together one session', async () => {
    const store = await newStore();
    const ids = await Promise.all([store.logMessage('user', 'um'), store.logMessage('assistant', 'dois')]);

    expect(host().commands('start_session')).toHaveLength(1);
    expect(new Set(logged().map((args) => args.sessionId))).toEqual(new Set([host().history.sessions[0].id]));
    expect(ids.every((id) => id !== '')).toBe(true);
  });

  it('starts a new session on an explicit start even with one in flight', async () => {
    const store = await newStore();
    const [first, second] = await Promise.all([store.startSession(), store.startSession()]);
    expect(first.id).not.toBe(second.id);
  });

  it('answers the id of a stored event although the reload failed', async () => {
    const store = await newStore();
    // A session the store did not start is read back on its first new event.
    store.currentSession = await (await newStore()).startSession();
    host().fail('get_session_events', 'disk I/O error');

    const id = await store.logMessage('user', 'Oi');
    expect(id).toBe(host().history.events[0].id);
    expect(errors).toHaveBeenCalledWith('Failed to reload events after logging:', 'disk I/O error');
  });

  it('answers the empty text when the event is refused', async () => {
    host().fail('log_event', 'invalid args `content` for command `log_event`');
    const store = await newStore();
    await expect(store.logDecision('a', 'b')).resolves.toBe('');
  });
});

describe('ticket store: events kept equal to a reload', () => {
  const reload = (store: TicketStore) => store.getSessionEvents(store.currentSession!.id);
  const reads = () => host().commands('get_session_events').length;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-02T09:00:00.050Z'));
  });
  afterEach(() => vi.useRealTimers());

  it('after 1,000 logs of every kind, some together, while the clock runs through the seconds', async () => {
    const store = await newStore();
    const kinds = [
      () => store.logMessage('user', 'Oi \uD83D', 12, 10, 2),
      () => store.logMessage('assistant', 'Olá! Em que posso ajudar?'),
      () => store.logToolCall('native__read_file', '{"path":"a"}', 'texto', 12, true),
      () => store.logDecision('2 tools', 'stop'),
      () => store.logEvent('message', 'assistant', 'filho', null, 'pai'),
    ];
    let logged = 0;
    let straddled = 0;
    for (let batch = 0; logged < 1000; batch++) {
      const together = 1 + (batch % 4);
      const pending = Array.from({ length: together }, (_, n) => kinds[(logged + n) % kinds.length]());
      logged += together;
      // Every tenth batch is answered in the next second after it was sent.
      if (batch % 10 === 9) {
        vi.setSystemTime(Math.ceil(Date.now() / 1000) * 1000 + 50);
        straddled++;
      }
      expect((await Promise.all(pending)).every((id) => id !== '')).toBe(true);
      vi.advanceTimersByTime(100);
    }

    expect(store.events).toHaveLength(1000);
    expect(store.events).toEqual(await reload(store));
    // Read back once for each batch answered in a later second, and for nothing else.
    expect(reads() - 1).toBe(straddled);
  });

  it('when the clock is set back', async () => {
    const store = await newStore();
    await store.logMessage('user', 'um');
    await store.logMessage('assistant', 'dois');
    vi.setSystemTime(Date.now() - 60_000);
    await store.logMessage('user', 'três');
    await store.logMessage('assistant', 'quatro');
    expect(store.events).toEqual(await reload(store));
  });

  it('after a session is reopened from the history, and after a log the back end failed half-way', async () => {
    const store = await newStore();
    const old = await store.startSession();
    await store.logMessage('user', 'antiga');
    await store.startSession();
    await store.logMessage('user', 'nova');
    // The chat store reopens a session by setting it.
    store.currentSession = old;
    await store.logMessage('assistant', 'de volta');
    expect(store.events).toEqual(await reload(store));

    host().fail('log_event', (args) => {
      host().history.answer('log_event', args);
      return 'counter update failed';
    });
    await expect(store.logMessage('user', 'meio')).resolves.toBe('');
    host().succeed('log_event');
    await store.logMessage('assistant', 'depois');
    expect(store.events.map((event) => event.content)).toEqual(['antiga', 'de volta', 'meio', 'depois']);
    expect(store.events).toEqual(await reload(store));
  });

  it('with the marks set since', async () => {
    const store = await newStore();
    const first = await store.logMessage('assistant', 'um');
    await store.setEventFeedback(first, 'up');
    await store.logMessage('assistant', 'dois');
    expect(store.events).toEqual(await reload(store));
    expect([...store.feedbackMap]).toEqual([[first, 'up']]);
  });
});

describe('ticket store: feedback marks', () => {
  async function storeWithEvents() {
    const store = await newStore();
    const first = await store.logMessage('assistant', 'um');
    const second = await store.logMessage('assistant', 'dois');
    return { store, first, second };
  }

  it('loads only the marks "up" and "down"', async () => {
    const { store, first, second } = await storeWithEvents();
    host().history.events[0].feedback = 'up';
    host().history.events[1].feedback = 'meh';
    await store.loadFeedback();
    expect([...store.feedbackMap]).toEqual([[first, 'up']]);
    expect(store.feedbackMap.has(second)).toBe(false);
  });

  it('sets a mark and removes it with null', async () => {
    const { store, first } = await storeWithEvents();
    await store.setEventFeedback(first, 'down');
    expect(store.feedbackMap.get(first)).toBe('down');
    await store.setEventFeedback(first, null);
    expect(store.feedbackMap.has(first)).toBe(false);
    expect(host().history.events[0].feedback).toBeNull();
  });

  it.each([
    { name: 'setting', command: 'set_event_feedback', act: (s: TicketStore, id: string) => s.setEventFeedback(id, null), line: '[TicketStore] Failed to set feedback:' },
    { name: 'loading', command: 'get_session_feedback', act: (s: TicketStore) => s.loadFeedback(), line: '[TicketStore] Failed to load feedback:' },
  ])('keeps the marks when $name them fails', async ({ command, act, line }) => {
    const { store, first } = await storeWithEvents();
    await store.setEventFeedback(first, 'up');
    const marks = store.feedbackMap;
    host().fail(command, 'database is locked');

    await act(store, first);
    expect(store.feedbackMap).toBe(marks);
    expect(errors).toHaveBeenCalledWith(line, 'database is locked');
  });
});

describe('ticket store: session operations', () => {
  async function storeInSession() {
    const store = await newStore();
    const eventId = await store.logMessage('user', 'Oi');
    await store.setEventFeedback(eventId, 'up');
    return store;
  }

  it.each([
    { name: 'endSession', command: 'end_session', act: (s: TicketStore) => s.endSession() },
    { name: 'renameSession', command: 'rename_session', act: (s: TicketStore) => s.renameSession(s.currentSession!.id, 'Novo') },
    { name: 'deleteSession', command: 'delete_session', act: (s: TicketStore) => s.deleteSession(s.currentSession!.id) },
    { name: 'deleteAllSessions', command: 'delete_all_sessions', act: (s: TicketStore) => s.deleteAllSessions() },
  ])('$name passes a failure on and changes nothing', async ({ command, act }) => {
    const store = await storeInSession();
    const before = { session: store.currentSession, events: store.events, marks: store.feedbackMap };
    host().fail(command, 'database is locked');

    await expect(act(store)).rejects.toBe('database is locked');
    expect({ session: store.currentSession, events: store.events, marks: store.feedbackMap }).toEqual(before);
    expect(host().emitted.map((e) => e.event)).not.toContain(SESSIONS_DELETED_EVENT);
  });

  it('ends the session, keeping its events', async () => {
    const store = await storeInSession();
    const events = store.events;
    await store.endSession();
    expect(store.currentSession).toBeNull();
    expect(store.feedbackMap.size).toBe(0);
    expect(store.events).toBe(events);
  });

  it.each([
    { name: 'a title with blanks around it', title: '  Plano da semana ', shown: 'Plano da semana' },
    { name: 'blanks only', title: '   ', shown: null },
    { name: 'null', title: null, shown: null },
  ])('renames the current session to $name', async ({ title, shown }) => {
    const store = await storeInSession();
    await store.renameSession(store.currentSession!.id, title);
    expect(store.currentSession?.title).toBe(shown);
  });

  it('leaves the current session alone when another one is renamed or deleted', async () => {
    const store = await storeInSession();
    const current = store.currentSession;
    await store.renameSession('another', 'Outro');
    await store.deleteSession('another');
    expect(store.currentSession).toBe(current);
  });

  it('drops the session of every window once all sessions are deleted', async () => {
    const settingsWindow = await newStore();
    const spotlight = await storeInSession();

    await settingsWindow.deleteAllSessions();
    expect(spotlight.currentSession).toBeNull();
    expect(spotlight.events).toEqual([]);
    expect(spotlight.feedbackMap.size).toBe(0);

    // The spotlight's next message opens a session that the history lists.
    await spotlight.logMessage('user', 'De novo');
    const sessions = await spotlight.getAllSessions();
    expect(sessions.map((s) => s.id)).toEqual([spotlight.currentSession?.id]);
    expect(sessions[0].user_message_count).toBe(1);
  });

  it('rejects the prompt summary with the not-found error of the dispatcher', async () => {
    host().fail('get_tickets_prompt_summary', 'Command get_tickets_prompt_summary not found');
    const store = await newStore();
    await expect(store.getPromptSummary()).rejects.toBe('Command get_tickets_prompt_summary not found');
    expect(host().calls.at(-1)?.args).toEqual({ maxChars: 2000 });
  });
});
