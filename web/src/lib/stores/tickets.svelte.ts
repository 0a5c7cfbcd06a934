// The window's view of the conversation history: the session new events go
// to, that session's events and feedback marks, and the history operations
// of the interface. Every loggable step becomes an event of a fixed kind:
//
//   kind          role                 content                                    metadata
//   "message"     "user"/"assistant"   the text as given                          {tokens, prompt_tokens, completion_tokens}
//                                                                                  with a finite non-zero total, else none
//   "tool_call"   null                 "Tool: …\nInput: …\nOutput: …"             {tool_name, duration_ms, success}
//   "decision"    null                 "Reasoning: …\nChosen: …"                  {chosen_action}
//   "error"       null                 "Error: …"                                 {recovery} when one is given, else none
//   "completion"  null                 "Status: …\nSummary: …"                    {status, summary}
//
// Metadata is compact JSON with its keys in that order; a key without a value
// is left out.
//
// `events` stays what get_session_events would answer (the same records in
// the same order) without reading the session back after every event: the
// back end stamps a new event with the whole second of the clock the page
// shares, in the order the events arrive, so a stored event whose second the
// page can tell is appended as the back end holds it. The session is read back
// only when that cannot be known: the first event after the session changed
// under the store, an answer that straddles a second, a clock set back, an
// event whose storing failed half-way.
//
// Logging never fails its caller: a failure ends in the empty text (no event
// id). Session operations reject with the back end's text and change nothing
// then. Deleting every session tells every window ("sessions-deleted"), so no
// window goes on logging into a session that no longer exists.

import { emit, listen, type UnlistenFn } from '$lib/host';
import {
  ticketsGateway as windowTicketsGateway,
  type AgentEvent,
  type Session,
  type TicketsGateway,
} from '$lib/gateways/tickets.gateway';

export type { AgentEvent, EventFeedback, Session, TicketSummary } from '$lib/gateways/tickets.gateway';

export const SESSIONS_DELETED_EVENT = 'sessions-deleted';

export type Feedback = 'up' | 'down';
export type MessageRole = 'user' | 'assistant';

const NO_EVENTS: readonly AgentEvent[] = [];
const NO_MARKS: ReadonlyMap<string, Feedback> = new Map();

function isFeedback(value: unknown): value is Feedback {
  return value === 'up' || value === 'down';
}

// How far the page's reading of the clock may be off the back end's (both
// round to the millisecond or the second).
const CLOCK_SLACK_MS = 2;

/** The Unix second of every moment between the two readings, or null when they span two. */
function secondBetween(before: number, after: number): number | null {
  const first = Math.floor((before - CLOCK_SLACK_MS) / 1000);
  return first === Math.floor((after + CLOCK_SLACK_MS) / 1000) ? first : null;
}

const wellFormed = (text: string | null) => text?.toWellFormed() ?? null;

export interface TicketStoreOptions {
  gateway?: TicketsGateway;
  /** Follows "sessions-deleted" at once. On by default in a page; tests start their stores themselves. */
  autoStart?: boolean;
}

export class TicketStore {
  currentSession = $state<Session | null>(null);
  /** The current session's events as last loaded; replaced whole. */
  events = $state.raw<readonly AgentEvent[]>(NO_EVENTS);
  isOpen = $state(false);
  /** The current session's marks by event id; replaced whole. */
  feedbackMap = $state.raw<ReadonlyMap<string, Feedback>>(NO_MARKS);

  /** Settles once the store follows "sessions-deleted". */
  ready: Promise<void> = Promise.resolve();

  readonly #gateway: TicketsGateway;
  // The start_session in flight: a log without a session waits for it rather
  // than starting a second one.
  #starting: Promise<Session> | null = null;
  #unlisten: UnlistenFn | null = null;
  // The session whose events `events` holds whole, and the read of them in
  // flight: an event answered before that read was sent before it too, so the
  // read holds it.
  #loaded: string | null = null;
  #reading: { session: string } | null = null;

  constructor(options: TicketStoreOptions = {}) {
    this.#gateway = options.gateway ?? windowTicketsGateway;
    if (options.autoStart ?? typeof window !== 'undefined') this.ready = this.start();
  }

