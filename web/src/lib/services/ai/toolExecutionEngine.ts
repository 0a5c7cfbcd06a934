// The tool loop: between the model and every tool it may call. The chat
// store hands it the model's first answer when that answer calls tools; the
// loop shows each call, lets the tool gate admit it (offered names only, the
// user's consent for risky calls), runs the admitted calls concurrently,
// answers every call in call order with a sanitised result, and asks the
// model again, at most MAX_ITERATIONS times.
//
// A call is routed by the tool's own name (its route), never by the name the
// model used; the assistant message keeps the called names, so the provider
// sees its own calls answered. A single call's failure becomes that call's
// answer; only a failed follow-up of the model fails the loop.

import { t } from '$lib/i18n';
import { nativeToolsGateway, type NativeToolsGateway } from '$lib/gateways/native-tools.gateway';
import { systemGateway, type SystemGateway } from '$lib/gateways/system.gateway';
import type { ProviderConfig } from '$lib/constants/providers';
import type { Hook, McpServer, Skill, Subagent } from '$lib/stores/settingsRecords';
import { auditLogger } from '$lib/utils/auditLogger';
import { TOOL_RISK_ORDER, getToolRiskLevel, type ToolRiskLevel } from '$lib/utils/promptSanitizer';
import { cutAtCodePoint } from '$lib/utils/text';
import { parseCron } from '$lib/services/scheduler/cron';
import { aiService, type AiService } from './ai';
import { mcpService, type McpService } from './mcp.service';
import {
  NATIVE_SERVER_ID,
  SEND_EMAIL_SKILL_ID,
  WEB_SEARCH_SERVER_ID,
  subagentCallName,
  type McpToolData,
  type ToolRoute,
  type ToolRoutes,
} from './messageBuilder';
import { emailRequest, mailDraftScript } from './emailDraft';
import { argumentsText, isPlainObject } from './messages';
import { requestToolConfirmation } from './securityManager.svelte';
import { delegateToSubagent, getDisplayNameForSubagent } from './subagentManager';
import {
  CANCELLED_BY_USER,
  failureMessage,
  passToolGate,
  resultText,
  sanitizeToolResult,
  toolErrorAnswer,
  toolNotFoundMessage,
  type ConfirmTool,
} from './toolGate';
import type { AiFunctionTool, AiMessage, AiResponse, AiToolCall } from './types';

export { NATIVE_TOOLS } from './toolGate';

export const MAX_ITERATIONS = 5;
export const ALREADY_PROCESSED = 'Já processado. Ignorado.';
const DEFAULT_SEARCH_RESULTS = 10;
const LOGGED_INPUT_LIMIT = 500;
const LOGGED_OUTPUT_LIMIT = 1000;
const AUDIT_DETAILS_LIMIT = 200;
const PAUSE_MS: Readonly<Record<ToolRiskLevel, number>> = { read: 0, write: 500, exec: 1000, critical: 1000 };
const EMAIL_WRITER_FALLBACK = 'You are an email writer. Write only the email body, no JSON.';

export type ToolCallStatus = 'pending' | 'executing' | 'completed' | 'error';

/** One call as the spotlight shows it. */
export interface ToolCall {
  id: string;
  /** The name the model called (a delegation's second record: the subagent's label). */
  name: string;
  /** The arguments as JSON text (a delegation's second record: the task). */
  arguments: string;
  status: ToolCallStatus;
  result?: string;
}

/** What the loop reads and writes of the settings. */
export interface ToolLoopSettings {
  skills: Skill[];
  subagents: Subagent[];
  mcpServers: McpServer[];
  hooks: Hook[];
  readonly configs: Readonly<Record<string, ProviderConfig | undefined>>;
  readonly locale: string;
  /** Writes every setting; rejects when a write fails. */
  save(): Promise<void>;
}

/** What the loop logs in the conversation history. */
export interface ToolLoopHistory {
  logToolCall(toolName: string, input: string, output: string, durationMs: number, success: boolean): Promise<string>;
  logMessage(role: 'assistant', content: string, total?: number, prompt?: number, completion?: number): Promise<string>;
}

