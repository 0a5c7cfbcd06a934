// The spotlight's conversation and the pipeline that turns one typed request
// into the final assistant message: history session, slash command,
// attachments, logging, @-mention, tools, a request list within the token
// budget, the provider with streaming and fallback, the tool loop, the
// decision record, the cleaned answer and the notification of an unfocused
// window.
//
// One turn runs at a time. A turn that was cancelled may still unwind after a
// newer one started; it then touches only its own placeholder and message,
// and leaves the shared state (loading, cancellation, provider override, tool
// calls) to the newer turn.

import { PROVIDERS, type ProviderConfig } from '$lib/constants/providers';
import { ticketsGateway, type TicketsGateway } from '$lib/gateways/tickets.gateway';
import { systemGateway } from '$lib/gateways/system.gateway';
import { currentWindow } from '$lib/host/window';
import { t } from '$lib/i18n';
import { aiService, cleanAIResponse, type AiService } from '$lib/services/ai/ai';
import type { ChatSettings } from '$lib/services/ai/chatSettings';
import { REQUEST_CANCELLED, failureText } from '$lib/services/ai/errors';
import { providerFailureText } from '$lib/services/ai/providerFailure';
import { mcpService, webSearchServer, type McpService } from '$lib/services/ai/mcp.service';
import {
  MAX_REQUEST_TOOLS,
  NATIVE_SERVER_ID,
  buildRequestTools,
  buildSkillsPrompt,
  buildSubagentsPrompt,
  buildSystemMessage,
  buildToolsDescription,
  type McpToolData,
  type PromptSettings,
} from '$lib/services/ai/messageBuilder';
import { resolveSubagentFromMention } from '$lib/services/ai/subagentManager';
import {
  executeToolLoop,
  type ToolCall,
  type ToolExecutionContext,
  type ToolLoopResult,
  type ToolLoopSettings,
} from '$lib/services/ai/toolExecutionEngine';
import type { AiFunctionTool, AiMessage, AiResponse, AiToolAttachment, StreamCallback } from '$lib/services/ai/types';
import { fileService } from '$lib/services/file/file.service';
import { auditLogger } from '$lib/utils/auditLogger';
import { frameThrottle, nextFrame } from '$lib/utils/frameThrottle';
import { sanitizeExternalContent } from '$lib/utils/promptSanitizer';
import { cutAtCodePoint } from '$lib/utils/text';
import { parseSlashCommand } from '$lib/utils/useChat';
import type { Plugin, Skill, Subagent } from './settingsRecords';
import { settingsStore } from './settings.svelte';
import { ticketStore, type AgentEvent, type Session } from './tickets.svelte';

export type { ToolCall } from '$lib/services/ai/toolExecutionEngine';

export const MAX_HISTORY = 10;
export const MAX_TOKENS = 5400;
export const MAX_FALLBACK_ATTEMPTS = 2;
export const MAX_CACHED_DOCUMENTS = 3;
/** An image marker's data URL counts this many tokens, whatever its length. */
export const IMAGE_TOKENS = 1000;
export const INLINE_MESSAGE_MS = 4000;
/** Document text sent with a request is cut to this many characters. */
export const DOCUMENT_CONTENT_LIMIT = 100_000;
export const RETRYABLE_ERROR_PATTERNS: readonly string[] = [
  'RATE_LIMIT_EXCEEDED',
  '429',
  'rate limit',
  '503',
  '502',
  '500',
  'server error',
  'unavailable',
  'timeout',
  'overloaded',
];
const RETRYABLE_STATUSES: readonly number[] = [429, 500, 502, 503];

export interface ReductionLevel {
  memories: number;
  tickets: number;
  history: number;
  documents: number;
}

// The system message's own limits, which the first level keeps.
const DEFAULT_MEMORIES = 20;
const DEFAULT_TICKETS = 5;

export const reductionLevels: readonly ReductionLevel[] = [
  { memories: DEFAULT_MEMORIES, tickets: DEFAULT_TICKETS, history: MAX_HISTORY, documents: 3 },
  { memories: 10, tickets: 2, history: MAX_HISTORY, documents: 3 },
  { memories: 5, tickets: 1, history: 7, documents: 2 },
  { memories: 2, tickets: 0, history: 5, documents: 1 },
  { memories: 0, tickets: 0, history: 3, documents: 0 },
];

export interface DocumentCacheEntry {
  content: string;
  path: string;
}

