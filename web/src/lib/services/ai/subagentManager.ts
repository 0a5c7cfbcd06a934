// Subagents: named assistants with their own provider, model, instructions,
// tool servers and skills.
//
//   resolveSubagentFromMention   "@handle rest" typed in the spotlight
//   delegateToSubagent           a task run in isolation: a chat client of its
//                                own, its own tools, at most three tool passes
//   getDisplayNameForSubagent    how a running delegation is shown
//
// Nothing outlives a call. The tool calls of a delegated run (and of a hook
// run, which shares runGatedToolCall) go through the same gate as the main
// tool loop: only the names offered to that run execute, each routed to the
// server that listed it; write, exec and critical calls wait for the user's
// consent (a hook run, which nobody watches, is refused them); every call is
// audited under its run's source, and every result is sanitised before the
// model reads it.

import { nativeToolsGateway, type NativeToolsGateway } from '$lib/gateways/native-tools.gateway';
import type { McpServer, Skill, Subagent } from '$lib/stores/settingsRecords';
import { auditLogger, type AuditLogger, type NewAuditEntry } from '$lib/utils/auditLogger';
import { cutAtCodePoint } from '$lib/utils/text';
import { AiService } from './ai';
import { mcpService, type McpService, WEB_SEARCH_TOOL_NAME } from './mcp.service';
import {
  nameRequestTools,
  NATIVE_SERVER_ID,
  SEND_EMAIL_SKILL_ID,
  serverTools,
  subagentCallName,
  WEB_SEARCH_SERVER_ID,
  type McpToolData,
  type RoutedTool,
  type ToolRoute,
  type ToolRoutes,
} from './messageBuilder';
import { emailRequest, mailDraftScript } from './emailDraft';
import { argumentsText } from './messages';
import { requestToolConfirmation } from './securityManager.svelte';
import {
  CANCELLED_BY_USER,
  failureMessage,
  passToolGate,
  sanitizeToolResult,
  toolErrorAnswer,
  type ConfirmTool,
} from './toolGate';
import type { AiFunctionTool, AiMessage, AiResponse, AiToolCall, ExecutionContext } from './types';

export interface SubagentResolution {
  /** The subagent's name as stored. */
  subagentName: string;
  subagent: Subagent;
  /** The request without the mention. */
  query: string;
  selectedProvider: string;
  selectedModel: string;
  /** The given servers named by the subagent, in the given order, enabled or not. */
  mcpServers: McpServer[];
  /** The given enabled skills named by id, in the given order. */
  skills: Skill[];
}

export const MAX_ITERATIONS = 3;
const MENTION = /^@([A-Za-z0-9_-]+)\s+([\s\S]+)$/;

function idList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : [];
}

/** The subagent a request "@handle rest" addresses, or null. */
export function resolveSubagentFromMention(
  currentQuery: string,
  subagents: readonly Subagent[],
  skills: readonly Skill[],
  mcpServers: readonly McpServer[],
): SubagentResolution | null {
  const match = MENTION.exec(currentQuery);
  if (!match) return null;
  const handle = match[1].toLowerCase();
  const subagent = subagents.find(
    (candidate) => candidate.enabled && typeof candidate.name === 'string' && subagentCallName(candidate) === handle,
  );
  if (!subagent) return null;
  const serverIds = idList(subagent.mcpServerIds);
  const skillIds = idList(subagent.skillIds);
  return {
    subagentName: subagent.name,
    subagent,
    query: match[2],
    selectedProvider: subagent.provider,
    selectedModel: subagent.model,
    mcpServers: mcpServers.filter((server) => serverIds.includes(server.id)),
    skills: skills.filter((skill) => skill.enabled && skillIds.includes(skill.id)),
  };
}

// A delegated run also accepts skill names in skillIds.
function runSkills(subagent: Subagent, skills: readonly Skill[]): Skill[] {
  const ids = idList(subagent.skillIds);
  return skills.filter((skill) => ids.includes(skill.id) || ids.includes(skill.name));
}

