// What the importer makes of a plugin's files: the manifest, the tool-server
// file, skill, command, agent and hook files, and which listed path is which.
// Pure functions over texts and parsed JSON; every fetched text has been
// capped before it gets here and is sanitised here before it is kept.

import type {
  PluginAuthor,
  PluginHook,
  PluginManifest,
  PluginMcpConfig,
  HookTrigger,
} from '$lib/stores/settingsRecords';
import { parse as parseYaml } from 'yaml';
import { sanitizeExternalContent } from '$lib/utils/promptSanitizer';
import { cutAtCodePoint } from '$lib/utils/text';

/** Limit given to the sanitiser for a skill, command, agent or hook text. */
export const TEXT_CAP = 50_000;
/** Length of a description drawn from a skill or command text. */
export const DESCRIPTION_CUT = 150;
export const TRUNCATION_MARKER = '\n\n[Content truncated for security]';

const NAME_MAX = 100;
/** Longest manifest, skill or hook description kept. */
export const DESCRIPTION_MAX = 500;
const URL_MAX = 2000;
const COMMAND_MAX = 200;
const ARGS_MAX = 500;

type JsonObject = Record<string, unknown>;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

// ---- Manifest ---------------------------------------------------------------

/** The id of a manifest without one: its name lower-cased, each other character as "_". */
export function manifestIdFromName(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9_-]/g, '_');
}

export function parseAuthor(value: unknown): string | PluginAuthor | undefined {
  if (typeof value === 'string') return cutAtCodePoint(value, 100);
  if (isObject(value) && nonEmptyText(value.name)) {
    const author: PluginAuthor = { name: cutAtCodePoint(value.name, 100) };
    if (typeof value.email === 'string') author.email = cutAtCodePoint(value.email, 200);
    return author;
  }
  return undefined;
}

export function parseKeywords(value: unknown): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const keywords = value.filter((k): k is string => typeof k === 'string').map((k) => cutAtCodePoint(k, 50));
  return keywords.length > 0 ? keywords : undefined;
}

/** A text cut on a character boundary to at most `limit` characters, "…" ending a cut one. */
export function cutWithEllipsis(text: string, limit: number): string {
  return text.length <= limit ? text : `${cutAtCodePoint(text, limit - 1)}…`;
}

/** What a parsed plugin.json gave: its manifest, or what is wrong with it. */
export type ManifestCheck = { manifest: PluginManifest } | { problem: string };

// The problem of a required text field, or null when it is usable.
function requiredTextProblem(value: JsonObject, field: string): string | null {
  if (!(field in value) || value[field] === undefined || value[field] === null) return `"${field}" is missing`;
  if (typeof value[field] !== 'string') return `"${field}" is not text`;
  if (value[field] === '') return `"${field}" is empty`;
  return null;
}

/**
 * The manifest of a parsed plugin.json, or the first thing that makes it
 * unusable: no object, or a missing, empty or overlong name, version or
 * description field. A description over 500 characters is cut, not refused.
 */
export function checkManifest(value: unknown): ManifestCheck {
  if (!isObject(value)) return { problem: 'not a JSON object' };
  for (const field of ['name', 'version', 'description']) {
    const problem = requiredTextProblem(value, field);
    if (problem) return { problem };
  }
  const name = value.name as string;
  if (name.length > NAME_MAX) return { problem: `"name" is longer than ${NAME_MAX} characters` };
  const manifest: PluginManifest = {
    id: nonEmptyText(value.id) ? value.id : manifestIdFromName(name),
    name,
    version: value.version as string,
    description: cutWithEllipsis(value.description as string, DESCRIPTION_MAX),
  };
  const author = parseAuthor(value.author);
  if (author !== undefined) manifest.author = author;
  if (typeof value.repository === 'string') manifest.repository = cutAtCodePoint(value.repository, 500);
  const keywords = parseKeywords(value.keywords);
  if (keywords) manifest.keywords = keywords;
  if (typeof value.category === 'string') manifest.category = cutAtCodePoint(value.category, 100);
  return { manifest };
}

