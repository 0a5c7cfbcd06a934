// A stand-in for the desktop host in tests: the store service over one
// settings file kept in memory, fake value encryption, the event service,
// the conversation history's commands over tables kept in memory, and the
// window and start-at-login calls the settings screens make.
//
// Test files route '$lib/host' here:
//   vi.mock('$lib/host', async () => (await import('./testing/fakeHost')).fakeHostModule);
// and take a fresh host for each test with useFakeHost().

import { beforeEach } from 'vitest';
import type { EventHandler, InvokeArgs, UnlistenFn } from '$lib/host';
import type { AgentEvent, Session } from '$lib/gateways/tickets.gateway';

const CURRENT = 'v2:';
const LEGACY = 'v1:';
export const DECRYPT_FAILURE = 'Decryption failed with both current and legacy keys';

function toBase64(text: string): string {
  return Buffer.from(text, 'utf8').toString('base64');
}

/** What encrypt_value answers for the text. */
export function sealed(plaintext: string): string {
  return CURRENT + toBase64(plaintext);
}

/** A value as an older version encrypted it (decrypt_value migrates it). */
export function sealedWithLegacyKey(plaintext: string): string {
  return LEGACY + toBase64(plaintext);
}

/** The session and event commands over two lists, as the back end answers them. */
export class FakeHistory {
  sessions: Session[] = [];
  events: AgentEvent[] = [];
  #next = 0;

  /** The command's answer, or undefined for a command that is not one of the history's. */
  answer(cmd: string, args: InvokeArgs): unknown {
    const sessionId = args.sessionId as string;
    switch (cmd) {
      case 'start_session': {
        const session: Session = {
          id: `session-${++this.#next}`,
          started_at: 1_700_000_000 + this.#next,
          ended_at: null,
          user_message_count: 0,
          agent_message_count: 0,
          title: null,
        };
        this.sessions.push(session);
        return { ...session };
      }
      case 'end_session':
        for (const session of this.sessions) if (session.id === sessionId) session.ended_at = 1_800_000_000;
        return null;
      case 'log_event': {
        // Texts arrive well-formed through the bridge; the stamp is the whole second of the clock.
        const text = (value: unknown) => (typeof value === 'string' ? value.toWellFormed() : null);
        const event: AgentEvent = {
          id: `event-${++this.#next}`,
          session_id: sessionId,
          event_type: text(args.eventType)!,
          role: text(args.role),
          content: text(args.content)!,
          metadata: text(args.metadata),
          timestamp: Math.floor(Date.now() / 1000),
          parent_event_id: text(args.parentEventId),
          feedback: null,
        };
        this.events.push(event);
        const session = this.sessions.find((s) => s.id === sessionId);
        if (session && event.event_type === 'message' && event.role === 'user') session.user_message_count++;
        if (session && event.event_type === 'message' && event.role === 'assistant') session.agent_message_count++;
        return event.id;
      }
      case 'get_session_events':
        return this.events.filter((e) => e.session_id === sessionId).map((e) => ({ ...e }));
      case 'get_all_sessions':
        return this.sessions.toReversed().slice(0, 50).map((s) => ({ ...s }));
      case 'rename_session': {
        const title = typeof args.title === 'string' ? args.title.trim() || null : null;
        for (const session of this.sessions) if (session.id === sessionId) session.title = title;
        return null;
      }
      case 'delete_session':
        this.events = this.events.filter((e) => e.session_id !== sessionId);
        this.sessions = this.sessions.filter((s) => s.id !== sessionId);
        return null;
      case 'delete_all_sessions':
        this.events = [];
        this.sessions = [];
        return null;
      case 'set_event_feedback':
        for (const event of this.events) if (event.id === args.eventId) event.feedback = (args.feedback as string | null) ?? null;
        return null;
      case 'get_session_feedback':
        return this.events
          .filter((e) => e.session_id === sessionId && e.feedback !== null)
          .map((e) => ({ id: e.id, feedback: e.feedback }));
      default:
        return undefined;
    }
  }
}

export interface Call {
  cmd: string;
  args: InvokeArgs;
}

type Failure = string | ((args: InvokeArgs) => string | undefined);

