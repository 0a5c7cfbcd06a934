// The rules of the spotlight's input box that do not need a screen: what the
// suggestion list offers, the leading tag, and what Backspace takes with it.
import type { Plugin, Subagent } from '$lib/stores/settingsRecords';

export interface Suggestion {
  name: string;
  description?: string;
  /** The plugin a command belongs to. */
  source?: string;
}

export type SuggestionType = 'command' | 'subagent';

/** A subagent's name as typed after "@": lower-cased, white space as "_". */
export function mentionName(name: string): string {
  return name.toLowerCase().replace(/\s+/g, '_');
}

/** True while the value is a bare tag: "@" or "/" and no blank yet. */
export function isBareTag(value: string): boolean {
  return /^[@/]\S*$/.test(value);
}

export function suggestionsFor(
  value: string,
  plugins: readonly Plugin[],
  subagents: readonly Subagent[],
): { type: SuggestionType; items: Suggestion[] } | null {
  if (value.startsWith('/')) {
    const query = value.slice(1).split(/\s/, 1)[0].toLowerCase();
    const items = plugins
      .filter((plugin) => plugin.enabled)
      .flatMap((plugin) =>
        plugin.commands
          .filter((command) => command.name.toLowerCase().includes(query))
          .map((command) => ({ name: command.name, description: command.description, source: plugin.manifest.name })),
      );
    return { type: 'command', items };
  }
  if (value.startsWith('@')) {
    const query = value.slice(1).split(/\s/, 1)[0].toLowerCase();
    const items = subagents
      .filter((agent) => agent.enabled && agent.name.toLowerCase().includes(query))
      .map((agent) => ({ name: agent.name, description: agent.description }));
    return { type: 'subagent', items };
  }
  return null;
}

/** The value that taking a suggestion leaves in the box. */
export function takeSuggestion(type: SuggestionType, item: Suggestion): string {
  return type === 'command' ? `/${item.name} ` : `@${mentionName(item.name)} `;
}

const LEADING_TAG = /^[@/][\w-]+/;

/** The leading "@" or "/" tag, when the value has one. */
export function leadingTag(value: string): { text: string; kind: 'mention' | 'command' } | null {
  const found = LEADING_TAG.exec(value);
  if (!found) return null;
  return { text: found[0], kind: found[0].startsWith('@') ? 'mention' : 'command' };
}

/**
 * Backspace with the caret inside the leading tag, or right after it and one
 * blank, removes the tag (and that blank) at once. Gives the new value, or
 * null when Backspace should do what it always does.
 */
export function backspaceTag(value: string, selectionStart: number, selectionEnd: number): string | null {
  if (selectionStart !== selectionEnd) return null;
  const tag = leadingTag(value);
  if (!tag) return null;
  const end = tag.text.length;
  const withBlank = value[end] === ' ' ? end + 1 : end;
  if (selectionStart < 1 || selectionStart > withBlank) return null;
  return value.slice(withBlank);
}

/** The enabled subagent the value's leading "@word " names, if any. */
export function activeSubagent(value: string, subagents: readonly Subagent[]): Subagent | null {
  const found = /^@(\S+)(?:\s|$)/.exec(value);
  if (!found) return null;
  const word = found[1].toLowerCase();
  return subagents.find((agent) => agent.enabled && mentionName(agent.name) === word) ?? null;
}
