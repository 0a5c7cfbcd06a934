// The texts of meeting mode: the prompts of the chunk analysis and of the
// closing summary, the readers of the model's answers, and the chat messages
// built from them. The model is asked for pure JSON; its answer is read from
// the first balanced brace block, with Portuguese and English keys accepted
// side by side, and an answer that is no usable JSON falls back instead of
// failing.

import { encode } from '@toon-format/toon';
import { t } from '$lib/i18n';
import type { AiMessage } from '$lib/services/ai/types';
import { cutAtCodePoint } from './text';
import { meetingIcon, type MeetingIconName } from './meetingIcons';

export const MAX_CONTEXT_SEGMENTS = 5;
export const MAX_END_MEMORIES = 10;
const FALLBACK_TITLE_WORDS = 8;
const FALLBACK_DESCRIPTION_LIMIT = 500;
const END_FALLBACK_LIMIT = 1000;
const LOGGED_ANSWER_LIMIT = 200;

export type InsightType = 'insight' | 'action' | 'product';
export type MemoryKind = 'fact' | 'preference' | 'knowledge';

export interface MeetingInsight {
  id: string;
  type: InsightType;
  title: string;
  description?: string;
}

/** One change of speaker reported by the analysis, with the chunk that opened it. */
export interface TranscriptSegment {
  speaker: string;
  text: string;
  /** Milliseconds since the epoch when it was recorded. */
  timestamp: number;
}

export interface ChunkResult {
  speaker: string;
  insights: MeetingInsight[];
}

export interface ActionItem {
  action: string;
  responsible: string;
  deadline: string;
}

export interface EndMemory {
  type: MemoryKind;
  content: string;
}

export interface EndResult {
  summary: string;
  memories?: EndMemory[];
  decisions?: string[];
  action_items?: ActionItem[];
  next_steps?: string[];
  risks?: string[];
  insights?: MeetingInsight[];
}

type JsonObject = Record<string, unknown>;

export function getMeetingSystemPrompt(): string {
  return t('spotlight.meeting.chunkSystemPrompt');
}

export function getMeetingEndSystemPrompt(): string {
  return t('spotlight.meeting.endSystemPrompt');
}

/**
 * The recent conversation in TOON: the last speaker segments, or without
 * them the last transcription entries under the unknown speaker.
 */
export function buildMeetingContext(
  transcription: readonly string[],
  segments: readonly TranscriptSegment[],
): string {
  const rows =
    segments.length > 0
      ? segments.slice(-MAX_CONTEXT_SEGMENTS).map(({ speaker, text }) => ({ speaker, text }))
      : transcription
          .slice(-MAX_CONTEXT_SEGMENTS)
          .map((text) => ({ speaker: t('spotlight.meeting.unknownSpeaker'), text }));
  // The notation's own header for a list without rows; the encoder writes a
  // bare "[]" for it.
  if (rows.length === 0) return '[0]:';
  return encode(rows);
}

// Markers are filled by function so that "$&" and its kin in a transcript
// stay text.
function fill(template: string, marker: string, value: string): string {
  return template.replace(marker, () => value);
}

export function buildChunkPrompt(text: string, context: string): string {
  return fill(fill(t('spotlight.meeting.chunkPromptTemplate'), '{text}', text), '{context}', context);
}

/**
 * The transcript the closing summary reads. Without speaker segments: the
 * transcription entries, one per line. With them: one line per segment, the
 * speaker and the quoted text; with `segmentStarts` (the transcription entry
 * each segment's chunk began with) that text is every entry of the speaker's
 * run, so nothing said after a run's first chunk is lost, and what came
 * before the first segment leads as plain lines.
 */
export function buildMeetingTranscript(
  transcription: readonly string[],
  segments: readonly TranscriptSegment[],
  segmentStarts?: readonly number[],
): string {
  if (segments.length === 0) return transcription.join('\n');
  const line = (speaker: string, text: string) => `${speaker}: "${text}"`;
  if (segmentStarts?.length !== segments.length) {
    return segments.map((segment) => line(segment.speaker, segment.text)).join('\n');
  }
  const lines = transcription.slice(0, segmentStarts[0]);
  segments.forEach((segment, i) => {
    const from = segmentStarts[i];
    const to = segmentStarts[i + 1] ?? transcription.length;
    // Most segments hold one entry, taken as it is.
    const text = to - from === 1 ? transcription[from] : to > from ? transcription.slice(from, to).join(' ') : segment.text;
    lines.push(line(segment.speaker, text));
  });
  return lines.join('\n');
}

export function buildEndPrompt(transcript: string): string {
  return fill(t('spotlight.meeting.endPromptTemplate'), '{transcript}', transcript);
}