export interface ToolExecutionContext {
  /** The request's messages; the loop appends the calls and their answers to this very list. */
  currentMessages: AiMessage[];
  /** The tools of the first request, offered again with every follow-up. */
  tools: AiFunctionTool[];
  /** Where each offered tool goes, by the name it was sent under. */
  routes: Pick<ToolRoutes, 'resolve'>;
  mcpToolsData: McpToolData[];
  ticketStore: ToolLoopHistory;
  settingsStore: ToolLoopSettings;
  abortController: AbortController | null;
  setToolCalls(calls: ToolCall[]): void;
  getToolCalls(): ToolCall[];
  setCurrentAction?(action: string): void;
  getCurrentAction?(): string;
  usedSubagentName?: string | null;
  initialAiResponse: AiResponse;
}

export interface ToolLoopResult {
  aiResponse: AiResponse;
  finalMessages: AiMessage[];
  rawContent: string;
}

export interface ToolLoopDeps {
  ai: Pick<AiService, 'chat'>;
  mcp: Pick<McpService, 'callTool' | 'searchWeb'>;
  nativeTools: Pick<NativeToolsGateway, 'execute'>;
  system: Pick<SystemGateway, 'openAccessibilitySettings' | 'openScreenRecordingSettings' | 'openAutomationSettings'>;
  confirm: ConfirmTool;
  audit: { log(entry: Parameters<typeof auditLogger.log>[0]): Promise<void> };
  delegateToSubagent: typeof delegateToSubagent;
  getDisplayNameForSubagent: typeof getDisplayNameForSubagent;
  /** Whether the hook scheduler reads a cron expression. */
  isValidCron(expression: string): boolean;
  sleep(ms: number): Promise<void>;
  now(): number;
  newId(): string;
}

export const defaultToolLoopDeps: ToolLoopDeps = {
  ai: aiService,
  mcp: mcpService,
  nativeTools: nativeToolsGateway,
  system: systemGateway,
  confirm: requestToolConfirmation,
  audit: auditLogger,
  delegateToSubagent,
  getDisplayNameForSubagent,
  isValidCron: (expression) => parseCron(expression) !== null,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
  newId: () => crypto.randomUUID(),
};

/** The part of a name after its first "__" (the whole name when it has none or starts with it). */
function afterFirstSeparator(name: string): { server: string; short: string } {
  const at = name.indexOf('__');
  return at > 0 ? { server: name.slice(0, at), short: name.slice(at + 2) } : { server: '', short: name };
}

