// The page side of the bridge to the back end. This module is the only code of
// the web tier that touches the web view's message handler: every command,
// host-service call and event goes through it.
//
// invoke() resolves with the command's JSON result and rejects with its error
// text as a plain string (never an Error object).

export type UnlistenFn = () => void;

export interface HostEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: HostEvent<T>) => void;

export type InvokeArgs = Record<string, unknown>;

interface Reply {
  ok?: unknown;
  error?: string;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<Reply>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __KESMOR_HOST__?: KesmorHost;
  }
}

export interface KesmorHost {
  invoke<T = unknown>(command: string, args?: InvokeArgs): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  /** The label of the window this page runs in: "search" or "settings". */
  windowLabel(): string;
}

function handler(): MessageHandler {
  const found = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.kesmor : undefined;
  if (!found) throw 'The Kesmor host is not available';
  return found;
}

export async function invoke<T = unknown>(command: string, args: InvokeArgs = {}): Promise<T> {
  let reply: Reply;
  try {
    reply = await handler().postMessage({ kind: 'invoke', command, args });
  } catch (error) {
    throw typeof error === 'string' ? error : String((error as Error)?.message ?? error);
  }
  if (reply && typeof reply.error === 'string') throw reply.error;
  return reply?.ok as T;
}

const handlers = new Map<string, Set<EventHandler<unknown>>>();

export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
    await invoke('plugin:event|listen', { event });
  }
  const entry = handler as EventHandler<unknown>;
  set.add(entry);
  return () => {
    const current = handlers.get(event);
    if (!current?.delete(entry) || current.size > 0) return;
    handlers.delete(event);
    void invoke('plugin:event|unlisten', { event }).catch(() => {});
  };
}

export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const unlisten = await listen<T>(event, (e) => {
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

/** Called by the host with each event for this page. */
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
  return (typeof window !== 'undefined' && (window as { __KESMOR_WINDOW_LABEL__?: string }).__KESMOR_WINDOW_LABEL__) || 'search';
}