// Searches that jump over the text between the characters that matter:
// braces before the block, braces and quotes inside it, and the quote or
// backslash that may end a string.
const BRACES = /[{}]/g;
const STRUCTURE = /[{}"]/g;
const STRING_STOP = /["\\]/g;
const OPEN_BRACE = 0x7b;
const QUOTE = 0x22;
const BACKSLASH = 0x5c;

/**
 * The first balanced brace block of a text, or null when none closes. Braces
 * inside JSON strings of the block do not count. A "}" before the first "{"
 * leaves the count below zero, so the object after it never closes a block.
 */
export function extractFirstJson(text: string): string | null {
  let depth = 0;
  let start = -1;
  BRACES.lastIndex = 0;
  for (let found = BRACES.exec(text); found; found = BRACES.exec(text)) {
    if (text.charCodeAt(found.index) !== OPEN_BRACE) {
      depth--;
    } else if (depth++ === 0) {
      start = found.index;
      break;
    }
  }
  if (start < 0) return null;

  let from = start + 1;
  for (;;) {
    STRUCTURE.lastIndex = from;
    const found = STRUCTURE.exec(text);
    if (!found) return null;
    const c = text.charCodeAt(found.index);
    from = found.index + 1;
    if (c === QUOTE) {
      const end = stringEnd(text, from);
      if (end < 0) return null;
      from = end + 1;
    } else if (c === OPEN_BRACE) {
      depth++;
    } else if (--depth === 0) {
      return text.slice(start, found.index + 1);
    }
  }
}

// The index of the quote that closes a string whose text begins at `from`, or -1.
function stringEnd(text: string, from: number): number {
  for (let at = from; ; ) {
    STRING_STOP.lastIndex = at;
    const found = STRING_STOP.exec(text);
    if (!found) return -1;
    if (text.charCodeAt(found.index) === QUOTE) return found.index;
    at = found.index + 2;
  }
}

// The value of the first key present (a JSON null is present), else undefined.
function pick(object: JsonObject, keys: readonly string[]): unknown {
  for (const key of keys) if (Object.hasOwn(object, key)) return object[key];
  return undefined;
}

function asText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return '';
}

function textList(value: unknown): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value.map(asText).filter((item) => item !== '');
}

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function parseObject(block: string): JsonObject | null {
  try {
    const parsed: unknown = JSON.parse(block);
    return isObject(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

interface FirstBlock {
  block: string;
  /** Null when the block is no JSON object. */
  object: JsonObject | null;
}

/**
 * The first brace block of an answer with its parsed object, or null when
 * none closes. Most answers are one object between prose without braces:
 * when the text from the first "{" to the last "}" parses, that is the first
 * block (a JSON object ends at its own closing brace), found without a scan.
 */
function firstBlock(text: string): FirstBlock | null {
  const first = text.indexOf('{');
  if (first < 0) return null;
  if (text.indexOf('}') > first) {
    const whole = text.slice(first, text.lastIndexOf('}') + 1);
    const object = parseObject(whole);
    if (object) return { block: whole, object };
  }
  const block = extractFirstJson(text);
  return block === null ? null : { block, object: parseObject(block) };
}

function insightType(value: unknown): InsightType {
  if (value === 'produto' || value === 'product') return 'product';
  if (value === 'acao' || value === 'action') return 'action';
  return 'insight';
}

function memoryKind(value: unknown): MemoryKind {
  if (value === 'preferencia' || value === 'preference') return 'preference';
  if (value === 'conhecimento' || value === 'knowledge') return 'knowledge';
  return 'fact';
}

const TYPE_KEYS = ['tipo', 'type'];
const TITLE_KEYS = ['titulo', 'title'];
const DESCRIPTION_KEYS = ['descricao', 'description'];

function readInsights(list: unknown[]): MeetingInsight[] {
  return list.map((entry) => {
    const item = isObject(entry) ? entry : {};
    const insight: MeetingInsight = {
      id: crypto.randomUUID(),
      type: insightType(pick(item, TYPE_KEYS)),
      title: asText(pick(item, TITLE_KEYS)),
    };
    const description = asText(pick(item, DESCRIPTION_KEYS));
    if (description) insight.description = description;
    return insight;
  });
}

/** The insight made from a chunk's own text when its answer cannot be used. */
export function fallbackChunkResult(text: string): ChunkResult {
  const speaker = t('spotlight.meeting.unknownSpeaker');
  if (text.trim() === '') return { speaker, insights: [] };
  const words = text.split(/\s+/).filter((word) => word !== '');
  const title =
    words.slice(0, FALLBACK_TITLE_WORDS).join(' ') + (words.length > FALLBACK_TITLE_WORDS ? '...' : '');
  return {
    speaker,
    insights: [
      {
        id: crypto.randomUUID(),
        type: 'insight',
        title: title || t('spotlight.meeting.newSegment'),
        description: cutAtCodePoint(text, FALLBACK_DESCRIPTION_LIMIT),
      },
    ],
  };
}

/** The analysis of one chunk; `rawText` (the chunk) feeds the fallback. */
export function parseChunkResponse(response: string, rawText?: string): ChunkResult {
  const fallbackText = rawText || response;
  const found = firstBlock(response);
  if (found === null) {
    console.warn('[Meeting] No JSON found in chunk response, raw:', cutAtCodePoint(response, LOGGED_ANSWER_LIMIT));
    return fallbackChunkResult(fallbackText);
  }
  const { block, object: parsed } = found;
  const listed = parsed ? pick(parsed, ['insights']) : undefined;
  const insights = listed === undefined ? [] : listed;
  const suggestions = parsed ? pick(parsed, ['sugestoes_acao', 'action_suggestions']) : undefined;
  const suggestionsUsable = suggestions === undefined || Array.isArray(suggestions) || typeof suggestions === 'string';
  if (!parsed || !Array.isArray(insights) || !suggestionsUsable) {
    console.warn('[Meeting] Failed to parse chunk response:', cutAtCodePoint(block, LOGGED_ANSWER_LIMIT));
    return fallbackChunkResult(fallbackText);
  }
  const speaker = pick(parsed, ['orador', 'speaker']);
  return {
    speaker: speaker === undefined ? t('spotlight.meeting.unknownSpeaker') : asText(speaker),
    insights: readInsights(insights),
  };
}

function readActionItem(entry: unknown): ActionItem {
  const item = isObject(entry) ? entry : {};
  return {
    action: asText(pick(item, ['action', 'acao'])),
    responsible: asText(pick(item, ['responsible', 'responsavel'])),
    deadline: asText(pick(item, ['deadline', 'prazo'])),
  };
}

/** The closing summary; an answer without a usable block becomes its summary text. */
export function parseEndResponse(response: string): EndResult {
  const parsed = firstBlock(response)?.object ?? null;
  const memories = parsed ? pick(parsed, ['memorias', 'memories']) : undefined;
  const insights = parsed ? pick(parsed, ['insights']) : undefined;
  if (!parsed || (memories !== undefined && !Array.isArray(memories)) || (insights !== undefined && !Array.isArray(insights))) {
    return { summary: cutAtCodePoint(response, END_FALLBACK_LIMIT) };
  }
  const result: EndResult = { summary: asText(pick(parsed, ['resumo', 'summary'])) };
  if (Array.isArray(memories)) {
    result.memories = memories.slice(0, MAX_END_MEMORIES).map((entry) => {
      const item = isObject(entry) ? entry : {};
      return { type: memoryKind(pick(item, TYPE_KEYS)), content: asText(pick(item, ['conteudo', 'content'])) };
    });
  }
  const decisions = textList(pick(parsed, ['decisions', 'decisoes']));
  if (decisions) result.decisions = decisions;
  const actionItems = pick(parsed, ['action_items']);
  if (Array.isArray(actionItems)) result.action_items = actionItems.map(readActionItem);
  const nextSteps = textList(pick(parsed, ['next_steps', 'proximos_passos']));
  if (nextSteps) result.next_steps = nextSteps;
  const risks = textList(pick(parsed, ['risks', 'riscos']));
  if (risks) result.risks = risks;
  if (Array.isArray(insights)) result.insights = readInsights(insights);
  return result;
}

function insightIcon(type: InsightType): string {
  const name: MeetingIconName = type === 'action' ? 'pin' : type === 'product' ? 'package' : 'bulb';
  return meetingIcon(name);
}

// The title on one line and the description on the next: a Markdown hard
// break (a backslash before the line break), since a bare line break joins
// the two into one line, in a paragraph and in a list item alike.
function insightText(insight: MeetingInsight): string {
  const head = `${insightIcon(insight.type)} **${insight.title}**`;
  return insight.description ? `${head}\\\n${insight.description}` : head;
}

/** The Markdown of the closing summary. Its headings are Portuguese in both languages. */
export function buildStructuredSummaryMessage(result: EndResult): string {
  const parts = [`## ${meetingIcon('fileText')} ${t('spotlight.meeting.modeLabel')} — Resumo`];
  if (result.summary) parts.push(`\n${result.summary}`);
  const section = (icon: MeetingIconName, heading: string, lines: string[] | undefined) => {
    if (!lines?.length) return;
    parts.push(`\n### ${meetingIcon(icon)} ${heading}`, ...lines.map((line) => `- ${line}`));
  };
  section('checkCircle', 'Decisões', result.decisions);
  section(
    'pin',
    'Itens de Ação',
    result.action_items?.map(
      ({ action, responsible, deadline }) =>
        action + (responsible ? ` — *Responsável:* ${responsible}` : '') + (deadline ? ` — *Prazo:* ${deadline}` : ''),
    ),
  );
  section('arrowRight', 'Próximos Passos', result.next_steps);
  section('alertTriangle', 'Riscos e Pontos de Atenção', result.risks);
  section('bulb', 'Insights', result.insights?.map(insightText));
  return parts.join('\n');
}

export function buildInsightMessage(insight: MeetingInsight): AiMessage {
  return { id: crypto.randomUUID(), role: 'assistant', content: insightText(insight) };
}
