// What the confirmation dialog shows of a pending tool call.

import { t } from '$lib/i18n';
import { NATIVE_SERVER_NAMES } from '$lib/services/ai/mcp.service';
import type { ToolRiskLevel } from '$lib/utils/promptSanitizer';
import { isSecretKey, redactSecrets } from '$lib/utils/secretRedaction';
import { cutAtCodePoint } from '$lib/utils/text';

const SHORT_VALUE_LIMIT = 80;
/** A server may name a tool at any length; the dialog shows this much of it (the audit log keeps it whole). */
export const TOOL_NAME_LIMIT = 120;

/**
 * The tool's last "__" segment in words (native__shell_powershell is "Shell
 * Powershell"), cut at TOOL_NAME_LIMIT characters with "…".
 */
export function toolDisplayName(toolName: string): string {
  const last = toolName.split('__').at(-1) ?? toolName;
  const words = last.replace(/_/g, ' ').replace(/(^|\s)(\S)/g, (_, space: string, letter: string) => space + letter.toUpperCase());
  return words.length > TOOL_NAME_LIMIT ? `${cutAtCodePoint(words, TOOL_NAME_LIMIT)}…` : words;
}

/** The server's name as the dialog shows it: the native server's in the window's language. */
export function serverDisplayName(serverName: string): string {
  const os = Object.keys(NATIVE_SERVER_NAMES).find((key) => NATIVE_SERVER_NAMES[key] === serverName);
  return os ? t(`confirmation.nativeServers.${os}`) : serverName;
}

export interface ArgumentLine {
  key: string;
  value: string;
}

/**
 * One line per argument, in order, or null when the arguments are not JSON
 * with at least one key (a list or a text counts its positions as keys).
 *
 * A command or a critical operation is shown exactly as it would run: every
 * key with its whole value. A write shows short values, and hides the values
 * of secret-looking keys behind `hidden`.
 */
export function argumentLines(toolArgs: string, riskLevel: ToolRiskLevel | '', hidden: string): ArgumentLine[] | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(toolArgs);
  } catch {
    return null;
  }
  if (parsed === null || (typeof parsed !== 'object' && typeof parsed !== 'string')) return null;
  const container = parsed as Record<string, unknown>;
  const keys = Object.keys(container);
  if (keys.length === 0) return null;

  const whole = riskLevel === 'exec' || riskLevel === 'critical';
  return keys.map((key) => {
    const value = container[key];
    if (whole) return { key, value: JSON.stringify(value) };
    if (isSecretKey(key)) return { key, value: hidden };
    if (typeof value === 'string' && value.length > SHORT_VALUE_LIMIT) {
      return { key, value: `${cutAtCodePoint(value, SHORT_VALUE_LIMIT)}...` };
    }
    return { key, value: JSON.stringify(redactSecrets(value)) };
  });
}
