// Hooks: stored prompts the assistant answers on a cron schedule (in the
// "search" window, hidden or not) or when the user presses a hook's run
// button (in the window that has it). Every window has its own instance.
//
// The schedule keeps, per enabled cron hook, the time of its next occurrence,
// and checks at least once a minute (a timer of a year's length would fire at
// once, and a hidden page's timers run late): each check runs every hook
// whose time has come, in list order and one at a time, re-reading each hook
// just before it runs, and computes that hook's next time from the moment of
// the check. So:
//   - a timer late by any amount still runs each minute's occurrence;
//   - occurrences missed while the machine slept, or while the hook's own
//     run went on, run once (or not at all while it runs), never queued up;
//   - a hook changed, added or removed is seen at the next check, which a
//     change of the hook list brings forward;
//   - a clock set back starts every hook's schedule again from now;
//   - a hook never overlaps itself in a window, and a run that takes more
//     than 15 minutes stops holding up the others.
//
// A run asks the model once, answers its tool calls once (through the tool
// gate, unattended: a risky call that the user has not allowed for good is
// refused) and asks again; the result is stored in `hook_results`, sent as
// "hook_result" when the window is visible, and shown as a notification.

import { t } from '$lib/i18n';
import { AiService } from '$lib/services/ai/ai';
import { mcpService, type McpService } from '$lib/services/ai/mcp.service';
import { nameRequestTools, serverTools } from '$lib/services/ai/messageBuilder';
import { defaultGateDeps, runGatedToolCall, type GateDeps } from '$lib/services/ai/subagentManager';
import { failureMessage } from '$lib/services/ai/toolGate';
import type { AiMessage, AiResponse, ExecutionContext } from '$lib/services/ai/types';
import { emit as hostEmit, windowLabel } from '$lib/host';
import { currentWindow } from '$lib/host/window';
import { systemGateway, type NotificationParams } from '$lib/gateways/system.gateway';
import type { ProviderConfig } from '$lib/constants/providers';
import type { Hook, Skill, Subagent } from '$lib/stores/settingsRecords';
import { settingsStore } from '$lib/stores/settings.svelte';
import type { ToastType } from '$lib/stores/toast.store.svelte';
import { cutAtCodePoint } from '$lib/utils/text';
import { CRON_SEARCH_SPAN_MS, matchesCron, nextCronDate, parseCron } from './cron';

export { matchesCron, nextCronDate, parseCron } from './cron';
export type { CronParts } from './cron';

/** One run of a hook; fields without a value are left out. */
export interface HookResult {
  id: string;
  name: string;
  prompt: string;
  response: string;
  /** Start of the run, milliseconds since the epoch. */
  timestamp: number;
  model: string;
  provider: string;
  toolsUsed?: string[];
  promptTokens?: number;
  completionTokens?: number;
  totalTokens?: number;
}

export const HOOK_RESULTS_KEY = 'hook_results';
export const HOOK_RESULT_EVENT = 'hook_result';
export const MAX_HOOK_RESULTS = 50;
/** The longest a timer is armed: later times are checked again on the way. */
export const MAX_ARM_MS = 60_000;
/** A second run button press within this time does nothing. */
export const RUN_DEBOUNCE_MS = 60_000;
/** After this long a run stops holding up the other due hooks. */
export const RUN_BLOCK_LIMIT_MS = 15 * 60_000;
export const NOTIFICATION_BODY_LIMIT = 4000;

const SKILLS_HEADER = '\n\n## Ativas Skills';

const BASE_INSTRUCTIONS = {
  en: [
    "You are a powerful and helpful AI assistant. Answer questions directly when possible. Use tools ONLY when necessary to obtain information you don't have or can't infer. If you can answer with your base knowledge, do so without trying to use tools.",
    '## SOCIAL CONVERSATION\nIf the user just greets you, reply with a greeting. DO NOT use tools.',
    '## RESPONSE FORMAT\nAll responses in Markdown: **bold**, *italic*, - lists, ### sections, `code`.',
  ].join('\n\n'),
  pt: [
    'Você é um assistente de IA poderoso e útil. Responda diretamente às perguntas quando possível. Use ferramentas APENAS quando necessário para obter informações que você não possui ou não pode inferir. Se puder responder com seu conhecimento base, faça isso sem tentar usar ferramentas.',
    '## CONVERSA SOCIAL\nSe o usuário apenas cumprimentar, responda com uma saudação. NÃO use ferramentas.',
    '## FORMATO DAS RESPOSTAS\nTodas as respostas em Markdown: **negrito**, *itálico*, - listas, ### seções, `código`.',
  ].join('\n\n'),
} as const;

