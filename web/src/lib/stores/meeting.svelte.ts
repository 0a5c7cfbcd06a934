// Meeting mode of the spotlight window: both audio sources are transcribed
// without pause, the finalised text is handed every 15 seconds to the model
// as one chunk, each insight found is appended to the chat, and at the end
// the whole transcript is summarised into one structured message whose
// memories are stored. The store keeps nothing of its own across meetings:
// what lasts goes to the history and the memory store.
//
// The spotlight's meeting button and the "toggle-meeting" event call
// `toggle` with a chat-history updater; the store never reads the chat, it
// only appends to it through that updater.
//
// Each start and end opens a new meeting generation. Work that belongs to an
// earlier one (a start overtaken by an end, a chunk answered after its
// meeting ended) finds its generation gone after its await and undoes or
// drops what it did, so nothing of a meeting outlives its end but its
// summary.

import { t } from '$lib/i18n';
import { meetingGateway } from '$lib/gateways/meeting.gateway';
import { windowLabel as hostWindowLabel } from '$lib/host';
import { AiService } from '$lib/services/ai/ai';
import type { ChatSettings } from '$lib/services/ai/chatSettings';
import { mcpService, type McpService, type McpToolData } from '$lib/services/ai/mcp.service';
import { SubagentRunner, defaultSubagentDeps } from '$lib/services/ai/subagentManager';
import { sttService } from '$lib/services/stt/stt.service.svelte';
import type { AiMessage, AiUsage } from '$lib/services/ai/types';
import {
  buildChunkPrompt,
  buildEndPrompt,
  buildInsightMessage,
  buildMeetingContext,
  buildMeetingTranscript,
  buildStructuredSummaryMessage,
  getMeetingEndSystemPrompt,
  getMeetingSystemPrompt,
  parseChunkResponse,
  parseEndResponse,
  type ChunkResult,
  type TranscriptSegment,
} from '$lib/utils/meetingPipeline';
import { cutAtCodePoint } from '$lib/utils/text';
import { memoryStore, type MemoryStore } from './memory.svelte';
import { settingsStore, type McpServer, type SettingsStore, type Skill, type Subagent } from './settings.svelte';
import { ticketStore, type TicketStore } from './tickets.svelte';

export type { TranscriptSegment } from '$lib/utils/meetingPipeline';

export type MeetingPhase = 'idle' | 'active';

/** Applies an update of the chat's message list to the spotlight's chat. */
export type ChatHistoryUpdater = (update: (previous: AiMessage[]) => AiMessage[]) => void;

/** What a meeting uses of the window's speech service. */
export interface MeetingSpeech {
  readonly isListening: boolean;
  /** The still changing text; read inside an effect, so it must be rune state. */
  readonly partialText: string;
  onFinalized: ((text: string) => void) | null;
  start(systemAudio?: boolean, language?: string, continuous?: boolean): Promise<void>;
  stop(): Promise<void>;
}

/** Runs a task as a subagent and answers its final text. */
export type DelegateToSubagent = (
  subagent: Subagent,
  task: string,
  allMcpTools: McpToolData[],
  mcpServers: McpServer[],
  skills: Skill[],
  baseUrl: string,
  locale?: string,
  systemPromptOverride?: string,
) => Promise<string>;

export interface MeetingStoreDeps {
  speech: MeetingSpeech;
  settings: Pick<
    SettingsStore,
    'meetingAgentId' | 'subagents' | 'mcpServers' | 'skills' | 'configs' | 'locale' | 'save' | 'showToast'
  >;
  tickets: Pick<TicketStore, 'logMessage' | 'currentSession'>;
  memories: Pick<MemoryStore, 'addMemory'>;
  ai: Pick<AiService, 'chat'>;
  tools: Pick<McpService, 'getTools'>;
  delegate: DelegateToSubagent;
  /** The back end's meeting flag. */
  setMeetingActive: (active: boolean) => Promise<void>;
  /** The label of this page's window; meetings run in "search" only. */
  windowLabel?: () => string;
}

/**
 * The chat client and the subagent runner of meeting analysis. Neither uses
 * the window's answer cache: a chunk or a summary that repeats an earlier
 * one within its minute is new speech and gets an answer of its own.
 */
export function meetingAnalysisClients(settings?: ChatSettings): Pick<MeetingStoreDeps, 'ai' | 'delegate'> {
  const uncached = () => new AiService({ settings, useAnswerCache: false });
  const runner = new SubagentRunner({ ...defaultSubagentDeps, createAiService: uncached });
  return { ai: uncached(), delegate: (...args) => runner.delegate(...args) };
}