export interface SendParams {
  text: string;
  screenshotImage?: string | null;
  droppedFiles?: readonly string[] | null;
  /** File name to text and path, in insertion order. */
  documentCache?: ReadonlyMap<string, DocumentCacheEntry>;
  pendingTextContext?: string;
  pendingFileAttachments?: readonly AiToolAttachment[];
  /**
   * Called once, when the turn's message joins the conversation: its request
   * has left, it failed first, or a frame came first.
   */
  onShown?: () => void;
}

export type InlineMessageType = 'error' | 'info';

export interface InlineMessage {
  text: string;
  type: InlineMessageType;
  visible: boolean;
}

// ---------------------------------------------------------------------------
// Failures and fallback

// "<provider> request failed: <status> - <text>": the status decides, never
// the provider's text (which may hold any number).
function requestFailureStatus(text: string): number | undefined {
  const match = /^\S+ request failed: (\d{3}) - /.exec(text);
  return match ? Number(match[1]) : undefined;
}

/** True when another provider may answer: a rate limit, a server fault, a time-out. */
export function isRetryableError(failure: unknown): boolean {
  const text = failureText(failure);
  const status = requestFailureStatus(text);
  if (status !== undefined) return RETRYABLE_STATUSES.includes(status);
  const lowered = text.toLowerCase();
  return RETRYABLE_ERROR_PATTERNS.some((pattern) => lowered.includes(pattern.toLowerCase()));
}

function isAuthFailure(text: string): boolean {
  const status = requestFailureStatus(text);
  return status !== undefined ? status === 401 : text.includes('401');
}

export interface FallbackCallbacks {
  onChunk?: StreamCallback;
  /** Another provider answered; called with its id. */
  onProviderSwitch?: (providerId: string) => void;
  /** A try failed and the next one starts: what was streamed is void. */
  onRetry?: () => void;
}

export interface FallbackOptions {
  ai?: Pick<AiService, 'chat' | 'getProviderAndModel'>;
  settings?: Pick<ChatSettings, 'configs'>;
}

interface Candidate {
  provider: string;
  config: ProviderConfig;
}

// The provider in force, then a configured local server, then every provider
// with a key, each once. The others are looked up only when the first fails.
function* fallbackCandidates(first: Candidate, settings: Pick<ChatSettings, 'configs'>): Generator<Candidate> {
  yield first;
  const configs = settings.configs;
  const listed = new Set([first.provider]);
  const ollama = configs.ollama;
  if (ollama?.baseUrl && !listed.has('ollama')) {
    listed.add('ollama');
    yield { provider: 'ollama', config: ollama };
  }
  for (const row of PROVIDERS) {
    const config = configs[row.id];
    if (!config?.apiKey || listed.has(row.id)) continue;
    listed.add(row.id);
    yield { provider: row.id, config };
  }
}

/**
 * Asks the provider in force, then a configured local server, then every
 * provider with a key, until one answers. Only retryable failures move on,
 * at most MAX_FALLBACK_ATTEMPTS + 1 providers are tried, and a candidate
 * without a model is passed over without counting.
 */
export async function chatWithFallback(
  messages: AiMessage[],
  tools: AiFunctionTool[],
  signal: AbortSignal | undefined,
  callbacks: FallbackCallbacks = {},
  options: FallbackOptions = {},
): Promise<AiResponse> {
  const ai = options.ai ?? aiService;
  let failures = 0;
  let lastFailure: unknown;
  let index = -1;
  for (const candidate of fallbackCandidates(ai.getProviderAndModel(), options.settings ?? settingsStore)) {
    index++;
    if (signal?.aborted) throw new Error(REQUEST_CANCELLED);
    if (failures > MAX_FALLBACK_ATTEMPTS) break;
    if (index > 0 && !candidate.config.model) continue;
    try {
      const response = await ai.chat(
        messages,
        tools,
        { provider: candidate.provider, model: candidate.config.model, baseUrl: candidate.config.baseUrl },
        signal,
        callbacks.onChunk,
      );
      if (index > 0) callbacks.onProviderSwitch?.(candidate.provider);
      return response;
    } catch (failure) {
      if (!isRetryableError(failure)) throw failure;
      failures++;
      lastFailure = failure;
      callbacks.onRetry?.();
    }
  }
  throw lastFailure ?? new Error('All providers failed');
}

// ---------------------------------------------------------------------------
// The store

/** What the chat reads and writes of the settings. */
export interface ChatStoreSettings extends ToolLoopSettings, PromptSettings, Pick<ChatSettings, 'configs'> {
  readonly selectedProvider: string;
  readonly enabledSkills: Skill[];
  readonly enabledPlugins: Plugin[];
  getPluginSkillsSystemPrompt(excludePluginName?: string): string;
}