export interface SchedulerSettings {
  readonly hooks: readonly Hook[];
  readonly subagents: readonly Subagent[];
  readonly skills: readonly Skill[];
  readonly configs: Readonly<Record<string, ProviderConfig | undefined>>;
  readonly selectedProvider: string;
  readonly locale: string;
  getSkillsSystemPrompt(header: string, footer: string): string;
  showToast(message: string, type?: ToastType): void;
}

export interface HookSchedulerDeps {
  settings: SchedulerSettings;
  mcp: Pick<McpService, 'getTools' | 'callTool'>;
  ai: Pick<AiService, 'chat'>;
  gate: GateDeps;
  notify: (params: NotificationParams) => Promise<void>;
  isVisible: () => Promise<boolean>;
  emit: (event: string, payload: unknown) => Promise<void>;
  storage: () => Storage | undefined;
  now?: () => number;
  newId?: () => string;
  /** The timer of the checks; tests make it late. */
  setTimer?: (run: () => void, ms: number) => ReturnType<typeof setTimeout>;
}

interface Occurrence {
  expression: string;
  /** Milliseconds; Infinity for an expression that matches no time. */
  at: number;
}

function browserStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

function isResult(value: unknown): value is HookResult {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && typeof (value as HookResult).id === 'string';
}

// The next time, or Infinity when the expression names no time within the
// search's reach (such an expression must never run).
function nextTime(expression: string, now: number): number {
  const parts = parseCron(expression);
  if (!parts) return Infinity;
  const next = nextCronDate(parts, new Date(now)).getTime();
  if (next === now + CRON_SEARCH_SPAN_MS && !matchesCron(parts, new Date(next))) return Infinity;
  return next;
}

const sum = (a?: number, b?: number) => (a ?? 0) + (b ?? 0);

export class HookScheduler {
  readonly #deps: HookSchedulerDeps;
  readonly #now: () => number;
  readonly #newId: () => string;

  #started = false;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #lastCheck = 0;
  readonly #next = new Map<string, Occurrence>();
  // Ids of due hooks waiting for their turn, in list order.
  #queue: string[] = [];
  #draining = false;
  // Hooks whose run goes on in this window, by id, with the run.
  readonly #running = new Map<string, Promise<void>>();
  #stopWatching: (() => void) | null = null;
  /** The last run button start of each hook, milliseconds. */
  readonly lastExecutionTimes = new Map<string, number>();

  constructor(deps: HookSchedulerDeps) {
    this.#deps = deps;
    this.#now = deps.now ?? (() => Date.now());
    this.#newId = deps.newId ?? (() => crypto.randomUUID());
  }

  get running(): boolean {
    return this.#started;
  }

  /** Starts checking the cron hooks; does nothing while started. */
  startScheduler(): void {
    if (this.#started) return;
    this.#started = true;
    this.#lastCheck = this.#now();
    this.scheduleNext();
    // A change of the hook list is looked at at once, not at the next check.
    try {
      this.#stopWatching = $effect.root(() => {
        $effect(() => {
          JSON.stringify(this.#deps.settings.hooks);
          queueMicrotask(() => this.scheduleNext());
        });
      });
    } catch (error) {
      console.warn('[HookScheduler] Cannot follow hook changes:', error);
    }
  }

  /** Stops the schedule. A run under way ends; nothing runs after it. */
  stopScheduler(): void {
    this.#started = false;
    this.#clearTimer();
    this.#queue = [];
    this.#next.clear();
    this.#stopWatching?.();
    this.#stopWatching = null;
  }

