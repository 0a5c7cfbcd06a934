// The window's short-lived answer cache: a repeated question, a double press
// of Enter or a retry within a minute is answered at once, without a provider
// call. One map per window (module state), shared by every chat client of the
// window.
//
// The key is the provider, the model, the last user message (case and spacing
// ignored) and the names of the tools offered. Nothing else of the
// conversation counts, which is why the chat client never asks the cache for
// a tool-loop follow-up: its last user message is the one that started the
// loop, and the stored text would skip the tools.

import type { AiFunctionTool, AiMessage } from './types';

export const MAX_ENTRIES = 50;
export const TTL_MS = 60_000;

/** Which provider and model would answer; part of the key. */
export interface CacheRoute {
  provider: string;
  model: string;
}

interface Entry {
  text: string;
  storedAt: number;
}

// A Map keeps the order in which keys were first inserted, which is the
// eviction order.
const entries = new Map<string, Entry>();

export function makeKey(
  messages: readonly AiMessage[],
  tools: readonly AiFunctionTool[],
  route: CacheRoute,
): string {
  let question = '';
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i].role === 'user') {
      question = contentText(messages[i].content);
      break;
    }
  }
  question = question.toLowerCase().replace(/\s+/g, ' ').trim();
  const names = tools.map((tool) => tool.function?.name ?? '').sort();
  return `${route.provider}|${route.model}|${question}|${names.join(',')}`;
}

export function getCachedResponse(
  messages: readonly AiMessage[],
  tools: readonly AiFunctionTool[],
  route: CacheRoute,
): string | undefined {
  const key = makeKey(messages, tools, route);
  const entry = entries.get(key);
  if (!entry) return undefined;
  if (Date.now() - entry.storedAt > TTL_MS) {
    entries.delete(key);
    return undefined;
  }
  return entry.text;
}

export function setCachedResponse(
  messages: readonly AiMessage[],
  tools: readonly AiFunctionTool[],
  route: CacheRoute,
  text: string,
): void {
  // The oldest key goes even when the key being stored is already present.
  if (entries.size >= MAX_ENTRIES) {
    const oldest = entries.keys().next().value;
    if (oldest !== undefined) entries.delete(oldest);
  }
  entries.set(makeKey(messages, tools, route), { text, storedAt: Date.now() });
}

/** Empties the cache; for tests. */
export function clearAnswerCache(): void {
  entries.clear();
}

function contentText(content: AiMessage['content']): string {
  if (typeof content === 'string') return content;
  return content.map((part) => (part.type === 'text' ? part.text : '')).join(' ');
}