/** What the chat uses of the conversation history. */
export interface ChatStoreTickets extends Pick<ToolExecutionContext['ticketStore'], 'logToolCall'> {
  currentSession: Session | null;
  startSession(): Promise<Session>;
  endSession(): Promise<void>;
  logMessage(role: 'user' | 'assistant', content: string, total?: number, prompt?: number, completion?: number): Promise<string>;
  logDecision(reasoning: string, chosenAction: string): Promise<string>;
  getSessionEvents(sessionId: string): Promise<AgentEvent[]>;
}

export interface ChatStoreDeps {
  ai: AiService;
  settings: ChatStoreSettings;
  tickets: ChatStoreTickets;
  mcp: Pick<McpService, 'getTools'>;
  audit: { log(entry: Parameters<typeof auditLogger.log>[0]): Promise<void> };
  /** The two back-end reads of the system message. */
  history: Pick<TicketsGateway, 'getTicketsDataSummary' | 'getMemoryDataContext'>;
  files: { getFileName(path: string): string; getExtension(path: string): string };
  notify(title: string, body: string): Promise<void>;
  isFocused(): Promise<boolean>;
  localStorage(): Pick<Storage, 'getItem'> | undefined;
  toolLoop(context: ToolExecutionContext): Promise<ToolLoopResult>;
  resolveMention: typeof resolveSubagentFromMention;
  newId(): string;
  /** Runs the callback before the next repaint; answers a cancel. */
  nextFrame(callback: () => void): () => void;
}

export const WEB_SEARCH_ENABLED_KEY = 'web_search_enabled';
const DOCUMENT_TOOLS = ['read_pdf', 'read_docx', 'read_xlsx'];
const IMAGE_MARKER = /\[Image: data:image\/[^\]]*\]/gi;

function browserStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

function defaultDeps(): ChatStoreDeps {
  return {
    ai: aiService,
    settings: settingsStore,
    tickets: ticketStore,
    mcp: mcpService,
    audit: auditLogger,
    history: ticketsGateway,
    files: fileService,
    notify: (title, body) => systemGateway.sendNotification({ title, body }),
    isFocused: () => currentWindow().isFocused(),
    localStorage: browserStorage,
    toolLoop: (context) => executeToolLoop(context),
    resolveMention: resolveSubagentFromMention,
    newId: () => crypto.randomUUID(),
    nextFrame,
  };
}

/** Tokens of a request list: a third of the characters, an image marker as IMAGE_TOKENS. */
export function estimateRequestTokens(messages: readonly AiMessage[]): number {
  let total = 0;
  for (const message of messages) {
    if (typeof message.content !== 'string') continue;
    let images = 0;
    const text = message.content.includes('[Image: ')
      ? message.content.replace(IMAGE_MARKER, () => {
          images++;
          return '';
        })
      : message.content;
    total += Math.ceil(text.length / 3) + images * IMAGE_TOKENS;
  }
  return total;
}

type PromptHistory = ChatStoreDeps['history'];

// The reads of the first budget level (the system message's default limits),
// asked at once; later levels, and any other limit, read anew.
function prefetchedHistory(history: PromptHistory): PromptHistory {
  let tickets: ReturnType<PromptHistory['getTicketsDataSummary']> | null = history.getTicketsDataSummary(DEFAULT_TICKETS);
  let memories: ReturnType<PromptHistory['getMemoryDataContext']> | null = history.getMemoryDataContext(DEFAULT_MEMORIES);
  // A read that fails before it is awaited is reported when it is.
  tickets.catch(() => {});
  memories.catch(() => {});
  return {
    getTicketsDataSummary: (limit) => {
      const early = limit === DEFAULT_TICKETS ? tickets : null;
      tickets = null;
      return early ?? history.getTicketsDataSummary(limit);
    },
    getMemoryDataContext: (limit) => {
      const early = limit === DEFAULT_MEMORIES ? memories : null;
      memories = null;
      return early ?? history.getMemoryDataContext(limit);
    },
  };
}

function withoutInterfaceIds(message: AiMessage): AiMessage {
  const { id: _id, eventId: _eventId, ...rest } = message;
  return rest;
}

function fileNameOf(args: string): string {
  try {
    const path = (JSON.parse(args) as { path?: unknown } | null)?.path;
    if (typeof path !== 'string' || path === '') return 'documento';
    const afterSlash = path.slice(path.lastIndexOf('/') + 1);
    return afterSlash.slice(afterSlash.lastIndexOf('\\') + 1) || 'documento';
  } catch {
    return 'documento';
  }
}

function shortName(name: string): string {
  const at = name.lastIndexOf('__');
  return at >= 0 ? name.slice(at + 2) : name;
}