  /**
   * Runs the hooks whose time has come and arms the timer for the next
   * check. Called by the timer, by hook changes and by the back end's
   * minute tick.
   */
  scheduleNext(): void {
    if (!this.#started) return;
    this.#clearTimer();
    const now = this.#now();
    // The clock went back: every time computed so far lies in a future that
    // came too early.
    if (now < this.#lastCheck) this.#next.clear();
    this.#lastCheck = now;

    const seen = new Set<string>();
    for (const hook of this.#cronHooks()) {
      const expression = hook.trigger.cronExpression ?? '';
      if (!parseCron(expression)) continue;
      seen.add(hook.id);
      let occurrence = this.#next.get(hook.id);
      if (!occurrence || occurrence.expression !== expression) {
        occurrence = { expression, at: nextTime(expression, now) };
        this.#next.set(hook.id, occurrence);
      }
      if (occurrence.at > now) continue;
      occurrence.at = nextTime(expression, now);
      // While its own run goes on, a hook's occurrences pass.
      if (!this.#running.has(hook.id) && !this.#queue.includes(hook.id)) this.#queue.push(hook.id);
    }
    for (const id of [...this.#next.keys()]) if (!seen.has(id)) this.#next.delete(id);

    let wait = MAX_ARM_MS;
    for (const { at } of this.#next.values()) wait = Math.min(wait, at - now);
    const arm = this.#deps.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
    this.#timer = arm(() => {
      this.#timer = null;
      this.scheduleNext();
    }, Math.max(0, wait));
    void this.#drain();
  }

  /**
   * Runs the hook of that id now, without waiting for the run; nothing
   * happens for an unknown id or a second press within a minute.
   */
  executeHookById(hookId: string): void {
    const hook = this.#deps.settings.hooks.find((candidate) => candidate.id === hookId);
    if (!hook) return;
    const now = this.#now();
    const last = this.lastExecutionTimes.get(hookId);
    if (last !== undefined && now - last < RUN_DEBOUNCE_MS && now >= last) return;
    this.lastExecutionTimes.set(hookId, now);
    void this.executeHook(hook.name, hook.id, hook.prompt, hook.subagentId);
  }

  /** One run of a hook. Never rejects: a failure is shown and nothing is stored. */
  async executeHook(name: string, hookId: string, prompt: string, subagentId?: string): Promise<void> {
    void hookId;
    const { settings } = this.#deps;
    const timestamp = this.#now();
    let response: string;
    let result: HookResult;
    try {
      const subagent = subagentId ? settings.subagents.find((candidate) => candidate.id === subagentId) : undefined;
      const serverIds = Array.isArray(subagent?.mcpServerIds) ? subagent.mcpServerIds : [];
      const skillIds = Array.isArray(subagent?.skillIds) ? subagent.skillIds : [];

      const discovered = await this.#deps.mcp.getTools();
      const kept = subagent ? discovered.filter((entry) => serverIds.includes(entry.server.id)) : discovered;
      const { tools, routes } = nameRequestTools(serverTools(kept, { whole: true }));

      let skillsText: string;
      if (subagent) {
        const skills = settings.skills.filter((skill) => skill.enabled && skillIds.includes(skill.id));
        skillsText =
          skills.length > 0
            ? `${SKILLS_HEADER}\n${skills.map((skill) => `- **${skill.name}**: ${skill.description}`).join('\n')}`
            : '';
      } else {
        skillsText = settings.getSkillsSystemPrompt(SKILLS_HEADER, '');
      }
      const base = settings.locale.startsWith('pt') ? BASE_INSTRUCTIONS.pt : BASE_INSTRUCTIONS.en;
      const messages: AiMessage[] = [
        { role: 'system', content: base + (subagent?.systemPrompt ?? '') + skillsText },
        { role: 'user', content: prompt },
      ];

      let context: ExecutionContext | undefined;
      if (subagent?.model && subagent.provider) {
        context = {
          provider: subagent.provider,
          model: subagent.model,
          baseUrl: settings.configs[subagent.provider]?.baseUrl ?? '',
        };
      }

      const first: AiResponse = await this.#deps.ai.chat(messages, tools, context);
      let usage = first.usage;
      const toolsUsed: string[] = [];
      response = first.content ?? '';
      if (first.toolCalls?.length) {
        messages.push({ role: 'assistant', content: first.content ?? '', tool_calls: first.toolCalls });
        const run = {
          routes,
          source: `hook:${name}`,
          unattended: true,
          failure: (message: string) => JSON.stringify({ error: message }),
          execute: (route: { serverId?: string; toolName?: string; name: string }, args: Record<string, unknown>) =>
            this.#deps.mcp.callTool(route.serverId ?? '', route.toolName ?? route.name, args),
        };
        for (const call of first.toolCalls) {
          toolsUsed.push(call.function.name);
          const content = await runGatedToolCall(call, run, this.#deps.gate);
          messages.push({ role: 'tool', tool_call_id: call.id, content });
        }
        const second = await this.#deps.ai.chat(messages, tools, context);
        response = second.content ?? '';
        usage = {
          promptTokens: sum(first.usage?.promptTokens, second.usage?.promptTokens),
          completionTokens: sum(first.usage?.completionTokens, second.usage?.completionTokens),
        };
      }

      const promptTokens = usage?.promptTokens ?? 0;
      const completionTokens = usage?.completionTokens ?? 0;
      const selected = settings.configs[settings.selectedProvider];
      result = {
        id: this.#newId(),
        name,
        prompt,
        response,
        timestamp,
        model: subagent?.model || selected?.model || 'default',
        provider: context ? subagent!.provider : settings.selectedProvider,
      };
      if (toolsUsed.length > 0) result.toolsUsed = toolsUsed;
      if (promptTokens > 0) result.promptTokens = promptTokens;
      if (completionTokens > 0) result.completionTokens = completionTokens;
      if (promptTokens + completionTokens > 0) result.totalTokens = promptTokens + completionTokens;

      this.saveHookResult(result);
      if (await this.#visible()) {
        await this.#deps.emit(HOOK_RESULT_EVENT, result).catch((error) => {
          console.warn(`[HookScheduler] Could not send ${HOOK_RESULT_EVENT}:`, error);
        });
      }
    } catch (error) {
      console.error('[HookScheduler] Error executing hook', name, error);
      const message = t('hooks.runFailed', { name, error: failureMessage(error) });
      settings.showToast(message, 'error');
      // A toast in a hidden window is seen by nobody.
      if (!(await this.#visible())) this.#notify(name, message);
      return;
    }
    this.#notify(name, response);
  }

  /** Puts the result first in the stored list, which keeps the newest 50. */
  saveHookResult(result: HookResult): void {
    const storage = this.#deps.storage();
    if (!storage) return;
    // Read and written in one step, so no other run of this window comes between.
    const list = this.#read(storage, true);
    list.unshift(result);
    storage.setItem(HOOK_RESULTS_KEY, JSON.stringify(list.slice(0, MAX_HOOK_RESULTS)));
  }

  /** The stored results, newest first. */
  getHookResults(): HookResult[] {
    const storage = this.#deps.storage();
    return storage ? this.#read(storage, false) : [];
  }

  clearHookResults(): void {
    this.#deps.storage()?.removeItem(HOOK_RESULTS_KEY);
  }

  removeHookResult(id: string): void {
    const storage = this.#deps.storage();
    if (!storage) return;
    const list = this.#read(storage, true);
    storage.setItem(HOOK_RESULTS_KEY, JSON.stringify(list.filter((result) => result.id !== id)));
  }

  #read(storage: Storage, forWriting: boolean): HookResult[] {
    const text = storage.getItem(HOOK_RESULTS_KEY);
    if (!text) return [];
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = undefined;
    }
    if (!Array.isArray(parsed)) {
      if (forWriting) console.warn(`[HookScheduler] The stored ${HOOK_RESULTS_KEY} is no list; it is replaced`);
      return [];
    }
    return parsed.filter(isResult);
  }

  #cronHooks(): Hook[] {
    return this.#deps.settings.hooks.filter(
      (hook) => hook?.enabled === true && hook.trigger?.type === 'cron' && typeof hook.id === 'string',
    );
  }

  // Runs the queued hooks one after the other, each as it is stored now.
  async #drain(): Promise<void> {
    if (this.#draining) return;
    this.#draining = true;
    try {
      while (this.#started && this.#queue.length > 0) {
        const id = this.#queue.shift()!;
        const hook = this.#cronHooks().find((candidate) => candidate.id === id);
        if (!hook || this.#running.has(id)) continue;
        const run = this.executeHook(hook.name, hook.id, hook.prompt, hook.subagentId).finally(() => {
          this.#running.delete(id);
        });
        this.#running.set(id, run);
        let limit: ReturnType<typeof setTimeout> | undefined;
        await Promise.race([run, new Promise<void>((resolve) => (limit = setTimeout(resolve, RUN_BLOCK_LIMIT_MS)))]);
        clearTimeout(limit);
      }
    } finally {
      this.#draining = false;
    }
  }

  async #visible(): Promise<boolean> {
    try {
      return await this.#deps.isVisible();
    } catch {
      return false;
    }
  }

  #notify(name: string, body: string): void {
    this.#deps
      .notify({ title: `quilm - ${name}`, body: cutAtCodePoint(body, NOTIFICATION_BODY_LIMIT) })
      .catch((error) => console.error('[HookScheduler] Notification error for', name, error));
  }

