// The one gate every run of tools passes: the main tool loop, delegated
// subagent runs, hook runs and meeting analysis. For each call the model made
// it answers whether the call may run and, when it may not, the tool message
// the model gets instead.
//
// - Only names offered to the run are run: the name is looked up in the
//   run's routes (an unprefixed native tool name counts as its "native__"
//   form). Anything else is answered {"error":"Tool '<name>' not found"}
//   without a dialog.
// - The dialog, routing and the audit log go by the tool's own name (the
//   route's), never by the name the model called.
// - Risk goes by who serves the tool: the risk map rates the native server's
//   tools and the assistant's own; every tool of another server is write at
//   least, whatever its name; a skill only hands its text to the model and
//   never asks (the e-mail writer, which acts, rates as send_email).
// - Write, exec and critical calls need the user's consent: interactive runs
//   ask (the caller's abort signal hides the dialog and denies), unattended
//   runs take only an approval the user remembered. An approval is
//   remembered for one server's tool, never for every tool of that name.
// - Every result goes back to the model through the sanitiser.
//
//   const gate = { routes, signal, mode: 'interactive' } satisfies ToolGateOptions;
//   const verdict = await passToolGate(call, gate);
//   if (!verdict.allowed) answer the call with verdict.answer;
//   else run verdict.route, then answer sanitizeToolResult(result);

import { auditLogger } from '$lib/utils/auditLogger';
import { getToolRiskLevel, sanitizeExternalContent, serverToolRiskLevel, type ToolRiskLevel } from '$lib/utils/promptSanitizer';
import { isConfiguredServerTool, type ToolRoute, type ToolRoutes } from './messageBuilder';
import { argumentsText } from './messages';
import { requestToolConfirmation, type ConfirmationOptions } from './securityManager.svelte';
import type { AiToolCall } from './types';

/** The native tools a model may call without their "native__" prefix. */
export const NATIVE_TOOLS: readonly string[] = [
  'get_active_window',
  'get_last_active_window',
  'capture_screenshot',
  'clipboard_read',
  'clipboard_write',
  'send_notification',
  'window_type_text',
  'window_click',
  'window_find_and_click',
  'window_send_keys',
  'get_emails',
  'read_email',
];

export const NATIVE_PREFIX = 'native__';
export const CANCELLED_BY_USER = 'Cancelled by user';
/** Document text reaches the model up to this many characters; any other result up to RESULT_LIMIT. */
export const DOCUMENT_RESULT_LIMIT = 100_000;
export const RESULT_LIMIT = 10_000;

/** interactive: the user is asked. unattended: a scheduled run, only remembered approvals count. */
export type ToolGateMode = 'interactive' | 'unattended';

export type ConfirmTool = (
  toolName: string,
  toolArgs: string,
  toolCallId: string,
  options?: ConfirmationOptions,
) => Promise<boolean>;

export interface ToolGateOptions {
  /** The routes of the tools offered to this run. */
  routes: Pick<ToolRoutes, 'resolve'>;
  mode: ToolGateMode;
  /** The run's abort signal: aborting it closes an open dialog with a denial. */
  signal?: AbortSignal;
  /** The user's consent; the window's confirmation dialog unless given. */
  confirm?: ConfirmTool;
  /** Where consent answers are recorded; the window's audit log unless given. */
  audit?: { log(entry: Parameters<typeof auditLogger.log>[0]): Promise<void> };
}

export type GateRefusal = 'not_offered' | 'denied' | 'needs_confirmation';

export type GateVerdict =
  | { allowed: true; route: ToolRoute; riskLevel: ToolRiskLevel; argsText: string }
  | { allowed: false; reason: GateRefusal; route?: ToolRoute; riskLevel?: ToolRiskLevel; answer: string; argsText: string };

/** The compact JSON text of a tool error, as the model receives it. */
export function toolErrorAnswer(message: string): string {
  return JSON.stringify({ error: message });
}

export function toolNotFoundMessage(name: string): string {
  return `Tool '${name}' not found`;
}

export function needsConfirmationMessage(name: string): string {
  return `Tool ${name} needs confirmation and cannot run in a scheduled hook`;
}

/** Where a called name goes; an unprefixed native tool name is looked up as "native__<name>". */
export function resolveToolCall(routes: Pick<ToolRoutes, 'resolve'>, calledName: string): ToolRoute | undefined {
  const route = routes.resolve(calledName);
  if (route) return route;
  return NATIVE_TOOLS.includes(calledName) ? routes.resolve(NATIVE_PREFIX + calledName) : undefined;
}

