// The page side of the bridge to the back end. This module is the only code of
// the web tier that touches the web view's message handler: every command,
// host-service call and event goes through it.
//
// invoke() resolves with the command's JSON result and rejects with its error
// text as a plain string (never an Error object).
//
// Wire format: the page posts one JSON text {"cmd": name, "args": {...}} to the
// "kesmor" handler; the host answers with the JSON text {"ok": value} or
// {"err": text}. Events arrive through __KESMOR_HOST__.deliver(event, payload).

export type UnlistenFn = () => void;

export interface HostEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: HostEvent<T>) => void;

export type InvokeArgs = Record<string, unknown>;

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

export interface KesmorHost {
  invoke<T = unknown>(command: string, args?: InvokeArgs): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
  /** Called by the host with each event for this page. */
  deliver(event: string, payload: unknown): void;
  /** The label of the window this page runs in: "search" or "settings". */
  windowLabel(): string;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __KESMOR_HOST__?: KesmorHost;
    __KESMOR_WINDOW_LABEL__?: string;
  }
}

export const HOST_UNAVAILABLE = 'The Kesmor host is not available';

function channel(): MessageHandler {
  const found = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.kesmor : undefined;
  if (!found) throw HOST_UNAVAILABLE;
  return found;
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// The back end refuses a message holding a lone surrogate (a text cut inside
// an emoji, say) as malformed, and the whole command would be lost: every
// string, member names included, crosses the bridge well-formed, with U+FFFD
// in place of the lone half.
function wellFormed(_key: string, value: unknown): unknown {
  if (typeof value === 'string') return value.toWellFormed();
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return value;
  const names = Object.keys(value);
  if (names.every((name) => name.isWellFormed())) return value;
  return Object.fromEntries(names.map((name) => [name.toWellFormed(), (value as Record<string, unknown>)[name]]));
}

// JSON.stringify writes a lone surrogate as a lowercase \udXXX escape and
// everything else of a string as it stands: a text without "\ud" holds none,
// and only one that has it (a lone half, or a backslash written before "ud")
// is written again through wellFormed.
function messageText(command: string, args: InvokeArgs): string {
  const message = { cmd: command, args };
  const text = JSON.stringify(message);
  return text.includes('\\ud') ? JSON.stringify(message, wellFormed) : text;
}

function readAnswer<T>(command: string, answer: unknown): T {
  let reply: { ok?: unknown; err?: unknown };
  try {
    reply = typeof answer === 'string' ? JSON.parse(answer) : (answer as typeof reply);
  } catch {
    throw `The host's answer to ${command} cannot be read`;
  }
  if (reply && typeof reply.err === 'string') throw reply.err;
  return reply?.ok as T;
}

function rejectWithText(error: unknown): never {
  throw errorText(error);
}

// A chain of promises, not an async function: one promise and one reaction
// fewer for each call of the page.
export function invoke<T = unknown>(command: string, args: InvokeArgs = {}): Promise<T> {
  let sent: Promise<unknown>;
  try {
    sent = channel().postMessage(messageText(command, args));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
  return sent.then((answer) => readAnswer<T>(command, answer), rejectWithText);
}

// Handlers by event name. The host is told of an event name once, when its
// first handler arrives, and again when its last one leaves.
const handlers = new Map<string, Set<EventHandler<unknown>>>();
const subscribing = new Map<string, Promise<void>>();

async function subscribe(event: string): Promise<void> {
  const pending = subscribing.get(event);
  if (pending) return pending;
  const started = invoke<void>('plugin:event|listen', { event }).finally(() => subscribing.delete(event));
  subscribing.set(event, started);
  return started;
}

export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const entry = handler as EventHandler<unknown>;
  let set = handlers.get(event);
  const first = !set;
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(entry);
  try {
    if (first || subscribing.has(event)) await subscribe(event);
  } catch (error) {
    set.delete(entry);
    if (set.size === 0 && handlers.get(event) === set) handlers.delete(event);
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    const current = handlers.get(event);
    if (!current?.delete(entry) || current.size > 0) return;
    handlers.delete(event);
    void invoke('plugin:event|unlisten', { event }).catch(() => {});
  };
}

export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let done = false;
  const unlisten = await listen<T>(event, (e) => {
    if (done) return;
    done = true;
    unlisten();
    handler(e);
  });
  return unlisten;
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });
}

export function deliver(event: string, payload: unknown): void {
  for (const entry of [...(handlers.get(event) ?? [])]) {
    try {
      entry({ event, payload });
    } catch (error) {
      console.error(error);
    }
  }
}

export function windowLabel(): string {
  return (typeof window !== 'undefined' && window.__KESMOR_WINDOW_LABEL__) || 'search';
}

export const host: KesmorHost = { invoke, listen, once, emit, emitTo, deliver, windowLabel };

// The host delivers events here; the end-to-end tests call commands here.
if (typeof window !== 'undefined') window.__KESMOR_HOST__ = host;