export class FakeHost {
  /** The settings file as last saved, key by key. */
  file: Record<string, unknown> = {};
  /** The store's contents as both windows see them; plugin:store|save writes them to `file`. */
  contents: Record<string, unknown> = {};
  readonly history = new FakeHistory();
  readonly calls: Call[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  readonly #failures = new Map<string, Failure>();
  readonly #answers = new Map<string, unknown>();
  readonly #handlers = new Map<string, Set<EventHandler<unknown>>>();

  /** A settings file as the program finds it at start. */
  seed(file: Record<string, unknown>): void {
    this.file = structuredClone(file);
    this.contents = structuredClone(file);
  }

  /** Makes a command answer the value (a history command too, in place of its tables). */
  answer(cmd: string, value: unknown): void {
    this.#answers.set(cmd, value);
  }

  /** Makes the command reject with the text (or with what the function answers, when it answers). */
  fail(cmd: string, failure: Failure): void {
    this.#failures.set(cmd, failure);
  }

  succeed(cmd: string): void {
    this.#failures.delete(cmd);
  }

  commands(prefix = ''): string[] {
    return this.calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith(prefix));
  }

  /** The keys set in the store, in order. */
  writtenKeys(): string[] {
    return this.calls.filter((call) => call.cmd === 'plugin:store|set').map((call) => call.args.key as string);
  }

  invoke = async <T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> => {
    this.calls.push({ cmd, args });
    // Answers arrive after a turn of the event loop, as the bridge's do.
    await Promise.resolve();
    const failure = this.#failures.get(cmd);
    const text = typeof failure === 'function' ? failure(args) : failure;
    if (text !== undefined) throw text;
    return this.#answer(cmd, args) as T;
  };

  listen = async <T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> => {
    await this.invoke('plugin:event|listen', { event });
    const set = this.#handlers.get(event) ?? new Set();
    set.add(handler as EventHandler<unknown>);
    this.#handlers.set(event, set);
    return () => void set.delete(handler as EventHandler<unknown>);
  };

  emit = async (event: string, payload?: unknown): Promise<void> => {
    await this.invoke('plugin:event|emit', { event, payload: payload ?? null });
    this.deliver(event, payload ?? null);
  };

  /** An event from the host (another window's emit, say). */
  deliver(event: string, payload: unknown = null): void {
    this.emitted.push({ event, payload });
    for (const handler of [...(this.#handlers.get(event) ?? [])]) handler({ event, payload });
  }

  #answer(cmd: string, args: InvokeArgs): unknown {
    switch (cmd) {
      case 'plugin:store|load':
        return 7;
      case 'plugin:store|get': {
        const key = args.key as string;
        return key in this.contents ? [this.contents[key], true] : [null, false];
      }
      case 'plugin:store|set':
        this.contents[args.key as string] = args.value;
        return null;
      case 'plugin:store|delete': {
        const had = (args.key as string) in this.contents;
        delete this.contents[args.key as string];
        return had;
      }
      case 'plugin:store|save':
        this.file = structuredClone(this.contents);
        return null;
      case 'encrypt_value':
        return sealed(args.plaintext as string);
      case 'decrypt_value': {
        const encoded = args.encoded as string;
        const plain = (prefix: string) => Buffer.from(encoded.slice(prefix.length), 'base64').toString('utf8');
        if (encoded.startsWith(CURRENT)) return { plaintext: plain(CURRENT), new_encrypted: null };
        if (encoded.startsWith(LEGACY)) return { plaintext: plain(LEGACY), new_encrypted: sealed(plain(LEGACY)) };
        throw DECRYPT_FAILURE;
      }
      default:
        if (this.#answers.has(cmd)) return this.#answers.get(cmd);
        return this.history.answer(cmd, args) ?? null;
    }
  }
}

let current = new FakeHost();

/** A fresh host for every test of the file; the getter reaches the current one. */
export function useFakeHost(setUp?: (host: FakeHost) => void): () => FakeHost {
  beforeEach(() => {
    current = new FakeHost();
    setUp?.(current);
  });
  return () => current;
}

export function fakeHost(): FakeHost {
  return current;
}

export const fakeHostModule = {
  invoke: <T>(cmd: string, args?: InvokeArgs) => current.invoke<T>(cmd, args),
  listen: <T>(event: string, handler: EventHandler<T>) => current.listen<T>(event, handler),
  emit: (event: string, payload?: unknown) => current.emit(event, payload),
  windowLabel: () => 'settings',
  HOST_UNAVAILABLE: 'The Kesmor host is not available',
};