/** How risky a call of this offered tool is, by who serves it; see the top of this file. */
export function routeRiskLevel(route: ToolRoute): ToolRiskLevel {
  switch (route.kind) {
    case 'skill':
      return route.name === 'send_email' ? getToolRiskLevel('send_email') : 'read';
    case 'server':
      return isConfiguredServerTool(route) ? serverToolRiskLevel(route.toolName ?? route.name) : getToolRiskLevel(route.name);
    default:
      return getToolRiskLevel(route.name);
  }
}

/**
 * What a remembered approval is kept under: a configured server's tool by
 * the server's id and the tool's name as its server lists it (its prefix may
 * differ from one run to the next); any other tool by its own name, which
 * nothing else can bear ("native__write_file").
 */
export function approvalKey(route: ToolRoute): string {
  return isConfiguredServerTool(route) ? `${route.serverId ?? ''}\u0000${route.toolName ?? route.name}` : route.name;
}

/**
 * Whether one call may run. Asks the user when its risk needs it and records
 * the answer in the audit log. Never rejects.
 */
export async function passToolGate(call: AiToolCall, options: ToolGateOptions): Promise<GateVerdict> {
  const calledName = call.function?.name ?? '';
  const argsText = argumentsText(call.function?.arguments) || '{}';
  const route = resolveToolCall(options.routes, calledName);
  if (!route) {
    return { allowed: false, reason: 'not_offered', answer: toolErrorAnswer(toolNotFoundMessage(calledName)), argsText };
  }
  const riskLevel = routeRiskLevel(route);
  if (riskLevel === 'read') return { allowed: true, route, riskLevel, argsText };

  const confirm = options.confirm ?? requestToolConfirmation;
  let approved = false;
  try {
    approved = await confirm(route.name, argsText, call.id ?? '', {
      serverName: route.serverName,
      riskLevel,
      approvalKey: approvalKey(route),
      signal: options.signal,
      unattended: options.mode === 'unattended',
    });
  } catch (error) {
    console.error('[ToolGate] Confirmation failed:', error);
  }
  void (options.audit ?? auditLogger)
    .log({ type: 'tool_call', toolName: route.name, toolArgs: argsText, riskLevel, approved })
    .catch(() => {});
  if (approved) return { allowed: true, route, riskLevel, argsText };
  if (options.mode === 'unattended') {
    return { allowed: false, reason: 'needs_confirmation', route, riskLevel, answer: toolErrorAnswer(needsConfirmationMessage(route.name)), argsText };
  }
  return { allowed: false, reason: 'denied', route, riskLevel, answer: toolErrorAnswer(CANCELLED_BY_USER), argsText };
}

/** The text form of a tool's result: a text as it is, anything else as JSON ("" for nothing). */
export function resultText(result: unknown): string {
  if (typeof result === 'string') return result;
  if (result === undefined || result === null) return '';
  try {
    return JSON.stringify(result) ?? '';
  } catch {
    return String(result);
  }
}

/**
 * What the model receives of a result: a document tool's extracted text
 * (`_content`) up to DOCUMENT_RESULT_LIMIT, any other result up to
 * RESULT_LIMIT, both through the prompt-injection sanitiser.
 */
export function sanitizeToolResult(result: unknown): string {
  const raw = resultText(result);
  if (raw.includes('"_content"')) {
    try {
      const parsed: unknown = JSON.parse(raw);
      const content = (parsed as { _content?: unknown } | null)?._content;
      if (typeof content === 'string' && content !== '') return sanitizeExternalContent(content, DOCUMENT_RESULT_LIMIT);
    } catch {
      // not a document result
    }
  }
  return sanitizeExternalContent(raw, RESULT_LIMIT);
}

/**
 * The message of a failure: a text as it is, an object's `message`, else its
 * `error`, else its JSON; "Unknown error" for nothing at all.
 */
export function failureMessage(failure: unknown): string {
  if (typeof failure === 'string') return failure || 'Unknown error';
  if (failure === undefined || failure === null) return 'Unknown error';
  if (typeof failure === 'object') {
    const { message, error } = failure as { message?: unknown; error?: unknown };
    if (typeof message === 'string' && message) return message;
    if (typeof error === 'string' && error) return error;
    try {
      return JSON.stringify(failure);
    } catch {
      return String(failure);
    }
  }
  return String(failure) || 'Unknown error';
}