interface Turn {
  token: number;
  userId: string;
  answerId: string;
  controller: AbortController;
  /** The user's message, once built; in the conversation once the turn is shown. */
  message: AiMessage | null;
  shown: boolean;
  /** Gives up the frame that would show the turn. */
  unframe: () => void;
  onShown: (() => void) | undefined;
}

export class ChatStore {
  chatHistory = $state<AiMessage[]>([]);
  isLoading = $state(false);
  /**
   * The turn in progress is on screen: from when its message joins the
   * conversation to its end. What the page draws for a turn in progress
   * (the banner, the stop button, the turning border) follows this, and
   * isLoading, which holds from the claim, guards the next request.
   */
  turnOnScreen = $state(false);
  toolCalls = $state<ToolCall[]>([]);
  currentAction = $state('');
  abortController = $state.raw<AbortController | null>(null);
  inlineMessage = $state<InlineMessage>({ text: '', type: 'info', visible: false });
  /** Why the last request failed, shown beside its message until the next send. */
  failure = $state<{ messageId: string; text: string } | null>(null);

  readonly #given: Partial<ChatStoreDeps>;
  #deps: ChatStoreDeps | null = null;
  #turn = 0;
  // The turn in progress, from the start of its run to its end, unless
  // cancelled.
  #pending: Turn | null = null;
  #inlineTimer: ReturnType<typeof setTimeout> | undefined;
  // The last history session known to hold a user message of this window.
  #userLogged: string | null = null;
  // The history session that was told some tools did not fit in a request.
  #toolsLeftOutNoticed: string | null = null;

  constructor(deps: Partial<ChatStoreDeps> = {}) {
    this.#given = deps;
  }