export const FLUSH_INTERVAL_MS = 15_000;
export const PARTIAL_FLUSH_GAP_MS = 4000;
export const MAX_CHUNK_ATTEMPTS = 3;
export const DEFAULT_RETRY_DELAY_MS = 10_000;
export const MIN_RETRY_DELAY_MS = 1000;
// Lets the last audio the back end had queued arrive before the callback
// goes back to dictation.
const STOP_SETTLE_MS = 200;
const LOGGED_TEXT_LIMIT = 1000;
const MEMORY_SUMMARY_LIMIT = 200;
const MEETING_WINDOW = 'search';

interface Tokens {
  total?: number;
  prompt?: number;
  completion?: number;
}

interface QueuedChunk {
  text: string;
  firstEntry: number;
}

interface Analysis {
  result: ChunkResult;
  tokens: Tokens;
}

/** What the closing summary works on: the meeting as it stood when it ended. */
interface EndedMeeting {
  transcription: string[];
  segments: TranscriptSegment[];
  segmentStarts: number[];
  subagent: Subagent | null;
  tools: McpToolData[];
  servers: McpServer[];
  skills: Skill[];
  baseUrl: string;
  logged: Promise<unknown>;
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

function tokensOf(usage: AiUsage | undefined): Tokens {
  return { total: usage?.totalTokens ?? 0, prompt: usage?.promptTokens ?? 0, completion: usage?.completionTokens ?? 0 };
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function appended(message: AiMessage): (previous: AiMessage[]) => AiMessage[] {
  return (previous) => [...previous, message];
}

export class MeetingStore {
  phase = $state<MeetingPhase>('idle');
  /** From the end of a meeting until its summary is in the chat or has failed. */
  isSummarizing = $state(false);
  /** A chunk is being analysed. */
  processing = $state(false);
  /** The subagent analysing this meeting; null is the main assistant. */
  subagent = $state.raw<Subagent | null>(null);
  /** Every finalised text and every partial text handed to analysis, in arrival order; replaced whole. */
  transcription = $state.raw<readonly string[]>([]);
  /** One entry per change of speaker; replaced whole. */
  speakerSegments = $state.raw<readonly TranscriptSegment[]>([]);
  /** Live mirror of the speech service's unsettled text. */
  partialText = $state('');
  mcpToolsData = $state.raw<McpToolData[]>([]);
  mcpServers = $state.raw<McpServer[]>([]);
  skills = $state.raw<Skill[]>([]);
  baseUrl = $state('');

  readonly #speech: MeetingSpeech;
  readonly #settings: MeetingStoreDeps['settings'];
  readonly #tickets: MeetingStoreDeps['tickets'];
  readonly #memories: MeetingStoreDeps['memories'];
  readonly #ai: MeetingStoreDeps['ai'];
  readonly #tools: MeetingStoreDeps['tools'];
  readonly #delegate: DelegateToSubagent;
  readonly #setMeetingActive: (active: boolean) => Promise<void>;
  readonly #windowLabel: () => string;

  // The dictation handler the meeting's intake replaced; null while the
  // intake is not installed.
  #originalSttOnFinalized: { callback: ((text: string) => void) | null } | null = null;
  #lastSpeaker: string | null = null;
  #chunkQueue: QueuedChunk[] = [];
  #partialTextUnsub: (() => void) | null = null;
  #stopping = false;
  #flushInterval: ReturnType<typeof setInterval> | null = null;
  #buffer = '';
  // The transcription entry the buffered text begins with.
  #bufferFrom = 0;
  #lastPartialFlush = 0;
  // The unsettled text last sent by a partial flush, and its transcription
  // entry, until its passage settles: a longer form of it, unsettled or
  // settled, sends only what it adds and replaces the entry.
  #pendingPartial: { text: string; entry: number } | null = null;
  // Where each speaker segment's chunk begins in the transcription: the
  // summary gives every entry from there to the next segment to its speaker.
  #segmentStarts: number[] = [];
  #meeting = 0;
  #toggles: Promise<void> = Promise.resolve();
  // The chunk logs, one after another, so the history keeps their order.
  #logs: Promise<unknown> = Promise.resolve();
  #summaryRun = 0;

  constructor(deps: MeetingStoreDeps) {
    this.#speech = deps.speech;
    this.#settings = deps.settings;
    this.#tickets = deps.tickets;
    this.#memories = deps.memories;
    this.#ai = deps.ai;
    this.#tools = deps.tools;
    this.#delegate = deps.delegate;
    this.#setMeetingActive = deps.setMeetingActive;
    this.#windowLabel = deps.windowLabel ?? hostWindowLabel;
  }

  /**
   * Starts a meeting with the configured meeting agent, or ends the running
   * one. Calls run one after another: a second toggle during a slow start
   * ends the meeting once it has started.
   */
  toggle(setChatHistory: ChatHistoryUpdater): Promise<void> {
    const run = this.#toggles.then(() => this.#toggleNow(setChatHistory));
    this.#toggles = run.catch(() => {});
    return run;
  }

  async #toggleNow(setChatHistory: ChatHistoryUpdater): Promise<void> {
    if (this.phase === 'active') {
      await this.end(setChatHistory);
      return;
    }
    if (this.#windowLabel() !== MEETING_WINDOW) {
      console.warn('[Meeting] Meeting mode runs in the search window only');
      return;
    }
    const id = this.#settings.meetingAgentId;
    let name: string | null = null;
    if (id) {
      const chosen = this.#settings.subagents.find((subagent) => subagent.id === id);
      if (chosen?.enabled) {
        name = chosen.name;
      } else {
        this.#settings.meetingAgentId = null;
        this.#settings.save().catch((error) => console.warn('[Meeting] Could not clear the meeting agent:', error));
      }
    }
    await this.start(name, setChatHistory);
  }

  /** Starts a meeting analysed by the named enabled subagent, or by the main assistant for null. */
  async start(subagentName: string | null, setChatHistory: ChatHistoryUpdater): Promise<void> {
    const meeting = ++this.#meeting;
    this.phase = 'active';
    this.isSummarizing = false;
    this.#reportActive(true);

    this.transcription = [];
    this.speakerSegments = [];
    this.#segmentStarts = [];
    this.#chunkQueue = [];
    this.#buffer = '';
    this.#pendingPartial = null;
    this.#lastSpeaker = null;
    this.processing = false;
    this.#stopping = false;

    const settings = this.#settings;
    const subagent =
      subagentName === null
        ? null
        : (settings.subagents.find((candidate) => candidate.enabled && candidate.name === subagentName) ?? null);
    const speech = this.#speech;
    try {
      const tools = await this.#tools.getTools();
      // Ended meanwhile: the end has already put everything back.
      if (this.#meeting !== meeting) return;
      this.mcpToolsData = tools;
      if (subagent) {
        this.mcpServers = settings.mcpServers.filter((server) => subagent.mcpServerIds.includes(server.id));
        this.skills = settings.skills.filter((skill) => subagent.skillIds.includes(skill.id));
        this.baseUrl = settings.configs[subagent.provider]?.baseUrl ?? '';
      } else {
        this.mcpServers = [];
        this.skills = [];
        this.baseUrl = '';
      }
      this.subagent = subagent;

      this.#originalSttOnFinalized = { callback: speech.onFinalized };
      speech.onFinalized = (text) => this.#intake(text);
      this.#partialTextUnsub = $effect.root(() => {
        $effect(() => {
          this.partialText = speech.partialText;
        });
      });

      if (speech.isListening) await speech.stop();
      if (this.#meeting !== meeting) return await this.#abandonCapture();
      await speech.start(true, undefined, true);
      if (this.#meeting !== meeting) return await this.#abandonCapture();
      if (!speech.isListening) throw new Error('STT failed to start');
      this.#flushInterval = setInterval(() => this.#flushTick(subagent, setChatHistory), FLUSH_INTERVAL_MS);
    } catch (error) {
      if (this.#meeting !== meeting) return;
      console.error('Failed to start meeting STT:', error);
      this.#meeting++;
      this.#endPartialMirror();
      this.#restoreOnFinalized();
      this.phase = 'idle';
      this.#reportActive(false);
      settings.showToast(t('spotlight.meeting.startError'), 'error');
    }
  }

  /** Ends the meeting; returns once the capture has stopped, the summary goes on in the background. */
  async end(setChatHistory: ChatHistoryUpdater): Promise<void> {
    if (this.phase !== 'active') return;
    if (this.#flushInterval !== null) clearInterval(this.#flushInterval);
    this.#flushInterval = null;

    // What was said since the last flush goes to the summary only: an
    // analysis started now would answer after the end and be dropped.
    const subagent = this.subagent;
    this.#buffer = '';
    if (this.partialText) this.#takePartial(this.partialText);

    this.#stopping = true;
    this.#meeting++;
    this.#reportActive(false);
    this.phase = 'idle';
    const intakeInstalled = this.#originalSttOnFinalized !== null;
    if (intakeInstalled) this.#speech.onFinalized = null;
    this.#endPartialMirror();
    this.partialText = '';

    if (intakeInstalled) {
      try {
        await this.#speech.stop();
      } catch (error) {
        console.error('[Meeting] Could not stop the speech capture:', error);
      }
      await delay(STOP_SETTLE_MS);
    }
    this.#restoreOnFinalized();

    const ended: EndedMeeting = {
      transcription: [...this.transcription],
      segments: [...this.speakerSegments],
      segmentStarts: [...this.#segmentStarts],
      subagent,
      tools: this.mcpToolsData,
      servers: this.mcpServers,
      skills: this.skills,
      baseUrl: this.baseUrl,
      logged: this.#logs,
    };
    this.subagent = null;
    this.speakerSegments = [];
    this.#segmentStarts = [];
    this.#chunkQueue = [];
    this.transcription = [];
    this.#buffer = '';
    this.#pendingPartial = null;
    this.#lastSpeaker = null;
    this.processing = false;
    this.#stopping = false;
    this.#lastPartialFlush = 0;

    if (ended.transcription.length === 0) return;
    this.isSummarizing = true;
    void this.#summarise(ended, ++this.#summaryRun, setChatHistory);
  }

  /**
   * Hands a chunk to the analysis: at once when none runs, else after those
   * queued. `firstEntry` is the transcription entry the chunk begins with.
   */
  enqueueChunk(
    text: string,
    subagent: Subagent | null,
    setChatHistory: ChatHistoryUpdater,
    firstEntry = this.transcription.length - 1,
  ): void {
    if (this.phase !== 'active') {
      console.debug('[Meeting] enqueueChunk skipped — phase not active');
      return;
    }
    if (this.processing) {
      this.#chunkQueue.push({ text, firstEntry });
      return;
    }
    this.processing = true;
    void this.processChunk(text, subagent, setChatHistory, firstEntry);
  }

  /** Analyses one chunk, retrying on rate limits, and shows its insights. Never rejects. */
  async processChunk(
    text: string,
    subagent: Subagent | null,
    setChatHistory: ChatHistoryUpdater,
    firstEntry = this.transcription.length - 1,
  ): Promise<void> {
    const meeting = this.#meeting;
    const tag = `[Meeting:${crypto.randomUUID().slice(0, 8)}]`;
    const current = () => this.#meeting === meeting && !this.#stopping;
    try {
      if (!current()) return;
      const prompt = buildChunkPrompt(text, buildMeetingContext(this.transcription, this.speakerSegments));
      let analysis: Analysis | null = null;
      let lastError: unknown;
      for (let attempt = 1; attempt <= MAX_CHUNK_ATTEMPTS && !analysis; attempt++) {
        if (attempt > 1) await delay(this.parseRetryDelay(lastError));
        if (!current()) return;
        try {
          analysis = await this.#analyse(prompt, text, subagent);
        } catch (error) {
          lastError = error;
          if (!current() || !this.isRateLimitError(error)) {
            console.warn(`${tag} Non-rate-limit error:`, error);
            throw error;
          }
          console.warn(`${tag} Rate limited, retry ${attempt}/${MAX_CHUNK_ATTEMPTS}`);
        }
      }
      if (!analysis) throw lastError;
      if (!current()) {
        console.debug(`${tag} The meeting ended before its answer came; the result is dropped`);
        return;
      }
      this.#show(text, firstEntry, analysis, setChatHistory, tag);
    } catch (error) {
      console.error(`${tag} processChunk failed:`, error);
      if (current() && !this.isRateLimitError(error)) {
        const message = error instanceof Error ? error.message : 'Unknown error';
        setChatHistory(
          appended({ id: crypto.randomUUID(), role: 'system', content: t('spotlight.meeting.chunkFailed', { error: message }) }),
        );
      }
    } finally {
      if (this.#meeting === meeting) {
        this.processing = false;
        const next = this.phase === 'active' && !this.#stopping ? this.#chunkQueue.shift() : undefined;
        if (next !== undefined) this.enqueueChunk(next.text, subagent, setChatHistory, next.firstEntry);
        else this.#chunkQueue = [];
      }
    }
  }

  isRateLimitError(error: unknown): boolean {
    const message = errorMessage(error);
    return message.includes('RATE_LIMIT_EXCEEDED') || message.includes('429') || message.includes('rate limit');
  }

  /** The wait the provider asked for ("Please retry in 12.5s"), at least a second; else ten seconds. */
  parseRetryDelay(error: unknown): number {
    const match = /Please retry in ([\d.]+)s/.exec(errorMessage(error));
    const seconds = match ? Number(match[1]) : Number.NaN;
    if (!Number.isFinite(seconds)) return DEFAULT_RETRY_DELAY_MS;
    // The epsilon keeps 1.1 s at 1100 ms despite binary fractions.
    return Math.max(MIN_RETRY_DELAY_MS, Math.ceil(seconds * 1000 - 1e-6));
  }

  async #analyse(prompt: string, text: string, subagent: Subagent | null): Promise<Analysis> {
    if (subagent) {
      const answer = await this.#delegate(
        subagent,
        prompt,
        this.mcpToolsData,
        this.mcpServers,
        this.skills,
        this.baseUrl,
        this.#settings.locale,
        getMeetingSystemPrompt(),
      );
      return { result: parseChunkResponse(answer, text), tokens: {} };
    }
    const response = await this.#ai.chat([
      { id: crypto.randomUUID(), role: 'system', content: getMeetingSystemPrompt() },
      { id: crypto.randomUUID(), role: 'user', content: prompt },
    ]);
    return { result: parseChunkResponse(response.content, text), tokens: tokensOf(response.usage) };
  }

  #show(text: string, firstEntry: number, { result, tokens }: Analysis, setChatHistory: ChatHistoryUpdater, tag: string): void {
    if (result.speaker && result.speaker !== this.#lastSpeaker) {
      this.#lastSpeaker = result.speaker;
      this.speakerSegments = [...this.speakerSegments, { speaker: result.speaker, text, timestamp: Date.now() }];
      this.#segmentStarts.push(Math.max(0, firstEntry));
    }
    this.#log('user', text, { ...tokens, completion: tokens.total === undefined ? undefined : 0 });
    if (result.insights.length === 0) console.warn(`${tag} No insights in result`);
    for (const insight of result.insights) {
      const message = buildInsightMessage(insight);
      setChatHistory(appended(message));
      this.#log('assistant', message.content as string, tokens);
    }
  }

