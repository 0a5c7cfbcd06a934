// The user's consent to risky tool calls, one window at a time. Every caller
// that runs tools (the tool loop, delegated subagent runs, hook runs) asks
// requestToolConfirmation before a call and runs the call only on true.
//
// Reading calls are allowed at once, and so is a tool the user allowed "for
// this session". That approval is kept under the caller's approval key (the
// tool gate gives one server's tool: allowing a tool of one server allows no
// tool of the same name on another), else under the full name. Any other
// call shows the confirmation dialog, which the spotlight renders from
// getConfirmDialog(), and waits for the user's answer. Unattended runs never
// show the dialog.
//
// One confirmation is pending at a time. A new request settles the one before
// it with false, and an abort of the caller's signal settles its own with
// false and hides the dialog, so no caller is left waiting on a dialog nobody
// will answer.
//
//   const allowed = await requestToolConfirmation(route.name, call.function.arguments, call.id, {
//     serverName: route.serverName,
//     riskLevel: routeRiskLevel(route),
//     approvalKey: approvalKey(route),
//     signal,
//     unattended: isHookRun,
//   });
//   if (!allowed) answer the call with a denial instead of running it;

import { getToolRiskLevel, type ToolRiskLevel } from '$lib/utils/promptSanitizer';
import { auditLogger } from '$lib/utils/auditLogger';

export interface ConfirmDialogState {
  show: boolean;
  /** Full name of the pending call, "" when none was asked yet. */
  toolName: string;
  /** The call's arguments as JSON text. */
  toolArgs: string;
  riskLevel: ToolRiskLevel | '';
  toolCallId: string;
  /** The server the tool belongs to, as the dialog shows it. */
  serverName: string;
  /** Completes the pending answer; undefined when nothing is pending. */
  resolve?: (allowed: boolean) => void;
}

export interface ConfirmationOptions {
  /** The server shown in the dialog; else the part of the name before its first "__". */
  serverName?: string;
  /** The call's risk as its caller rated it; else the risk map's level of the name. */
  riskLevel?: ToolRiskLevel;
  /** What "always allow" remembers and looks up; the full name unless given. */
  approvalKey?: string;
  /** Aborting it answers false and hides the dialog. */
  signal?: AbortSignal;
  /** A scheduled run with no one to ask: only reading and always-allowed calls are allowed. */
  unattended?: boolean;
}

function serverOf(toolName: string): string {
  const at = toolName.indexOf('__');
  return at > 0 ? toolName.slice(0, at) : '';
}

export class SecurityManager {
  readonly dialog = $state<ConfirmDialogState>({
    show: false,
    toolName: '',
    toolArgs: '',
    riskLevel: '',
    toolCallId: '',
    serverName: '',
    resolve: undefined,
  });

  // Approval keys the user allowed until the page is reloaded; never stored.
  readonly #alwaysAllowed = new Set<string>();
  // The approval key of the call the dialog asks about.
  #pendingKey = '';

  /** True when the call may run. Never rejects. */
  requestToolConfirmation(
    toolName: string,
    toolArgs: string,
    toolCallId: string,
    options: ConfirmationOptions = {},
  ): Promise<boolean> {
    const riskLevel = options.riskLevel ?? getToolRiskLevel(toolName);
    const key = options.approvalKey ?? toolName;
    if (riskLevel === 'read' || this.#alwaysAllowed.has(key)) return Promise.resolve(true);
    if (options.unattended || options.signal?.aborted) return Promise.resolve(false);

    // Whoever still waits on the dialog gets a denial before it is taken over.
    this.dialog.resolve?.(false);

    return new Promise<boolean>((resolve) => {
      const signal = options.signal;
      let onAbort: (() => void) | undefined;
      const settle = (allowed: boolean) => {
        if (onAbort) signal?.removeEventListener('abort', onAbort);
        resolve(allowed);
      };
      this.#pendingKey = key;
      Object.assign(this.dialog, {
        show: true,
        toolName,
        toolArgs,
        riskLevel,
        toolCallId,
        serverName: options.serverName || serverOf(toolName),
        resolve: settle,
      });
      if (signal) {
        onAbort = () => {
          if (this.dialog.resolve !== settle) return;
          this.#answer(false);
        };
        signal.addEventListener('abort', onAbort, { once: true });
      }
    });
  }

  getConfirmDialog(): ConfirmDialogState {
    return this.dialog;
  }

  confirmTool(): void {
    this.#answer(true);
  }

  cancelTool(): void {
    this.#answer(false);
  }

  alwaysAllowTool(): void {
    if (this.dialog.resolve && this.#pendingKey) this.#alwaysAllowed.add(this.#pendingKey);
    this.#answer(true);
  }

  // Hides the dialog (its other fields stay for the closing transition) and
  // completes the pending answer, if any.
  #answer(allowed: boolean): void {
    const resolve = this.dialog.resolve;
    this.dialog.show = false;
    this.dialog.resolve = undefined;
    resolve?.(allowed);
  }
}

export const securityManager = new SecurityManager();

export function requestToolConfirmation(
  toolName: string,
  toolArgs: string,
  toolCallId: string,
  options?: ConfirmationOptions,
): Promise<boolean> {
  return securityManager.requestToolConfirmation(toolName, toolArgs, toolCallId, options);
}

export function getConfirmDialog(): ConfirmDialogState {
  return securityManager.getConfirmDialog();
}

export const confirmTool = (): void => securityManager.confirmTool();
export const cancelTool = (): void => securityManager.cancelTool();
export const alwaysAllowTool = (): void => securityManager.alwaysAllowTool();

// The window's confirmation and audit log, for the end-to-end tests.
declare global {
  interface Window {
    __KESMOR_SECURITY__?: {
      requestToolConfirmation: typeof requestToolConfirmation;
      getConfirmDialog: typeof getConfirmDialog;
      auditLogger: typeof auditLogger;
    };
  }
}
if (typeof window !== 'undefined') window.__KESMOR_SECURITY__ = { requestToolConfirmation, getConfirmDialog, auditLogger };
