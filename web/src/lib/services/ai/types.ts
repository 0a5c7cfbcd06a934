// The chat records shared by the chat client, the chat store, the tool loop,
// the meeting pipeline and the settings screens.

export type AiRole = 'system' | 'user' | 'assistant' | 'tool';

export interface AiTextPart {
  type: 'text';
  text: string;
}

export interface AiImagePart {
  type: 'image_url';
  /** `url` is a data URL (data:image/<subtype>;base64,<data>). */
  image_url: { url: string };
}

export type AiContentPart = AiTextPart | AiImagePart;

export interface AiToolCall {
  id: string;
  type: 'function';
  function: {
    name: string;
    /** The call's arguments as JSON text. */
    arguments: string;
  };
  /**
   * Gemini's opaque signature of the reasoning behind a call; it must go back
   * with the call in the tool loop's follow-ups. Never sent to other providers.
   */
  thoughtSignature?: string;
}

/** A chart shown under an answer (rendered by the answer view). */
export type ChartData = Record<string, unknown>;

export interface AiToolAttachment {
  name: string;
  filename: string;
}

export interface AiMessage {
  role: AiRole;
  /** Text; inside the chat client a user message with images becomes a list of parts. */
  content: string | AiContentPart[];
  name?: string;
  /** Set on tool results: the id of the call answered. */
  tool_call_id?: string;
  /** Set on an assistant message that called tools. */
  tool_calls?: AiToolCall[];

  // Interface-only fields, never sent to a provider.
  id?: string;
  eventId?: string;
  error?: boolean;
  suggestions?: string[];
  subagentName?: string;
  toolAttachments?: AiToolAttachment[];
  chartData?: ChartData;
}

export interface AiUsage {
  promptTokens?: number;
  completionTokens?: number;
  totalTokens?: number;
}

export interface AiResponse {
  content: string;
  /** Absent when the model called no tool. */
  toolCalls?: AiToolCall[];
  usage?: AiUsage;
}

/** Called with the new piece of text and the whole text so far. */
export type StreamCallback = (piece: string, whole: string) => void;

/** A function tool offered to the model. */
export interface AiFunctionTool {
  type: 'function';
  function: {
    name: string;
    description?: string;
    /** A JSON-schema object. */
    parameters?: Record<string, unknown>;
  };
}

/** Names the provider, model and base URL of one call, bypassing the override. */
export interface ExecutionContext {
  provider?: string;
  model?: string;
  baseUrl?: string;
}