  /** Follows the deletions of every window. */
  async start(): Promise<void> {
    try {
      this.#unlisten = await listen(SESSIONS_DELETED_EVENT, () => this.#forgetSession());
    } catch (error) {
      console.error(`[TicketStore] Cannot listen to ${SESSIONS_DELETED_EVENT}:`, error);
    }
  }

  stop(): void {
    this.#unlisten?.();
    this.#unlisten = null;
  }

  /** Always a new session, even while another start is in flight. Rejects with the back end's text. */
  startSession(): Promise<Session> {
    const starting = this.#startSession();
    this.#starting = starting;
    const settled = () => {
      if (this.#starting === starting) this.#starting = null;
    };
    starting.then(settled, settled);
    return starting;
  }

  async endSession(): Promise<void> {
    const session = this.currentSession;
    if (!session) return;
    await this.#gateway.endSession(session.id);
    if (this.currentSession?.id === session.id) this.currentSession = null;
    this.feedbackMap = NO_MARKS;
  }

  /**
   * Logs an event in the current session, starting one first when there is
   * none, and keeps the session's events current. Resolves with the new
   * event's id, or '' when the event could not be stored.
   */
  async logEvent(
    eventType: string,
    role: string | null,
    content: string,
    metadata: Record<string, unknown> | null = null,
    parentEventId: string | null = null,
  ): Promise<string> {
    let session = this.currentSession;
    if (!session) {
      try {
        session = await (this.#starting ?? this.startSession());
      } catch (error) {
        console.error('Failed to start session:', error);
        return '';
      }
    }
    const metadataText = metadata === null ? null : JSON.stringify(metadata);
    let id: string;
    let second: number | null;
    try {
      const before = Date.now();
      id = await this.#gateway.logEvent(session.id, eventType, role, content, metadataText, parentEventId);
      second = secondBetween(before, Date.now());
    } catch (error) {
      // The back end may have stored the event before failing.
      if (this.#loaded === session.id) this.#loaded = null;
      console.error('Failed to log event:', error);
      return '';
    }
    // The event is stored: a failed reload only leaves the lists as they were.
    try {
      await this.#keep(session.id, second, () => ({
        id,
        session_id: session.id,
        // Texts cross the bridge well-formed, and are stored so.
        event_type: eventType.toWellFormed(),
        role: wellFormed(role),
        content: content.toWellFormed(),
        metadata: metadataText,
        timestamp: second!,
        parent_event_id: wellFormed(parentEventId),
        feedback: null,
      }));
    } catch (error) {
      console.error('Failed to reload events after logging:', error);
    }
    return id;
  }

  // Appends a stored event whose second is known to a whole list, else reads
  // the session back, unless a read in flight (sent after the event) holds it.
  async #keep(session: string, second: number | null, record: () => AgentEvent): Promise<void> {
    // A session changed meanwhile is read when an event is next logged into it.
    if (this.currentSession?.id !== session || this.#reading?.session === session) return;
    const last = this.events.at(-1);
    if (second !== null && this.#loaded === session && (!last || last.timestamp <= second)) {
      this.events = [...this.events, record()];
      return;
    }
    this.#loaded = null;
    await this.loadEvents();
  }

  logMessage(
    role: MessageRole,
    content: string,
    totalTokens?: number,
    promptTokens?: number,
    completionTokens?: number,
  ): Promise<string> {
    const counted = (value: number | undefined) => (Number.isFinite(value) ? value : undefined);
    const metadata =
      Number.isFinite(totalTokens) && totalTokens !== 0
        ? { tokens: totalTokens, prompt_tokens: counted(promptTokens), completion_tokens: counted(completionTokens) }
        : null;
    return this.logEvent('message', role, content, metadata);
  }

  logToolCall(toolName: string, input: string, output: string, durationMs: number, success: boolean): Promise<string> {
    return this.logEvent('tool_call', null, `Tool: ${toolName}\nInput: ${input}\nOutput: ${output}`, {
      tool_name: toolName,
      duration_ms: durationMs,
      success,
    });
  }

  logDecision(reasoning: string, chosenAction: string): Promise<string> {
    return this.logEvent('decision', null, `Reasoning: ${reasoning}\nChosen: ${chosenAction}`, {
      chosen_action: chosenAction,
    });
  }

  logError(error: string, recovery?: string): Promise<string> {
    return this.logEvent('error', null, `Error: ${error}`, recovery ? { recovery } : null);
  }

