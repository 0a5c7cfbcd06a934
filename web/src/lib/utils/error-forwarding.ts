// Script errors and unhandled rejections of a window end up as one line each on
// the back end's error stream, and the web view's context menu and every key
// route to its developer tools are closed. Installed once per window, before
// the first render.

import * as bridge from '$lib/host';

type HostModule = Pick<typeof bridge, 'invoke'>;
type LoadHost = () => Promise<HostModule>;

// The bridge is reached at the moment of the error, through a loader that tests
// can replace; whatever it does, forwarding never raises a new error.
const loadBridge: LoadHost = async () => bridge;

function errorText(error: unknown): string | undefined {
  if (error instanceof Error) return error.stack || error.message;
  if (error && typeof error === 'object' && ('stack' in error || 'message' in error)) {
    const { stack, message } = error as { stack?: unknown; message?: unknown };
    return String(stack || message);
  }
  return undefined;
}

export function errorEventMessage(event: Pick<ErrorEvent, 'error' | 'message' | 'filename' | 'lineno' | 'colno'>): string {
  const text = event.error != null ? (errorText(event.error) ?? String(event.error)) : event.message;
  return `Error: ${text} at ${event.filename}:${event.lineno}:${event.colno}`;
}

export function rejectionMessage(reason: unknown): string {
  return `Unhandled Rejection: ${errorText(reason) ?? String(reason)}`;
}

/** Sends one line; never throws and never rejects, whatever the bridge does. */
export async function forwardError(msg: string, loadHost: LoadHost = loadBridge): Promise<void> {
  try {
    const host = await loadHost();
    await host.invoke('log_js_error', { msg });
  } catch {
    // Reporting an error must never raise another one.
  }
}

const DEVTOOLS_LETTERS = new Set(['I', 'J', 'C']);

export function isDevToolsShortcut(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'shiftKey' | 'metaKey' | 'altKey'>): boolean {
  if (event.key === 'F12') return true;
  const letter = event.key.toUpperCase();
  if (!DEVTOOLS_LETTERS.has(letter)) return false;
  return (event.ctrlKey && event.shiftKey) || (event.metaKey && event.altKey);
}

/** Installs the window's listeners; the returned function removes them. */
export function installWindowGuards(target: Window, loadHost: LoadHost = loadBridge): () => void {
  const onError = (event: ErrorEvent) => void forwardError(errorEventMessage(event), loadHost);
  const onRejection = (event: PromiseRejectionEvent) => void forwardError(rejectionMessage(event.reason), loadHost);
  const onContextMenu = (event: Event) => event.preventDefault();
  const onKeyDown = (event: KeyboardEvent) => {
    if (!isDevToolsShortcut(event)) return;
    event.preventDefault();
    event.stopPropagation();
  };
  const document = target.document;
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  document.addEventListener('contextmenu', onContextMenu);
  document.addEventListener('keydown', onKeyDown, true);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
    document.removeEventListener('contextmenu', onContextMenu);
    document.removeEventListener('keydown', onKeyDown, true);
  };
}