/** Its servers' and skills' names, else its name; "subagent" without one. */
export function getDisplayNameForSubagent(
  subagent: Subagent | null | undefined,
  mcpServers: readonly McpServer[],
  skills: readonly Skill[],
): string {
  if (!subagent) return 'subagent';
  const serverIds = idList(subagent.mcpServerIds);
  const names = [
    ...mcpServers.filter((server) => serverIds.includes(server.id)).map((server) => server.name),
    ...runSkills(subagent, skills).map((skill) => skill.name),
  ];
  return names.length > 0 ? names.join(', ') : subagent.name;
}

// ---------------------------------------------------------------------------
// The gate of delegated and hook runs

/** Runs one offered call on its server; the gate has checked and confirmed it. */
export type ToolExecutor = (route: ToolRoute, args: Record<string, unknown>, call: AiToolCall) => Promise<unknown>;

export interface GateDeps {
  confirm: ConfirmTool;
  audit: Pick<AuditLogger, 'log'>;
}

export interface GatedRun {
  routes: ToolRoutes;
  /** The audit source: "subagent:<name>" or "hook:<name>". */
  source: string;
  /** Nobody to ask: write, exec and critical calls run only when always allowed. */
  unattended?: boolean;
  signal?: AbortSignal;
  execute: ToolExecutor;
  /** The answer of a call whose tool failed; "Error: <message>" unless given. */
  failure?: (message: string) => string;
}

export const defaultGateDeps: GateDeps = { confirm: requestToolConfirmation, audit: auditLogger };

// How much of a result the audit log keeps.
const RESULT_DETAILS_LIMIT = 500;

// The dialog shows one call at a time, and a new question would settle the
// open one as refused: runs that go on side by side (two delegations of one
// answer) ask one after the other.
let confirmations: Promise<unknown> = Promise.resolve();

function queued(confirm: ConfirmTool): ConfirmTool {
  return (...args) => {
    const ask = () => confirm(...args);
    const answer = confirmations.then(ask, ask);
    confirmations = answer.catch(() => false);
    return answer;
  };
}

/**
 * The text that answers one call of a run. The call runs only when its name
 * was offered, its arguments are a JSON object and, for a risky tool, the
 * user agreed; otherwise the answer says why. A failure of the tool itself
 * is "Error: <message>" (or the run's own form). Never rejects.
 */
export async function runGatedToolCall(call: AiToolCall, run: GatedRun, deps: GateDeps = defaultGateDeps): Promise<string> {
  const argsText = argumentsText(call.function?.arguments).trim() || '{}';
  let args: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(argsText);
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new Error('not a JSON object');
    args = parsed as Record<string, unknown>;
  } catch (error) {
    return toolErrorAnswer(`Invalid JSON arguments: ${failureMessage(error)}`);
  }

  const audit = { log: (entry: NewAuditEntry) => deps.audit.log({ ...entry, source: run.source }) };
  const verdict = await passToolGate(call, {
    routes: run.routes,
    mode: run.unattended ? 'unattended' : 'interactive',
    signal: run.signal,
    confirm: run.unattended ? deps.confirm : queued(deps.confirm),
    audit,
  });
  if (!verdict.allowed) return verdict.reason === 'denied' ? `Error: ${CANCELLED_BY_USER}` : verdict.answer;
  const route = verdict.route;

  let text: string;
  try {
    text = sanitizeToolResult(await run.execute(route, args, call));
  } catch (error) {
    const message = failureMessage(error);
    text = run.failure ? run.failure(message) : `Error: ${message}`;
  }
  void audit.log({ type: 'tool_result', toolName: route.name, details: cutAtCodePoint(text, RESULT_DETAILS_LIMIT) }).catch(() => {});
  return text;
}

// ---------------------------------------------------------------------------
// Delegated runs

export interface SubagentDeps {
  createAiService: () => Pick<AiService, 'chat'>;
  mcp: Pick<McpService, 'callTool' | 'searchWeb'>;
  nativeTools: Pick<NativeToolsGateway, 'execute'>;
  gate: GateDeps;
}