  get #d(): ChatStoreDeps {
    this.#deps ??= { ...defaultDeps(), ...this.#given };
    return this.#deps;
  }

  /**
   * The whole pipeline of one request; resolves when the turn has ended.
   *
   * The turn's message joins the conversation when its request leaves, when
   * the turn fails, or at the next frame, whichever comes first. Drawing the
   * new rows takes the page longer than the back end takes to answer the
   * reads that the request waits for: drawn at once, they would hold those
   * answers, and the request, back. Nothing drawn sooner than the next frame
   * would be seen sooner.
   */
  async send(params: SendParams): Promise<void> {
    const typed = params.text ?? '';
    if (!typed.trim() || this.isLoading) return;
    this.failure = null;
    const d = this.#d;
    // The turn is claimed before the first wait, so a second request in the
    // meantime is refused.
    const token = ++this.#turn;
    this.isLoading = true;
    if (!d.tickets.currentSession) {
      try {
        await d.tickets.startSession();
      } catch (error) {
        if (this.#turn === token) this.isLoading = false;
        throw error;
      }
    }

    // The two reads of the system message are the turn's longest wait, on
    // the back end: they are asked before anything else of the turn is
    // worked out (see #run for when they may go first).
    const session = d.tickets.currentSession;
    const settings = d.settings;
    const readsFirst =
      session !== null &&
      (settings.configs[settings.selectedProvider]?.model ?? '') !== '' &&
      (session.user_message_count > 0 || this.#userLogged === session.id);
    const history = readsFirst ? prefetchedHistory(d.history) : null;

    const turn: Turn = {
      token,
      userId: d.newId(),
      answerId: d.newId(),
      controller: new AbortController(),
      message: null,
      shown: false,
      unframe: () => {},
      onShown: params.onShown,
    };
    this.abortController = turn.controller;
    this.#pending = turn;
    try {
      await this.#run(turn, params, history);
    } catch (failure) {
      this.#fail(turn, failure);
    } finally {
      this.#show(turn);
      if (this.#pending === turn) this.#pending = null;
      if (this.#turn === token) {
        this.isLoading = false;
        this.turnOnScreen = false;
        this.abortController = null;
        d.ai.clearOverride();
      }
    }
  }

  // Puts the turn's message into the conversation, once.
  #show(turn: Turn): void {
    if (turn.shown) return;
    turn.shown = true;
    turn.unframe();
    if (turn.message) this.chatHistory.push(turn.message);
    if (this.#turn === turn.token && this.isLoading) this.turnOnScreen = true;
    turn.onShown?.();
  }

  async #run(turn: Turn, params: SendParams, early: PromptHistory | null): Promise<void> {
    const d = this.#d;
    const typed = params.text ?? '';
    const userId = turn.userId;

    // Attachments that came with this request.
    let fileText = '';
    const attachments: AiToolAttachment[] = [];
    if (params.droppedFiles && params.droppedFiles.length > 0) {
      fileText = params.pendingTextContext ?? '';
      attachments.push(...(params.pendingFileAttachments ?? []));
      for (const path of params.droppedFiles) {
        const fileName = d.files.getFileName(path);
        if (!params.documentCache?.has(fileName)) continue;
        if (attachments.some((attachment) => attachment.filename === fileName)) continue;
        attachments.push({ name: `read_${d.files.getExtension(path)}`, filename: fileName });
      }
    }

    const requestText = this.#expandSlashCommand(typed);
    const documentReference =
      attachments.length > 0 ? `\n\n[Documentos anexados: ${attachments.map((attachment) => attachment.filename).join(', ')}]` : '';
    const imageMarker = params.screenshotImage ? `\n\n[Image: ${params.screenshotImage}]` : '';
    const attached = imageMarker + fileText + documentReference;
    const userMessage: AiMessage = { id: userId, role: 'user', content: requestText + attached };
    if (attachments.length > 0) userMessage.toolAttachments = attachments;
    turn.message = userMessage;
    turn.unframe = d.nextFrame(() => this.#show(turn));

    const settings = d.settings;
    const selectedProvider = settings.selectedProvider;
    const selectedModel = settings.configs[selectedProvider]?.model ?? '';

    // The back end answers in the order it is asked, and the system message's
    // summary of recent sessions names each by its first user message. A
    // session's first message is logged ahead of the two reads, so that the
    // summary holds it; a later one changes neither read, which then went
    // first (`early`) and do not wait for its write. Either way the log is
    // not waited for.
    const session = d.tickets.currentSession;
    const logged = cutAtCodePoint(typed, 500);
    void d.tickets.logMessage('user', logged).then((eventId) => {
      if (!eventId) return;
      if (session) this.#userLogged = session.id;
      if (turn.shown) this.#patch(userId, { eventId });
      else userMessage.eventId = eventId;
    });
    void d.audit.log({ type: 'message', role: 'user', details: logged }).catch(() => {});

    if (this.#turn === turn.token) this.currentAction = '';

    if (!selectedModel) {
      this.#failWith(turn, t('ai.noModelSelected'), 'error');
      return;
    }
    d.ai.clearOverride();
    d.ai.setOverride(selectedProvider, selectedModel);

    const mention = d.resolveMention(typed, settings.subagents, settings.skills, settings.mcpServers);
    let provider = selectedProvider;
    let model = selectedModel;
    if (mention) {
      provider = mention.selectedProvider;
      model = mention.selectedModel || settings.configs[provider]?.model || '';
      // The mention is taken off; what came with the request stays with it.
      // The turn is not shown before the first wait.
      userMessage.content = mention.query + attached;
    }
    d.ai.setOverride(provider, model);
    await this.#answer(
      turn,
      params,
      early ?? prefetchedHistory(d.history),
      mention?.subagent ?? null,
      mention?.skills ?? null,
      mention?.mcpServers.map((server) => server.id) ?? null,
    );
  }

  async #answer(
    turn: Turn,
    params: SendParams,
    history: PromptHistory,
    subagent: Subagent | null,
    subagentSkills: Skill[] | null,
    subagentServerIds: string[] | null,
  ): Promise<void> {
    const d = this.#d;
    const settings = d.settings;
    const skills = subagentSkills ?? settings.enabledSkills;
    const enabledSubagents = settings.subagents.filter((candidate) => candidate?.enabled);

    let servers: McpToolData[] = await d.mcp.getTools();
    if (subagentServerIds) {
      servers = servers.filter((entry) => entry.server.id === NATIVE_SERVER_ID || subagentServerIds.includes(entry.server.id));
    }
    const webSearch = subagent ? subagent.webSearchEnabled === true : d.localStorage()?.getItem(WEB_SEARCH_ENABLED_KEY) !== 'false';
    if (webSearch) servers = [webSearchServer(), ...servers];
    const { tools, routes, leftOut } = buildRequestTools({
      skills,
      servers,
      subagents: subagent ? undefined : enabledSubagents,
      allSkills: settings.skills,
      management: !subagent,
    });
    if (leftOut.length > 0) this.#noticeToolsLeftOut(leftOut.length);

    // The request list: the first level that fits the budget, else the last.
    const prompt = {
      toolsDescription: buildToolsDescription(tools),
      skillsPrompt: buildSkillsPrompt(skills, t('spotlight.systemPrompt.skillsHeader'), t('spotlight.systemPrompt.skillsFooter')),
      subagentsPrompt: buildSubagentsPrompt(enabledSubagents, settings.skills, t('spotlight.systemPrompt.subagentsPrompt')),
      pluginPrompt: settings.getPluginSkillsSystemPrompt(subagent?.pluginName),
      customSystemPrompt: subagent ? subagent.systemPrompt || null : null,
      mainSystemPrompt: t('spotlight.systemPrompt.main'),
      memoryHeader: t('spotlight.systemPrompt.memoryHeader'),
      toonHeader: t('spotlight.systemPrompt.toonHeader'),
      toonInstructions: t('spotlight.systemPrompt.toonInstructions'),
      skillsHeader: t('spotlight.systemPrompt.skillsHeader'),
      skillsFooter: t('spotlight.systemPrompt.skillsFooter'),
      emailToolInstructions: t('spotlight.systemPrompt.emailToolInstructions'),
      securityReinforcement: t('spotlight.systemPrompt.securityReinforcement'),
      settings,
      history,
    };
    const documents = [...(params.documentCache ?? new Map<string, DocumentCacheEntry>()).entries()].map(
      ([name, entry]): AiMessage => ({
        role: 'user',
        content: `[Documento anexado: ${name}](path: ${entry.path})\n${sanitizeExternalContent(entry.content, DOCUMENT_CONTENT_LIMIT)}`,
      }),
    );
    const conversation = this.#recentConversation(turn).map(withoutInterfaceIds);
    let messages: AiMessage[] = [];
    for (const level of reductionLevels) {
      const system = await buildSystemMessage({ ...prompt, memoriesLimit: level.memories, ticketsLimit: level.tickets });
      const sentDocuments = level.documents > 0 ? documents.slice(-Math.min(level.documents, MAX_CACHED_DOCUMENTS)) : [];
      messages = [system, ...sentDocuments, ...conversation.slice(-level.history)];
      if (estimateRequestTokens(messages) <= MAX_TOKENS) break;
    }
    const controller = turn.controller;
    const signal = controller.signal;
    if (signal.aborted) throw new Error(REQUEST_CANCELLED);

    // Streaming into a placeholder, cleaned at most once a frame; the first
    // piece at once. The request leaves before chatWithFallback first waits,
    // and the turn's rows join the conversation after it: building them
    // before would hold the request back, and they are drawn at the next
    // frame either way.
    let streamed = '';
    const paint = frameThrottle(() => this.#patch(turn.answerId, { content: cleanAIResponse(streamed).content }), d.nextFrame);
    let first: AiResponse;
    try {
      const asked = chatWithFallback(
        messages,
        tools,
        signal,
        {
          onChunk: (_piece, whole) => {
            streamed = whole;
            paint.request();
          },
          onProviderSwitch: (id) => this.showInlineMessage(t('spotlight.chatStore.fallingBack', { provider: id.toUpperCase() }), 'info'),
          onRetry: () => {
            paint.cancel();
            streamed = '';
            this.#patch(turn.answerId, { content: '' });
          },
        },
        { ai: d.ai, settings },
      );
      this.#show(turn);
      this.chatHistory.push({ id: turn.answerId, role: 'assistant', content: '' });
      first = await asked;
    } finally {
      paint.cancel();
    }

    const firstText = first.content ?? '';
    const usage = first.usage;
    const assistantEvent = d.tickets.logMessage(
      'assistant',
      cutAtCodePoint(firstText, 1000),
      usage?.totalTokens,
      usage?.promptTokens,
      usage?.completionTokens,
    );
    if (usage?.totalTokens) {
      void d.audit
        .log({
          type: 'message',
          role: 'assistant',
          details: cutAtCodePoint(firstText, 500),
          tokens: { prompt: usage.promptTokens ?? 0, completion: usage.completionTokens ?? 0, total: usage.totalTokens },
        })
        .catch(() => {});
    }

    let answerText = firstText;
    let finalMessages = messages;
    const calledTools = (first.toolCalls?.length ?? 0) > 0;
    if (calledTools) {
      const current = () => this.#turn === turn.token;
      const result = await d.toolLoop({
        currentMessages: messages,
        tools,
        routes,
        mcpToolsData: servers,
        ticketStore: d.tickets,
        settingsStore: settings,
        abortController: controller,
        setToolCalls: (calls) => {
          if (current()) this.toolCalls = calls;
        },
        getToolCalls: () => (current() ? this.toolCalls : []),
        setCurrentAction: (action) => {
          if (current()) this.currentAction = action;
        },
        getCurrentAction: () => this.currentAction,
        usedSubagentName: subagent?.name ?? null,
        initialAiResponse: first,
      });
      answerText = result.rawContent;
      finalMessages = result.finalMessages;
    }

    const calls = this.#turn === turn.token ? this.toolCalls : [];
    const completed = calls.filter((call) => call.status === 'completed');
    const errors = calls.filter((call) => call.status === 'error').length;
    if (completed.length > 0 || errors > 0) {
      const reasoning = t('spotlight.decisions.executedTools', { completed: completed.length, errors });
      const action = t(calledTools ? 'spotlight.decisions.stopTools' : 'spotlight.decisions.continueTools');
      void d.tickets.logDecision(reasoning, action);
      void d.audit.log({ type: 'decision', details: `${reasoning} → ${action}` }).catch(() => {});
    }
    if (this.#turn === turn.token) this.currentAction = '';

    let chips: AiToolAttachment[] = [];
    if (!answerText.trim()) {
      if (finalMessages.some((message) => message.role === 'tool')) {
        chips = completed
          .filter((call) => DOCUMENT_TOOLS.includes(call.name))
          .map((call) => ({ name: call.name, filename: fileNameOf(call.arguments) }));
        const others = completed.filter((call) => !DOCUMENT_TOOLS.includes(call.name));
        answerText =
          others.length > 0 ? others.map((call) => toolLine(shortName(call.name))).join('\n') : t('spotlight.decisions.processingComplete');
      } else {
        answerText = t('spotlight.decisions.noResponse');
      }
    }

    const cleaned = cleanAIResponse(answerText);
    const final: AiMessage = { id: turn.answerId, role: 'assistant', content: cleaned.content };
    if (subagent) final.subagentName = subagent.name;
    if (cleaned.suggestions.length > 0) final.suggestions = cleaned.suggestions;
    if (chips.length > 0) final.toolAttachments = chips;
    const at = this.chatHistory.findLastIndex((message) => message.id === turn.answerId);
    if (at >= 0) this.chatHistory[at] = final;
    else this.chatHistory.push(final);
    // The answer is shown at once; its event id follows when the log has it.
    void assistantEvent.then((eventId) => {
      if (eventId) this.#patch(turn.answerId, { eventId });
    });

    let focused = true;
    try {
      focused = await d.isFocused();
    } catch (error) {
      console.warn('[ChatStore] Cannot tell whether the window is focused:', error);
    }
    if (!focused) {
      d.notify(t('spotlight.notificationTitle'), t('spotlight.notificationBody')).catch((error) =>
        console.warn('[ChatStore] Notification failed:', error),
      );
    }
  }

  // Once per history session: the console names what was left out at every send.
  #noticeToolsLeftOut(count: number): void {
    const session = this.#d.tickets.currentSession?.id ?? '';
    if (this.#toolsLeftOutNoticed === session) return;
    this.#toolsLeftOutNoticed = session;
    this.showInlineMessage(t('spotlight.chatStore.toolsLeftOut', { limit: MAX_REQUEST_TOOLS, count }), 'info');
  }

  #fail(turn: Turn, failure: unknown): void {
    const text = failureText(failure);
    this.chatHistory = this.chatHistory.filter((message) => message.id !== turn.answerId);
    if (text === REQUEST_CANCELLED) {
      this.#failWith(turn, t('spotlight.cancelled'), 'info');
    } else if (isAuthFailure(text)) {
      this.#failWith(turn, t('spotlight.errors.auth', { provider: this.#d.settings.selectedProvider.toUpperCase() }), 'error');
    } else if (text.startsWith('RATE_LIMIT_EXCEEDED:')) {
      this.#failWith(turn, t('spotlight.errors.rateLimit', { message: text.slice('RATE_LIMIT_EXCEEDED:'.length).trim() }), 'error');
    } else if (text.startsWith('TOOLS_NOT_SUPPORTED:')) {
      this.#failWith(turn, t('spotlight.errors.toolsNotSupported'), 'error');
    } else {
      this.#failWith(turn, `${t('spotlight.error')}: ${providerFailureText(failure)}`, 'error');
    }
  }

  // The turn's request failed: its message is marked, and the reason is shown
  // in the banner for a moment and beside the message until the next send
  // (a turn cancelled by that send gives no reason).
  #failWith(turn: Turn, text: string, type: InlineMessageType): void {
    this.#show(turn);
    this.#patch(turn.userId, { error: true });
    if (this.#turn === turn.token) this.failure = { messageId: turn.userId, text };
    this.showInlineMessage(text, type);
  }

  // The newest messages that a request may carry, oldest first, ending with
  // the turn's own message: the conversation before the turn is read from
  // its end, so that a send costs the same however long it has grown.
  #recentConversation(turn: Turn): AiMessage[] {
    const room = MAX_HISTORY - (turn.message ? 1 : 0);
    const recent: AiMessage[] = [];
    for (let at = this.chatHistory.length - 1; at >= 0 && recent.length < room; at--) {
      const message = this.chatHistory[at];
      if (message.id !== turn.answerId && message.id !== turn.userId) recent.push(message);
    }
    recent.reverse();
    if (turn.message) recent.push(turn.message);
    return recent;
  }

  // Looked up from the end: the message patched is nearly always the newest.
  #patch(id: string, fields: Partial<AiMessage>): void {
    const message = this.chatHistory.findLast((candidate) => candidate.id === id);
    if (message) Object.assign(message, fields);
  }

  #expandSlashCommand(text: string): string {
    const slash = parseSlashCommand(text);
    if (!slash) return text;
    for (const plugin of this.#d.settings.enabledPlugins) {
      const commands = Array.isArray(plugin?.commands) ? plugin.commands : [];
      const command = commands.find((candidate) => typeof candidate?.name === 'string' && candidate.name.toLowerCase() === slash.command);
      if (!command) continue;
      const lines = [`[Slash Command: /${command.name}]`, `Plugin: ${plugin.manifest?.name ?? ''}`, `Description: ${command.description ?? ''}`];
      if (command.content) lines.push(`\n${command.content}`);
      lines.push(`\nUser args: ${slash.args || '(no args)'}`);
      return lines.join('\n');
    }
    return text;
  }

  /** Sends a user message of the history again, dropping everything from it on. */
  retry = (index: number): void => {
    if (this.isLoading) return;
    const message = this.chatHistory[index];
    if (!message || message.role !== 'user') return;
    this.chatHistory = this.chatHistory.slice(0, index);
    this.toolCalls = [];
    void this.send({ text: typeof message.content === 'string' ? message.content : '' });
  };

  cancel = (): void => {
    // The message of a turn not shown yet joins the conversation now, so
    // that it keeps its place there; it is marked cancelled when it ends.
    const pending = this.#pending;
    this.#pending = null;
    if (pending) this.#show(pending);
    this.abortController?.abort();
    this.abortController = null;
    this.isLoading = false;
    this.turnOnScreen = false;
    this.toolCalls = this.toolCalls.map((call) => ({ ...call, status: 'error' }));
  };

  prepareNewMessage = (): void => {
    this.toolCalls = [];
  };

  /** Shows a past session; the current one is not ended. */
  async loadSession(sessionId: string): Promise<void> {
    const d = this.#d;
    try {
      const events = await d.tickets.getSessionEvents(sessionId);
      d.tickets.currentSession = {
        id: sessionId,
        started_at: events[0]?.timestamp ?? 0,
        ended_at: null,
        user_message_count: events.filter((event) => event.event_type === 'message' && event.role === 'user').length,
        agent_message_count: events.filter((event) => event.event_type === 'message' && event.role === 'assistant').length,
        title: null,
      };
      this.chatHistory = events
        .filter((event) => event.event_type === 'message' && event.role)
        .map((event) => {
          const cleaned = cleanAIResponse(event.content ?? '');
          const message: AiMessage = { id: event.id, role: event.role as AiMessage['role'], content: cleaned.content };
          if (cleaned.suggestions.length > 0) message.suggestions = cleaned.suggestions;
          return message;
        });
    } catch (error) {
      console.error('[ChatStore] Failed to load session:', error);
    }
  }

  async startNewSession(): Promise<void> {
    const tickets = this.#d.tickets;
    if (tickets.currentSession) {
      try {
        await tickets.endSession();
      } catch (error) {
        console.error('[ChatStore] Failed to end current session:', error);
      }
    }
    this.chatHistory = [];
    this.toolCalls = [];
    try {
      await tickets.startSession();
    } catch (error) {
      console.error('[ChatStore] Failed to start new session:', error);
    }
  }

  showInlineMessage(text: string, type: InlineMessageType = 'info'): void {
    clearTimeout(this.#inlineTimer);
    this.inlineMessage = { text, type, visible: true };
    this.#inlineTimer = setTimeout(() => {
      this.inlineMessage = { ...this.inlineMessage, visible: false };
    }, INLINE_MESSAGE_MS);
  }
}

function toolLine(short: string): string {
  switch (short) {
    case 'clipboard_write':
      return t('spotlight.tools.clipboardWrite');
    case 'clipboard_read':
      return t('spotlight.tools.clipboardRead');
    case 'send_email':
      return t('spotlight.tools.sendEmail');
    default:
      return `- **${short.replace(/_/g, ' ')}**: ${t('common.ok')}`;
  }
}

export const chatStore = new ChatStore();

// The window's conversation, for the end-to-end tests.
declare global {
  interface Window {
    __KESMOR_CHAT__?: ChatStore;
  }
}
if (typeof window !== 'undefined') window.__KESMOR_CHAT__ = chatStore;
