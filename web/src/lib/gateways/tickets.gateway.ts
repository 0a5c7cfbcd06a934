// The conversation history of the back end: sessions, their events and
// feedback marks, and the two summaries placed in the system prompt. One
// method per command; answers and rejections (plain texts) pass unchanged.
import { invoke } from '$lib/host';

/** One conversation. Times are Unix seconds. */
export interface Session {
  id: string;
  started_at: number;
  /** Null while the session is open. */
  ended_at: number | null;
  user_message_count: number;
  agent_message_count: number;
  /** The stored title, else the first user message (cut to 60 characters), else null. */
  title: string | null;
}

/** One logged step of a session. */
export interface AgentEvent {
  id: string;
  session_id: string;
  /** "message", "tool_call", "decision", "error", "completion"; any text is stored. */
  event_type: string;
  /** "user" or "assistant" for messages, null for the other kinds. */
  role: string | null;
  content: string;
  /** JSON text made by the logger, or null. */
  metadata: string | null;
  timestamp: number;
  parent_event_id: string | null;
  feedback: string | null;
}

export interface EventFeedback {
  id: string;
  feedback: string | null;
}

/** A recent session as the system prompt shows it. */
export interface TicketSummary {
  id: string;
  /** "YYYY-MM-DD HH:MM" in UTC. */
  created_at: string;
  user_input: string;
  task_type: null;
  tags: string[];
  status: null;
  output_summary: string | null;
  duration_seconds: null;
}

export class TicketsGateway {
  startSession(): Promise<Session> {
    return invoke('start_session', {});
  }

  async endSession(sessionId: string): Promise<void> {
    await invoke('end_session', { sessionId });
  }

  /** `metadata` is JSON text or null. Resolves with the new event's id. */
  logEvent(
    sessionId: string,
    eventType: string,
    role: string | null,
    content: string,
    metadata: string | null,
    parentEventId: string | null,
  ): Promise<string> {
    return invoke('log_event', { sessionId, eventType, role, content, metadata, parentEventId });
  }

  /** Oldest first. */
  getSessionEvents(sessionId: string): Promise<AgentEvent[]> {
    return invoke('get_session_events', { sessionId });
  }

  /** Newest first, at most 50. */
  getAllSessions(): Promise<Session[]> {
    return invoke('get_all_sessions', {});
  }

  /** A blank or null title clears the stored one. */
  async renameSession(sessionId: string, title: string | null): Promise<void> {
    await invoke('rename_session', { sessionId, title });
  }

  async deleteAllSessions(): Promise<void> {
    await invoke('delete_all_sessions', {});
  }

  async deleteSession(sessionId: string): Promise<void> {
    await invoke('delete_session', { sessionId });
  }

  /** The back end has no such command: this always rejects with "Command … not found". */
  getTicketsPromptSummary(maxChars: number): Promise<string> {
    return invoke('get_tickets_prompt_summary', { maxChars });
  }

  /** The recent sessions that hold a user message, newest first. */
  getTicketsDataSummary(limit: number): Promise<TicketSummary[]> {
    return invoke('get_tickets_data_summary', { limit });
  }

  /** The long-term memories of importance 7 and more, most important first. */
  getMemoryDataContext(limit: number): Promise<Record<string, unknown>[]> {
    return invoke('get_memory_data_context', { limit });
  }

  /** "up", "down", or null to clear the mark. */
  async setEventFeedback(eventId: string, feedback: string | null): Promise<void> {
    await invoke('set_event_feedback', { eventId, feedback });
  }

  /** The session's events that carry a mark. */
  getSessionFeedback(sessionId: string): Promise<EventFeedback[]> {
    return invoke('get_session_feedback', { sessionId });
  }
}

export const ticketsGateway = new TicketsGateway();