const LANGUAGE_INSTRUCTION = {
  en: '\n\nIMPORTANT: Answer in the SAME language as the user message below. If the message is in Portuguese, answer in Portuguese. If in English, answer in English. NEVER switch languages.',
  pt: '\n\nIMPORTANTE: Responda no MESMO idioma da mensagem do usuário abaixo. Se a mensagem estiver em português, responda em português. Se estiver em inglês, responda em inglês. NUNCA mude de idioma.',
} as const;

const SEND_EMAIL_TOOL: AiFunctionTool = {
  type: 'function',
  function: {
    name: 'send_email',
    description: 'Send or draft an email',
    parameters: {
      type: 'object',
      properties: Object.fromEntries(
        ['to', 'subject', 'context', 'tone', 'language', 'mode'].map((key) => [key, { type: 'string' }]),
      ),
      required: ['to', 'context'],
    },
  },
};

function skillTool(skill: Skill): RoutedTool {
  if (skill.id === SEND_EMAIL_SKILL_ID) {
    return { tool: SEND_EMAIL_TOOL, route: { name: 'send_email', kind: 'skill', skillId: skill.id } };
  }
  return {
    tool: {
      type: 'function',
      function: {
        name: skill.id,
        description: skill.description || `Skill: ${skill.name}`,
        parameters: { type: 'object', properties: { input: { type: 'string' } } },
      },
    },
    route: { name: skill.id, kind: 'skill', skillId: skill.id },
  };
}

/**
 * A delegated run's tools in their order: web search (when the subagent
 * allows it), the native tools, its servers' tools, its skills.
 */
export function buildSubagentTools(subagent: Subagent, allMcpTools: readonly McpToolData[], skills: readonly Skill[]): RoutedTool[] {
  const serverIds = idList(subagent.mcpServerIds);
  const own = allMcpTools.filter(
    (entry) => serverIds.includes(entry.server?.id) && entry.server.id !== NATIVE_SERVER_ID && entry.server.id !== WEB_SEARCH_SERVER_ID,
  );
  const native = allMcpTools.filter((entry) => entry.server?.id === NATIVE_SERVER_ID);
  const search = subagent.webSearchEnabled ? allMcpTools.filter((entry) => entry.server?.id === WEB_SEARCH_SERVER_ID) : [];
  return [
    ...serverTools([...search, ...native, ...own], { whole: true }),
    ...runSkills(subagent, skills).map(skillTool),
  ];
}

/** The system text of a delegated run. */
export function subagentSystemText(subagent: Subagent, locale?: string, systemPromptOverride?: string): string {
  const pt = typeof locale === 'string' && locale.startsWith('pt');
  const fallback = pt
    ? `Você é ${subagent.name}. ${subagent.description ?? ''}`
    : `You are ${subagent.name}. ${subagent.description ?? ''}`;
  const instructions = systemPromptOverride || subagent.systemPrompt || fallback;
  return instructions + LANGUAGE_INSTRUCTION[pt ? 'pt' : 'en'];
}

const argText = (value: unknown): string => (typeof value === 'string' ? value : '');

export class SubagentRunner {
  readonly #deps: SubagentDeps;

  constructor(deps: SubagentDeps) {
    this.#deps = deps;
  }

