// Shaping the shared message list for a provider, and reading tool calls that
// a model wrote into its text instead of calling them.

import type { AiContentPart, AiMessage, AiToolCall } from './types';

const IMAGE_MARKER = /\[Image: (data:image\/[^;\]\s]+;base64,[^\]\s]*)\]/gi;

/**
 * Splits every user message that carries image markers into text and image
 * parts; other messages pass unchanged.
 */
export function splitImageMarkers(messages: readonly AiMessage[]): AiMessage[] {
  return messages.map((message) => {
    if (message.role !== 'user' || typeof message.content !== 'string') return message;
    if (!message.content.toLowerCase().includes('[image: data:image/')) return message;
    const parts: AiContentPart[] = [];
    let last = 0;
    const addText = (text: string) => {
      const trimmed = text.trim();
      if (trimmed) parts.push({ type: 'text', text: trimmed });
    };
    for (const match of message.content.matchAll(IMAGE_MARKER)) {
      addText(message.content.slice(last, match.index));
      parts.push({ type: 'image_url', image_url: { url: match[1] } });
      last = match.index + match[0].length;
    }
    if (parts.length === 0) return message;
    addText(message.content.slice(last));
    return { ...message, content: parts };
  });
}

/** A message as a provider sees it: the interface-only fields left out. */
export interface WireMessage {
  role: AiMessage['role'];
  content: AiMessage['content'];
  name?: string;
  tool_call_id?: string;
  tool_calls?: AiToolCall[];
}

export function toWireMessages(messages: readonly AiMessage[]): WireMessage[] {
  return messages.map((m) => {
    const wire: WireMessage = { role: m.role, content: m.content };
    if (m.name !== undefined) wire.name = m.name;
    if (m.tool_call_id !== undefined) wire.tool_call_id = m.tool_call_id;
    if (m.tool_calls) wire.tool_calls = m.tool_calls;
    return wire;
  });
}

/** The messages with tool calls of only the fields every provider knows. */
export function withPlainToolCalls(messages: readonly WireMessage[]): WireMessage[] {
  return messages.map((m) =>
    m.tool_calls
      ? {
          ...m,
          tool_calls: m.tool_calls.map(({ id, type, function: fn }) => ({
            id,
            type,
            function: { name: fn.name, arguments: fn.arguments },
          })),
        }
      : m,
  );
}

/** Parses a tool call's JSON arguments into an object; anything else gives {}. */
export function argumentsObject(text: string | undefined): Record<string, unknown> {
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    return isPlainObject(value) ? value : {};
  } catch {
    return {};
  }
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** A tool call's arguments as JSON text, whatever form the provider gave them. */
export function argumentsText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '{}';
  return JSON.stringify(value);
}

/** The text of a message's content; image parts count as nothing. */
export function contentText(content: AiMessage['content']): string {
  if (typeof content === 'string') return content;
  return content
    .filter((part): part is Extract<AiContentPart, { type: 'text' }> => part.type === 'text')
    .map((part) => part.text)
    .join('\n');
}

/** "call_" and 16 hexadecimal digits. */
export function shortCallId(): string {
  return `call_${crypto.randomUUID().replace(/-/g, '').slice(0, 16)}`;
}

// "<function-" + a name + a JSON object + an optional ">". The object runs to
// the first closing brace, so a nested object is cut there and repaired below.
const TEXT_TOOL_CALL = /<function-(\w+)(\{[\s\S]*?\})>?/g;

/**
 * Finds the tool calls a model wrote as text. Each one that parses is taken
 * out of the text; one that cannot be parsed stays where it was.
 */
export function extractTextToolCalls(text: string): { text: string; toolCalls: AiToolCall[] } {
  if (!text.includes('<function-')) return { text, toolCalls: [] };
  const toolCalls: AiToolCall[] = [];
  const rest = text.replace(TEXT_TOOL_CALL, (whole, name: string, object: string) => {
    const args = parseCutObject(object);
    if (args === undefined) {
      console.warn(`[AiService] Could not parse the text-form call of ${name}`);
      return whole;
    }
    const call: AiToolCall = { id: shortCallId(), type: 'function', function: { name, arguments: JSON.stringify(args) } };
    toolCalls.push(call);
    return '';
  });
  return toolCalls.length > 0 ? { text: rest.trim(), toolCalls } : { text, toolCalls };
}

function parseCutObject(object: string): unknown {
  try {
    return JSON.parse(object);
  } catch {
    const missing = count(object, '{') - count(object, '}');
    if (missing <= 0) return undefined;
    try {
      return JSON.parse(object + '}'.repeat(missing));
    } catch {
      return undefined;
    }
  }
}

function count(text: string, char: string): number {
  let n = 0;
  for (const c of text) if (c === char) n++;
  return n;
}

/**
 * True for a call of the tool loop after tools ran: the conversation after
 * the last user message holds tool calls or tool results.
 */
export function isToolFollowUp(messages: readonly AiMessage[]): boolean {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role === 'user') return false;
    if (m.role === 'tool' || (m.tool_calls?.length ?? 0) > 0) return true;
  }
  return false;
}
