// Turns a raw model answer into what the spotlight shows: the follow-up
// suggestions the system prompt asks for are taken out of the text and
// returned apart, reasoning blocks are removed, and images and suspicious
// links are defused. Called on every streamed piece, so a half-written
// suggestions block stays visible until its closing tag arrives.

import { redactSuspiciousUrls, stripMarkdownImages } from '$lib/utils/promptSanitizer';

export interface CleanedResponse {
  content: string;
  suggestions: string[];
}

const SUGGESTIONS_BLOCK = /<suggestions>([\s\S]*?)<\/suggestions>/g;
const THINK_BLOCK = /<think>[\s\S]*?<\/think>/g;
const LIST_MARK = /^[-*•]\s*/;
const MAX_LINE_SUGGESTIONS = 4;

export function cleanAIResponse(text: string): CleanedResponse {
  let content = text;
  let suggestions: string[] = [];

  const first = /<suggestions>([\s\S]*?)<\/suggestions>/.exec(content);
  if (first) {
    content = content.replace(SUGGESTIONS_BLOCK, '').trim();
    suggestions = parseSuggestions(first[1].trim());
  }

  content = content.replace(THINK_BLOCK, '').trim();
  content = redactSuspiciousUrls(stripMarkdownImages(content));
  return { content, suggestions };
}

function parseSuggestions(body: string): string[] {
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    // Not JSON: one suggestion per line, list marks taken off.
    return body
      .split('\n')
      .map((line) => line.replace(LIST_MARK, '').trim())
      .filter((line) => line.length >= 1 && line.length <= 99)
      .slice(0, MAX_LINE_SUGGESTIONS);
  }
  const list = (value as { suggestions?: unknown } | null)?.suggestions;
  if (!Array.isArray(list)) return [];
  return list.filter((entry): entry is string => typeof entry === 'string' && entry !== '');
}