/** The manifest of a parsed plugin.json, or null when it is no usable manifest. */
export function validateManifest(value: unknown): PluginManifest | null {
  const checked = checkManifest(value);
  return 'manifest' in checked ? checked.manifest : null;
}

/** The normalised form of an absolute http or https address, or null. */
export function validateUrl(text: string): string | null {
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

// ---- Tool servers -----------------------------------------------------------

/**
 * One argument as the tool-server client's tokenizer reads it back: bare
 * when it holds no white space and no quote, else between the quote it does
 * not hold. Null when it holds both quotes and so cannot be written.
 */
export function quoteArgument(arg: string): string | null {
  if (arg !== '' && !/[\s"']/.test(arg)) return arg;
  if (!arg.includes('"')) return `"${arg}"`;
  if (!arg.includes("'")) return `'${arg}'`;
  return null;
}

// The command line of an entry with a command: the program, one blank and
// the arguments joined by blanks, each quoted as needed. Arguments that would
// pass the length limit are left out whole, never cut in the middle.
function commandLine(name: string, command: string, args: unknown): string | null {
  const program = quoteArgument(cutAtCodePoint(command, COMMAND_MAX));
  if (program === null) return null;
  const quoted: string[] = [];
  if (Array.isArray(args)) {
    for (const arg of args) {
      const text = typeof arg === 'string' || typeof arg === 'number' || typeof arg === 'boolean' ? String(arg) : null;
      const written = text === null ? null : quoteArgument(text);
      if (written === null) return null;
      quoted.push(written);
    }
  }
  let joined = '';
  for (const [index, arg] of quoted.entries()) {
    const next = joined ? `${joined} ${arg}` : arg;
    if (next.length > ARGS_MAX) {
      console.warn(`[PluginService] Tool server ${name}: ${quoted.length - index} arguments past ${ARGS_MAX} characters are left out`);
      break;
    }
    joined = next;
  }
  return `${program} ${joined}`;
}

/**
 * The tool-server entries of a parsed .mcp.json, in the file's order. Throws
 * when `mcpServers` holds an entry that is no object; the caller then keeps
 * none.
 */
export function parseMcpServers(value: unknown): PluginMcpConfig[] {
  if (!isObject(value) || !isObject(value.mcpServers)) return [];
  const configs: PluginMcpConfig[] = [];
  for (const [key, entry] of Object.entries(value.mcpServers)) {
    if (!isObject(entry)) throw new Error(`the entry ${key} is no object`);
    const declared = entry.type;
    if (declared !== undefined && declared !== 'sse' && declared !== 'stdio') continue;
    const name = cutAtCodePoint(key, NAME_MAX);
    let type: PluginMcpConfig['type'] = declared === 'stdio' ? 'stdio' : 'sse';
    let url = '';
    if (typeof entry.url === 'string' && entry.url.length < URL_MAX) {
      url = validateUrl(entry.url) ?? '';
    } else if (nonEmptyText(entry.command)) {
      // A command runs as a local process: without a type that is stdio.
      if (declared === undefined) type = 'stdio';
      const line = commandLine(name, entry.command, entry.args);
      if (line === null) {
        console.warn(`[PluginService] Tool server ${name} is left out: an argument holds both kinds of quote or is no text`);
        continue;
      }
      url = line;
    }
    if (name !== '' && (url !== '' || type === 'stdio')) configs.push({ name, type, url });
  }
  return configs;
}

// ---- Skills, commands and agents ------------------------------------------

/** The listed file a relative path names, if any; a path is at most one kind. */
export type PluginFileKind = 'skill' | 'command' | 'agent' | 'hook';

export function classifyPluginPath(relativePath: string): PluginFileKind | null {
  const segments = relativePath.split('/');
  if (segments.length === 3 && segments[0] === 'skills' && segments[2] === 'SKILL.md') return 'skill';
  if (segments.length === 2 && segments[0] === 'commands' && segments[1].endsWith('.md')) return 'command';
  if (segments.length === 2 && segments[0] === 'agents' && segments[1].endsWith('.md')) return 'agent';
  if (segments.length >= 2 && segments[0] === 'hooks' && segments.at(-1)!.endsWith('.json')) return 'hook';
  return null;
}

/** A skill's id from its directory: lower-cased, blanks as "_", nothing but a-z, 0-9, "_" and "-". */
export function skillIdFromDirectory(directory: string): string {
  return directory.toLowerCase().replace(/\s+/g, '_').replace(/[^a-z0-9_-]/g, '');
}

/** A skill's display name from its directory: "-" as blanks, upper-cased. */
export function skillNameFromDirectory(directory: string): string {
  return directory.replace(/-/g, ' ').toUpperCase();
}

/** The id a merged skill gets from its display name (so "DATA TOOLS" gives "data_tools"). */
export function skillIdFromName(name: string): string {
  return skillIdFromDirectory(name);
}

/**
 * Without its heading lines: each line that begins with "#" and ends with a
 * line feed (no carriage return before it) goes, with the line feed; then
 * the text is trimmed.
 */
export function cleanText(text: string): string {
  // A scan from heading to heading: far quicker on long texts than a
  // pattern that looks behind at every character.
  const kept: string[] = [];
  let from = 0;
  let carriageReturn = text.indexOf('\r');
  for (let at = headingAt(text, 0); at >= 0; ) {
    const end = text.indexOf('\n', at);
    if (end < 0) break;
    if (carriageReturn >= 0 && carriageReturn < at) carriageReturn = text.indexOf('\r', at);
    if (carriageReturn < 0 || carriageReturn > end) {
      kept.push(text.slice(from, at));
      from = end + 1;
    }
    at = headingAt(text, end + 1);
  }
  if (from === 0) return text.trim();
  kept.push(text.slice(from));
  return kept.join('').trim();
}

// The start of the first line at or after the line start `from` that
// begins with "#", or -1.
function headingAt(text: string, from: number): number {
  if (text.charCodeAt(from) === 0x23) return from;
  const at = text.indexOf('\n#', from);
  return at < 0 ? -1 : at + 1;
}

/** A description drawn from a cleaned text: up to 150 characters, "..." after a longer one. */
export function describeText(cleaned: string): string {
  return cleaned.length <= DESCRIPTION_CUT ? cleaned : `${cutAtCodePoint(cleaned, DESCRIPTION_CUT)}...`;
}

/**
 * The YAML front matter that opens a file: a line "---", the block, and a
 * line "---" (or "..."), each line ending in a line feed or a carriage
 * return and line feed. `none` when the file does not open with one;
 * `broken` when it opens one that does not close or is no YAML mapping.
 */
export type FrontMatter =
  | { kind: 'none' }
  | { kind: 'broken'; reason: string }
  | { kind: 'read'; data: JsonObject; body: string };

const FRONT_MATTER_OPEN = /^---[ \t]*\r?\n/;
const FRONT_MATTER_CLOSE = /^(?:---|\.\.\.)[ \t]*\r?$/m;

export function readFrontMatter(text: string): FrontMatter {
  const open = FRONT_MATTER_OPEN.exec(text);
  if (!open) return { kind: 'none' };
  const rest = text.slice(open[0].length);
  const close = FRONT_MATTER_CLOSE.exec(rest);
  if (!close) return { kind: 'broken', reason: 'the front matter has no closing "---" line' };
  const block = rest.slice(0, close.index);
  const afterClose = close.index + close[0].length;
  const body = rest.slice(rest[afterClose] === '\n' ? afterClose + 1 : afterClose);
  let data: unknown;
  try {
    // The parser's own bounds hold: a block that expands aliases past its
    // limit fails like any other broken YAML.
    data = parseYaml(block);
  } catch (error) {
    return { kind: 'broken', reason: firstLine(error instanceof Error ? error.message : String(error)) };
  }
  if (data === null || data === undefined) return { kind: 'read', data: {}, body };
  if (!isObject(data)) return { kind: 'broken', reason: 'the front matter is no mapping of keys to values' };
  return { kind: 'read', data, body };
}

function firstLine(text: string): string {
  const end = text.indexOf('\n');
  return end < 0 ? text : text.slice(0, end);
}

/** What a skill or command file says of itself: its front matter's description, or why it says nothing. */
export type OwnDescription = { description: string } | { description: null; warning?: string; body?: string };

/**
 * The description a SKILL.md or command file gives in its front matter, on
 * one line (a literal block's lines joined by blanks), sanitised and cut to
 * 500 characters. Without one, `body` is the text after a readable front
 * matter, and `warning` says why a front matter could not be read.
 */
export function ownDescription(raw: string): OwnDescription {
  const front = readFrontMatter(raw);
  if (front.kind === 'none') return { description: null };
  if (front.kind === 'broken') return { description: null, warning: front.reason };
  const value = front.data.description;
  if (typeof value === 'string' && value.trim() !== '') {
    const line = value.trim().replace(/\s*[\r\n]\s*/g, ' ');
    return { description: cutWithEllipsis(sanitizeExternalContent(line, TEXT_CAP), DESCRIPTION_MAX) };
  }
  return { description: null, body: front.body };
}

/** The description of an agent file's front matter, if it has one. */
export function frontMatterDescription(text: string): string | null {
  if (!text.startsWith('---\n')) return null;
  const end = text.indexOf('\n---', 4);
  if (end < 0) return null;
  const block = text.slice(4, end);
  const at = block.indexOf('description:');
  if (at < 0) return null;
  const rest = block.slice(at + 'description:'.length).replace(/^\s+/, '');
  const lineEnd = rest.indexOf('\n');
  return (lineEnd < 0 ? rest : rest.slice(0, lineEnd)).trim();
}

/** A command's or agent's name: the file name without its first ".md". */
export function nameFromFile(file: string): string {
  return file.replace('.md', '');
}

// ---- Hooks ------------------------------------------------------------------

/**
 * The hook entries of a parsed hooks file: the list itself or its `hooks`
 * member; anything else holds none. Entries without a text name under 100
 * characters are skipped; prompts are sanitised like every fetched text.
 */
export function parseHooks(value: unknown): PluginHook[] {
  const list = Array.isArray(value) ? value : isObject(value) && Array.isArray(value.hooks) ? value.hooks : [];
  const hooks: PluginHook[] = [];
  for (const entry of list) {
    if (!isObject(entry) || typeof entry.name !== 'string' || entry.name.length >= NAME_MAX) continue;
    hooks.push({
      name: entry.name,
      description: nonEmptyText(entry.description) ? cutAtCodePoint(entry.description, DESCRIPTION_MAX) : '',
      // A trigger that is no text, or empty, is a manual one.
      trigger: nonEmptyText(entry.trigger) ? entry.trigger : 'manual',
      prompt: nonEmptyText(entry.prompt) ? sanitizeExternalContent(entry.prompt, TEXT_CAP) : '',
    });
  }
  return hooks;
}

/** "cron:<expression>" and "cron" are cron triggers; any other text is manual. */
export function triggerFromText(trigger: string): HookTrigger {
  if (trigger.startsWith('cron:')) {
    const expression = trigger.slice('cron:'.length).trim();
    return expression ? { type: 'cron', cronExpression: expression } : { type: 'cron' };
  }
  return trigger === 'cron' ? { type: 'cron' } : { type: 'manual' };
}