function numberOfResults(value: unknown): number {
  const count = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(count) && count > 0 ? Math.floor(count) : DEFAULT_SEARCH_RESULTS;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function requiredName(args: Record<string, unknown>): string {
  const name = args.name;
  if (typeof name !== 'string' || name.trim() === '') throw new Error('The argument "name" is required');
  return name;
}

type Parsed = { ok: true; args: Record<string, unknown> } | { ok: false; reason: string };

// "" stands for no arguments; anything else must be a JSON object.
function parseArguments(argsText: string): Parsed {
  if (argsText.trim() === '') return { ok: true, args: {} };
  try {
    const value: unknown = JSON.parse(argsText);
    if (isPlainObject(value)) return { ok: true, args: value };
    return { ok: false, reason: 'the arguments are not a JSON object' };
  } catch (error) {
    return { ok: false, reason: failureMessage(error) };
  }
}

interface Admitted {
  index: number;
  call: AiToolCall;
  route: ToolRoute;
  riskLevel: ToolRiskLevel;
  argsText: string;
}

class ToolLoop {
  readonly #context: ToolExecutionContext;
  readonly #deps: ToolLoopDeps;
  readonly #signal: AbortSignal | undefined;

  constructor(context: ToolExecutionContext, deps: ToolLoopDeps) {
    this.#context = context;
    this.#deps = deps;
    this.#signal = context.abortController?.signal;
  }

  async run(): Promise<ToolLoopResult> {
    const context = this.#context;
    let response = context.initialAiResponse;
    let raw = response.content ?? '';
    let pending = response.toolCalls ?? [];
    let iterations = 0;

    while (pending.length > 0 && iterations < MAX_ITERATIONS && !this.#signal?.aborted) {
      iterations++;
      context.setToolCalls(
        pending.map((call) => ({
          id: call.id,
          name: call.function?.name ?? '',
          arguments: argumentsText(call.function?.arguments) || '{}',
          status: 'executing' as const,
        })),
      );
      context.currentMessages.push({ role: 'assistant', content: raw, tool_calls: pending });

      const answers = await this.#answerCalls(pending);
      pending.forEach((call, index) => {
        context.currentMessages.push({ role: 'tool', tool_call_id: call.id ?? '', content: answers[index] });
      });

      response = await this.#deps.ai.chat(context.currentMessages, context.tools, undefined, this.#signal);
      raw = response.content ?? '';
      pending = response.toolCalls ?? [];
      const usage = response.usage;
      if (usage?.totalTokens) {
        void context.ticketStore.logMessage(
          'assistant',
          cutAtCodePoint(raw, LOGGED_OUTPUT_LIMIT),
          usage.totalTokens,
          usage.promptTokens,
          usage.completionTokens,
        );
      }
    }
    return { aiResponse: response, finalMessages: context.currentMessages, rawContent: raw };
  }

  // One answer per call, in call order.
  async #answerCalls(calls: AiToolCall[]): Promise<string[]> {
    const answers: string[] = new Array(calls.length).fill('');
    const admitted: Admitted[] = [];

    // Consent, one dialog at a time, in call order.
    for (const [index, call] of calls.entries()) {
      const verdict = await passToolGate(call, {
        routes: this.#context.routes,
        mode: 'interactive',
        signal: this.#signal,
        confirm: this.#deps.confirm,
        audit: this.#deps.audit,
      });
      if (verdict.allowed) {
        admitted.push({ index, call, route: verdict.route, riskLevel: verdict.riskLevel, argsText: verdict.argsText });
        continue;
      }
      answers[index] = verdict.answer;
      const shown = verdict.reason === 'not_offered' ? toolNotFoundMessage(call.function?.name ?? '') : CANCELLED_BY_USER;
      this.#update(call.id, 'error', verdict.reason === 'denied' ? CANCELLED_BY_USER : shown);
    }

    // One e-mail per iteration: a model that calls the writer twice would send twice.
    let emailSeen = false;
    const toRun = admitted.filter((entry) => {
      if (afterFirstSeparator(entry.route.name).short !== 'send_email') return true;
      if (!emailSeen) return (emailSeen = true);
      answers[entry.index] = ALREADY_PROCESSED;
      this.#update(entry.call.id, 'completed', ALREADY_PROCESSED);
      return false;
    });

    const results = await Promise.all(toRun.map((entry) => this.#runCall(entry)));
    toRun.forEach((entry, i) => {
      const content = sanitizeToolResult(results[i]);
      answers[entry.index] = content;
      void this.#deps.audit
        .log({ type: 'tool_result', toolName: entry.route.name, details: cutAtCodePoint(content, AUDIT_DETAILS_LIMIT) })
        .catch(() => {});
    });

    const highest = toRun.reduce<ToolRiskLevel>(
      (top, entry) => (TOOL_RISK_ORDER[entry.riskLevel] > TOOL_RISK_ORDER[top] ? entry.riskLevel : top),
      'read',
    );
    if (toRun.length > 0 && PAUSE_MS[highest] > 0) await this.#deps.sleep(PAUSE_MS[highest]);
    return answers;
  }

  // Reads the whole list and replaces it: concurrent calls never lose an update.
  #update(id: string, status: ToolCallStatus, result?: string): void {
    const calls = this.#context.getToolCalls();
    this.#context.setToolCalls(calls.map((call) => (call.id === id ? { ...call, status, result } : call)));
  }

  #append(record: ToolCall): void {
    this.#context.setToolCalls([...this.#context.getToolCalls(), record]);
  }

  async #runCall(entry: Admitted): Promise<string> {
    const { call, route } = entry;
    const start = this.#deps.now();
    const { short } = afterFirstSeparator(route.name);
    const parsed = parseArguments(entry.argsText);
    if (!parsed.ok) return this.#failed(entry, {}, start, `Invalid JSON arguments: ${parsed.reason}`);
    const args = parsed.args;
    try {
      if (route.kind === 'management') {
        const answer = await this.#manage(route.name, args);
        this.#update(call.id, 'completed', answer);
        return answer;
      }
      if (route.kind === 'delegation') return await this.#delegate(call, args);

      void this.#context.ticketStore.logToolCall(short, cutAtCodePoint(JSON.stringify(args), LOGGED_INPUT_LIMIT), '', 0, true);
      const answer = resultText(await this.#execute(route, args));
      this.#update(call.id, 'completed', answer);
      return answer;
    } catch (failure) {
      return this.#failed(entry, args, start, failureMessage(failure));
    }
  }

  #failed(entry: Admitted, args: Record<string, unknown>, start: number, message: string): string {
    this.#openSettingsHints(message);
    this.#update(entry.call.id, 'error', message);
    const { short } = afterFirstSeparator(entry.route.name);
    void this.#context.ticketStore.logToolCall(
      short,
      cutAtCodePoint(JSON.stringify(args), LOGGED_INPUT_LIMIT),
      `Error: ${message}`,
      this.#deps.now() - start,
      false,
    );
    return toolErrorAnswer(message);
  }

  // Desktops that gate automation behind a permission pane get pointed at it;
  // elsewhere the back end refuses and only a console line remains.
  #openSettingsHints(message: string): void {
    const system = this.#deps.system;
    const hints: [RegExp, () => Promise<void>, string][] = [
      [/-1728|frontmost|Accessibility/, () => system.openAccessibilitySettings(), 'accessibility'],
      [/display|-1719|Screen Recording|could not create/, () => system.openScreenRecordingSettings(), 'screen recording'],
      [/AUTOMATION_PERMISSION_DENIED|not authorized|-1743/, () => system.openAutomationSettings(), 'automation'],
    ];
    for (const [pattern, open, what] of hints) {
      if (!pattern.test(message)) continue;
      open().catch((error) => console.warn(`[Spotlight] Failed to open ${what} settings:`, error));
    }
  }

  async #execute(route: ToolRoute, args: Record<string, unknown>): Promise<unknown> {
    const settings = this.#context.settingsStore;
    if (route.kind === 'skill') {
      if (route.name === 'send_email') return this.#writeEmail(args);
      const skill = settings.skills.find((candidate) => candidate.id === (route.skillId ?? route.name));
      if (!skill) throw new Error(toolNotFoundMessage(route.name));
      return `[Skill: "${skill.name}"]\n${skill.content || 'Skill executada.'}\n\nProsseguindo com as instruções acima.`;
    }

    const toolName = route.toolName ?? route.name;
    if (route.serverId === WEB_SEARCH_SERVER_ID) {
      return JSON.stringify(await this.#deps.mcp.searchWeb(text(args.query), numberOfResults(args.num_results)));
    }
    if (route.serverId === NATIVE_SERVER_ID) return this.#deps.mcp.callTool(NATIVE_SERVER_ID, toolName, args);
    const discovered = this.#context.mcpToolsData.find((entry) => entry.server.id === route.serverId);
    const stored = settings.mcpServers.find((server) => server.id === route.serverId);
    const serverId = discovered?.server.id ?? stored?.id;
    if (!serverId) throw new Error(`Server ${afterFirstSeparator(route.name).server || route.serverName} not found`);
    return this.#deps.mcp.callTool(serverId, toolName, args);
  }

  async #delegate(call: AiToolCall, args: Record<string, unknown>): Promise<string> {
    const settings = this.#context.settingsStore;
    const wanted = text(args.subagent_name);
    const task = text(args.task);
    const subagent = settings.subagents.find(
      (candidate) => candidate?.enabled && typeof candidate.name === 'string' && subagentCallName(candidate) === wanted,
    );
    const label = this.#deps.getDisplayNameForSubagent(subagent ?? null, settings.mcpServers, settings.skills);
    this.#append({ id: call.id, name: label, arguments: task, status: 'executing' });

    if (!subagent || !task) {
      const answer = `Subagente "${wanted}" não encontrado ou task vazia.`;
      this.#update(call.id, 'error', answer);
      return answer;
    }
    const baseUrl = settings.configs[subagent.provider]?.baseUrl ?? '';
    const history = this.#context.ticketStore;
    void history.logToolCall(`subagent:${subagent.name}`, task, '', 0, true);
    const result = await this.#deps.delegateToSubagent(
      subagent,
      task,
      this.#context.mcpToolsData,
      settings.mcpServers,
      settings.skills,
      baseUrl,
      settings.locale,
      undefined,
      this.#signal,
    );
    void history.logToolCall(`subagent:${subagent.name}`, task, cutAtCodePoint(result, LOGGED_OUTPUT_LIMIT), 0, true);
    this.#update(call.id, 'completed', result);
    return result;
  }

  // The management tools change the stored configuration: the answer waits
  // for the save, and a save that fails takes the new record back out.
  async #manage(name: string, args: Record<string, unknown>): Promise<string> {
    const settings = this.#context.settingsStore;
    const newId = this.#deps.newId;
    switch (name) {
      case 'quilm__create_skill': {
        const skill: Skill = {
          id: newId(),
          name: requiredName(args),
          description: text(args.description),
          content: text(args.content),
          enabled: true,
          origin: 'user',
        };
        await this.#store('skills', skill);
        return `Skill "${skill.name}" criada com sucesso! ID: ${skill.id}`;
      }
      case 'quilm__create_subagent': {
        const list = (value: unknown) => (Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []);
        const subagent: Subagent = {
          id: newId(),
          name: requiredName(args),
          description: text(args.description),
          model: text(args.model),
          provider: text(args.provider),
          systemPrompt: text(args.systemPrompt),
          mcpServerIds: list(args.mcpServerIds),
          skillIds: list(args.skillIds),
          enabled: true,
          osIntegrationEnabled: typeof args.osIntegrationEnabled === 'boolean' ? args.osIntegrationEnabled : true,
          webSearchEnabled: typeof args.webSearchEnabled === 'boolean' ? args.webSearchEnabled : false,
        };
        await this.#store('subagents', subagent);
        return `Subagente "${subagent.name}" criado com sucesso! ID: ${subagent.id}`;
      }
      case 'quilm__list_available_resources': {
        const lines = (records: readonly { id: string; name: string }[]) =>
          records.length > 0 ? records.map((record) => `- ${record.name} (ID: ${record.id})`).join('\n') : t('spotlight.none');
        return (
          `### MCP Servers:\n${lines(settings.mcpServers)}\n\n### Skills:\n${lines(settings.skills)}` +
          `\n\n### ${t('tabs.subagents')}:\n${lines(settings.subagents)}`
        );
      }
      case 'quilm__create_hook': {
        const hookName = requiredName(args);
        const type = args.triggerType === 'manual' ? 'manual' : args.triggerType === undefined || args.triggerType === 'cron' ? 'cron' : null;
        if (!type) throw new Error(`Unknown trigger type "${String(args.triggerType)}"`);
        const cronExpression = text(args.cronExpression);
        if (type === 'cron' && !this.#deps.isValidCron(cronExpression)) {
          throw new Error(`Invalid cron expression "${cronExpression}"`);
        }
        const hook: Hook = {
          id: newId(),
          name: hookName,
          prompt: text(args.prompt),
          trigger: type === 'cron' ? { type, cronExpression } : { type },
          subagentId: typeof args.subagentId === 'string' ? args.subagentId : undefined,
          enabled: true,
        } as Hook;
        await this.#store('hooks', hook);
        return type === 'cron'
          ? `Hook "${hookName}" agendado com sucesso para "${cronExpression}"!`
          : `Hook manual "${hookName}" criado com sucesso!`;
      }
      default:
        throw new Error(toolNotFoundMessage(name));
    }
  }

  async #store<K extends 'skills' | 'subagents' | 'hooks'>(key: K, record: ToolLoopSettings[K][number]): Promise<void> {
    const settings = this.#context.settingsStore;
    const before = settings[key];
    (settings[key] as unknown[]) = [...before, record];
    try {
      await settings.save();
    } catch (error) {
      (settings[key] as unknown[]) = (settings[key] as { id: string }[]).filter((entry) => entry.id !== (record as { id: string }).id);
      throw new Error(`The settings could not be saved: ${failureMessage(error)}`);
    }
  }

  // The writer drafts the body with the model, then hands the draft to the
  // desktop's mail client.
  async #writeEmail(args: Record<string, unknown>): Promise<string> {
    const skill = this.#context.settingsStore.skills.find((candidate) => candidate.id === SEND_EMAIL_SKILL_ID);
    const system = skill?.content || EMAIL_WRITER_FALLBACK;
    const { to, subject, prompt } = emailRequest(args);
    const answer = await this.#deps.ai.chat([
      { role: 'system', content: system },
      { role: 'user', content: prompt },
    ]);
    const body = (answer.content ?? '').trim();
    try {
      await this.#deps.nativeTools.execute('run_applescript', { script: mailDraftScript(to, subject, body), timeout: 30 });
    } catch (error) {
      throw new Error(`Failed to open Mail.app: ${failureMessage(error)}`);
    }
    return `📧 Rascunho aberto no Mail.app para revisão.\nTo: ${to}\nSubject: ${subject}\n\nAção concluída. Não gere outro email — apenas informe o usuário.`;
  }
}

/** Runs the tool calls of the first answer and the answers after it; see the top of this file. */
export function executeToolLoop(context: ToolExecutionContext, deps: ToolLoopDeps = defaultToolLoopDeps): Promise<ToolLoopResult> {
  return new ToolLoop(context, deps).run();
}