  #log(role: 'user' | 'assistant', content: string, tokens: Tokens): void {
    this.#logs = this.#logs
      .then(() =>
        this.#tickets.logMessage(role, cutAtCodePoint(content, LOGGED_TEXT_LIMIT), tokens.total, tokens.prompt, tokens.completion),
      )
      .catch(() => {});
  }

  // The speech service settled a passage. Only while the unsettled text of
  // this passage went out as a partial flush is its beginning known already;
  // anything else, a sentence said again included, is a new passage.
  #intake(text: string): void {
    const pending = this.#pendingPartial;
    this.#pendingPartial = null;
    if (pending && text.startsWith(pending.text)) {
      // Only the rest is new, and the partial's entry becomes the whole passage.
      console.debug('[Meeting] onFinalized — sending only what follows the partial flush:', cutAtCodePoint(pending.text, 40));
      this.transcription = this.transcription.with(pending.entry, text);
      const rest = text.slice(pending.text.length).trim();
      if (rest) this.#bufferText(rest, pending.entry);
      return;
    }
    this.transcription = [...this.transcription, text];
    this.#bufferText(text, this.transcription.length - 1);
  }

  #bufferText(text: string, entry: number): void {
    if (this.phase !== 'active' || this.#stopping) return;
    if (this.#buffer) {
      this.#buffer = `${this.#buffer}\n${text}`;
    } else {
      this.#buffer = text;
      this.#bufferFrom = entry;
    }
  }

  #flushTick(subagent: Subagent | null, setChatHistory: ChatHistoryUpdater): void {
    if (this.phase !== 'active' || this.#stopping) return;
    const buffered = this.#buffer;
    this.#buffer = '';
    if (buffered) {
      this.enqueueChunk(buffered, subagent, setChatHistory, this.#bufferFrom);
      return;
    }
    const partial = this.partialText;
    const now = Date.now();
    if (partial && partial !== this.#pendingPartial?.text && now - this.#lastPartialFlush > PARTIAL_FLUSH_GAP_MS) {
      this.#lastPartialFlush = now;
      const { rest, entry } = this.#takePartial(partial);
      if (rest) this.enqueueChunk(rest, subagent, setChatHistory, entry);
      return;
    }
    console.debug('[Meeting] Flush tick — nothing new to send');
  }

  // Records unsettled text in the transcription and answers the part of it
  // not sent before (all of it, or what a longer form of the last partial
  // flush adds to it) with the entry that holds it.
  #takePartial(partial: string): { rest: string; entry: number } {
    const previous = this.#pendingPartial;
    if (previous && partial.startsWith(previous.text)) {
      this.#pendingPartial = { text: partial, entry: previous.entry };
      this.transcription = this.transcription.with(previous.entry, partial);
      return { rest: partial.slice(previous.text.length).trim(), entry: previous.entry };
    }
    const entry = this.transcription.length;
    this.#pendingPartial = { text: partial, entry };
    this.transcription = [...this.transcription, partial];
    return { rest: partial, entry };
  }

  async #summarise(ended: EndedMeeting, run: number, setChatHistory: ChatHistoryUpdater): Promise<void> {
    let shown = false;
    try {
      const request = buildEndPrompt(buildMeetingTranscript(ended.transcription, ended.segments, ended.segmentStarts));
      let answer: string;
      let tokens: Tokens = {};
      if (ended.subagent) {
        answer = await this.#delegate(
          ended.subagent,
          request,
          ended.tools,
          ended.servers,
          ended.skills,
          ended.baseUrl,
          this.#settings.locale,
        );
      } else {
        const response = await this.#ai.chat([
          { id: crypto.randomUUID(), role: 'system', content: getMeetingEndSystemPrompt() },
          { id: crypto.randomUUID(), role: 'user', content: request },
        ]);
        answer = response.content;
        tokens = tokensOf(response.usage);
      }
      const result = parseEndResponse(answer);
      const content = buildStructuredSummaryMessage(result);
      setChatHistory(appended({ id: crypto.randomUUID(), role: 'assistant', content }));
      shown = true;
      this.#summaryEnded(run);

      // After the meeting's own events, so the memories name the session that holds them.
      await ended.logged;
      try {
        await this.#tickets.logMessage(
          'assistant',
          cutAtCodePoint(content, LOGGED_TEXT_LIMIT),
          tokens.total,
          tokens.prompt,
          tokens.completion,
        );
      } catch {
        // The summary is in the chat; a lost history entry is no failure.
      }
      const sessionId = this.#tickets.currentSession?.id ?? null;
      for (const memory of result.memories ?? []) {
        await this.#memories.addMemory({
          memory_type: memory.type,
          content: memory.content,
          summary: cutAtCodePoint(memory.content, MEMORY_SUMMARY_LIMIT),
          tags: ['meeting'],
          source_session_id: sessionId,
        });
      }
    } catch (error) {
      console.warn('Meeting end processing failed:', error);
      this.#summaryEnded(run);
      if (!shown) {
        setChatHistory(appended({ id: crypto.randomUUID(), role: 'system', content: t('spotlight.meeting.summaryFailed') }));
      }
    }
  }

  // Only the latest summary's end hides the banner.
  #summaryEnded(run: number): void {
    if (run === this.#summaryRun) this.isSummarizing = false;
  }

  // A start overtaken by an end after it began the capture stops it again,
  // unless a newer meeting runs by now.
  async #abandonCapture(): Promise<void> {
    if (this.phase === 'active' || !this.#speech.isListening) return;
    try {
      await this.#speech.stop();
    } catch (error) {
      console.error('[Meeting] Could not stop the speech capture:', error);
    }
  }

  #restoreOnFinalized(): void {
    if (this.#originalSttOnFinalized === null) return;
    this.#speech.onFinalized = this.#originalSttOnFinalized.callback;
    this.#originalSttOnFinalized = null;
  }

  #endPartialMirror(): void {
    this.#partialTextUnsub?.();
    this.#partialTextUnsub = null;
  }

  #reportActive(active: boolean): void {
    this.#setMeetingActive(active).catch((error) =>
      console.warn(`[Meeting] Could not set the meeting flag to ${active}:`, error),
    );
  }
}

export const meetingStore = new MeetingStore({
  speech: sttService,
  settings: settingsStore,
  tickets: ticketStore,
  memories: memoryStore,
  ...meetingAnalysisClients(),
  tools: mcpService,
  setMeetingActive: (active) => meetingGateway.setMeetingActive(active),
});

declare global {
  interface Window {
    /** The window's meeting, for the end-to-end tests. */
    __KESMOR_MEETING__?: MeetingStore;
  }
}
if (typeof window !== 'undefined') window.__KESMOR_MEETING__ = meetingStore;