  /**
   * The final answer of a task run as the subagent. A failed model call
   * rejects with its error; a failed tool call becomes that call's answer.
   */
  async delegate(
    subagent: Subagent,
    task: string,
    allMcpTools: readonly McpToolData[],
    mcpServers: readonly McpServer[],
    skills: readonly Skill[],
    baseUrl: string,
    locale?: string,
    systemPromptOverride?: string,
    signal?: AbortSignal,
  ): Promise<string> {
    void mcpServers; // the servers' tools arrive discovered in allMcpTools
    const ai = this.#deps.createAiService();
    const ownSkills = runSkills(subagent, skills);
    const { tools, routes } = nameRequestTools(buildSubagentTools(subagent, allMcpTools, skills));
    const context: ExecutionContext = { provider: subagent.provider, model: subagent.model, baseUrl };
    const messages: AiMessage[] = [
      { role: 'system', content: subagentSystemText(subagent, locale, systemPromptOverride) },
      { role: 'user', content: task },
    ];
    const run: GatedRun = {
      routes,
      source: `subagent:${subagent.name}`,
      signal,
      execute: (route, args) => this.#execute(route, args, ownSkills, context),
    };

    let answer: AiResponse = await ai.chat(messages, tools, context, signal);
    for (let pass = 0; pass < MAX_ITERATIONS && answer.toolCalls?.length; pass++) {
      messages.push({ role: 'assistant', content: answer.content ?? '', tool_calls: answer.toolCalls });
      for (const call of answer.toolCalls) {
        const content = await runGatedToolCall(call, run, this.#deps.gate);
        messages.push({ role: 'tool', tool_call_id: call.id, content });
      }
      answer = await ai.chat(messages, tools, context, signal);
    }
    return answer.content ?? '';
  }

  async #execute(route: ToolRoute, args: Record<string, unknown>, skills: readonly Skill[], context: ExecutionContext): Promise<unknown> {
    if (route.kind === 'skill') {
      if (route.name === 'send_email') return this.#sendEmail(args, context);
      const skill = skills.find((candidate) => candidate.id === route.skillId);
      if (!skill) throw new Error(`Skill ${route.skillId} not found`);
      return `[Skill: "${skill.name}"]\n${skill.content || 'Skill executada.'}\n\nProsseguindo com as instruções acima.`;
    }
    if (route.serverId === NATIVE_SERVER_ID) {
      const name = (route.toolName ?? route.name).replace(/^native__/, '');
      return this.#deps.nativeTools.execute(name, args);
    }
    if (route.name === WEB_SEARCH_TOOL_NAME) {
      const count = Number(args.num_results);
      const results = await this.#deps.mcp.searchWeb(argText(args.query), Number.isFinite(count) && count > 0 ? count : 10);
      return JSON.stringify(results);
    }
    return this.#deps.mcp.callTool(route.serverId ?? '', route.toolName ?? route.name, args);
  }

  // Writes the body with the subagent's model, then hands a draft to the mail
  // program; the draft's failure is told, the body's failure rejects.
  async #sendEmail(args: Record<string, unknown>, context: ExecutionContext): Promise<string> {
    const { to, subject, prompt } = emailRequest(args);
    const writer = this.#deps.createAiService();
    const answer = await writer.chat(
      [
        { role: 'system', content: 'You are an email writer.' },
        { role: 'user', content: prompt },
      ],
      [],
      context,
    );
    const body = (answer.content ?? '').trim();
    try {
      await this.#deps.nativeTools.execute('run_applescript', { script: mailDraftScript(to, subject, body), timeout: 30 });
    } catch (error) {
      return `Erro ao abrir Mail.app: ${failureMessage(error)}`;
    }
    return `📧 Rascunho aberto no Mail.app para revisão.\nTo: ${to}\nSubject: ${subject}`;
  }
}

export const defaultSubagentDeps: SubagentDeps = {
  createAiService: () => new AiService(),
  mcp: mcpService,
  nativeTools: nativeToolsGateway,
  gate: defaultGateDeps,
};

export const subagentRunner = new SubagentRunner(defaultSubagentDeps);

/** Runs a task as the subagent; see SubagentRunner.delegate. */
export function delegateToSubagent(
  subagent: Subagent,
  task: string,
  allMcpTools: readonly McpToolData[],
  mcpServers: readonly McpServer[],
  skills: readonly Skill[],
  baseUrl: string,
  locale?: string,
  systemPromptOverride?: string,
  signal?: AbortSignal,
): Promise<string> {
  return subagentRunner.delegate(subagent, task, allMcpTools, mcpServers, skills, baseUrl, locale, systemPromptOverride, signal);
}