  logCompletion(status: string, summary: string): Promise<string> {
    return this.logEvent('completion', null, `Status: ${status}\nSummary: ${summary}`, { status, summary });
  }

  /** Reloads the current session's events, then its marks. Rejects when the events cannot be read. */
  async loadEvents(): Promise<void> {
    const session = this.currentSession;
    if (!session) return;
    const reading = { session: session.id };
    this.#reading = reading;
    let events: AgentEvent[];
    try {
      events = await this.#gateway.getSessionEvents(session.id);
    } finally {
      if (this.#reading === reading) this.#reading = null;
    }
    // The session may have changed meanwhile (deleted, another one reopened).
    if (this.currentSession?.id !== session.id) return;
    this.events = events;
    this.#loaded = session.id;
    await this.loadFeedback();
  }

  /** Reloads the current session's marks; a failure keeps the marks it had. */
  async loadFeedback(): Promise<void> {
    const session = this.currentSession;
    if (!session) return;
    try {
      const list = await this.#gateway.getSessionFeedback(session.id);
      if (this.currentSession?.id !== session.id) return;
      const marks = new Map<string, Feedback>();
      for (const entry of list) if (isFeedback(entry.feedback)) marks.set(entry.id, entry.feedback);
      this.feedbackMap = marks;
    } catch (error) {
      console.error('[TicketStore] Failed to load feedback:', error);
    }
  }

  /** Sets or (with null) clears an event's mark; a failure keeps the marks it had. */
  async setEventFeedback(eventId: string, type: Feedback | null): Promise<void> {
    try {
      await this.#gateway.setEventFeedback(eventId, type);
    } catch (error) {
      console.error('[TicketStore] Failed to set feedback:', error);
      return;
    }
    const marks = new Map(this.feedbackMap);
    if (type === null) marks.delete(eventId);
    else marks.set(eventId, type);
    this.feedbackMap = marks;
    const at = this.events.findIndex((event) => event.id === eventId);
    if (at >= 0) this.events = this.events.with(at, { ...this.events[at], feedback: type });
  }

  getAllSessions(): Promise<Session[]> {
    return this.#gateway.getAllSessions();
  }

  /** A blank or null title clears the stored one, as the back end does. */
  async renameSession(sessionId: string, title: string | null): Promise<void> {
    await this.#gateway.renameSession(sessionId, title);
    const current = this.currentSession;
    if (current?.id === sessionId) this.currentSession = { ...current, title: title?.trim() || null };
  }

  async deleteSession(sessionId: string): Promise<void> {
    await this.#gateway.deleteSession(sessionId);
    if (this.currentSession?.id === sessionId) this.#forgetSession();
  }

  /** Deletes the whole history and tells every window, which then drops its session. */
  async deleteAllSessions(): Promise<void> {
    await this.#gateway.deleteAllSessions();
    this.#forgetSession();
    try {
      await emit(SESSIONS_DELETED_EVENT);
    } catch (error) {
      console.warn(`[TicketStore] Could not send ${SESSIONS_DELETED_EVENT}:`, error);
    }
  }

  getSessionEvents(sessionId: string): Promise<AgentEvent[]> {
    return this.#gateway.getSessionEvents(sessionId);
  }

  /** The back end has no command for it: this always rejects with "Command … not found". */
  getPromptSummary(maxChars = 2000): Promise<string> {
    return this.#gateway.getTicketsPromptSummary(maxChars);
  }

  toggle(): void {
    this.isOpen = !this.isOpen;
  }

  open(): void {
    this.isOpen = true;
  }

  close(): void {
    this.isOpen = false;
  }

  async #startSession(): Promise<Session> {
    const session = await this.#gateway.startSession();
    this.currentSession = session;
    this.events = NO_EVENTS;
    this.#loaded = session.id;
    this.feedbackMap = NO_MARKS;
    return session;
  }

  #forgetSession(): void {
    this.currentSession = null;
    this.events = NO_EVENTS;
    this.#loaded = null;
    this.feedbackMap = NO_MARKS;
  }
}

export const ticketStore = new TicketStore();

// Each window's history store, for the end-to-end tests.
declare global {
  interface Window {
    __KESMOR_TICKETS__?: TicketStore;
  }
}
if (typeof window !== 'undefined') window.__KESMOR_TICKETS__ = ticketStore;