  #clearTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}

export const hookScheduler = new HookScheduler({
  settings: settingsStore,
  mcp: mcpService,
  ai: new AiService({ useAnswerCache: false }),
  gate: defaultGateDeps,
  notify: (params) => systemGateway.sendNotification(params),
  isVisible: () => currentWindow().isVisible(),
  emit: (event, payload) => hostEmit(event, payload),
  storage: browserStorage,
});

export const startScheduler = (): void => hookScheduler.startScheduler();
export const stopScheduler = (): void => hookScheduler.stopScheduler();
export const scheduleNext = (): void => hookScheduler.scheduleNext();
export const executeHookById = (hookId: string): void => hookScheduler.executeHookById(hookId);
export const executeHook = (name: string, hookId: string, prompt: string, subagentId?: string): Promise<void> =>
  hookScheduler.executeHook(name, hookId, prompt, subagentId);
export const saveHookResult = (result: HookResult): void => hookScheduler.saveHookResult(result);
export const getHookResults = (): HookResult[] => hookScheduler.getHookResults();
export const clearHookResults = (): void => hookScheduler.clearHookResults();
export const removeHookResult = (id: string): void => hookScheduler.removeHookResult(id);

/** The schedule runs in the "search" window only; returns what stops it. */
export function startSchedulerInThisWindow(): () => void {
  if (windowLabel() !== 'search') return () => {};
  startScheduler();
  return stopScheduler;
}
