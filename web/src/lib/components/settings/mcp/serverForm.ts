// What the server dialog hands back, and how it becomes a stored record.

import type { McpServer } from '$lib/stores/settingsRecords';

export interface McpFormData {
  name: string;
  type: McpServer['type'];
  url: string;
  headers?: Record<string, string>;
  env?: Record<string, string>;
}

/** Names of retired built-in servers, kept in the settings but never listed. */
export const HIDDEN_SERVER_NAMES: ReadonlySet<string> = new Set(['Local Filesystem', 'Web Browser', 'Terminal Shell']);

/**
 * The object a JSON field holds, or null when it is not one (lists and null
 * are not). With textValues, every member must be text as well.
 */
export function parseJsonObject(text: string, textValues = false): Record<string, string> | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  if (textValues && !Object.values(value).every((member) => typeof member === 'string')) return null;
  return value as Record<string, string>;
}

/**
 * The edited record: the form's five fields replace the old ones (an absent
 * headers or env removes the old value); id, enabled, origin and pluginName stay.
 */
export function editedServer(old: McpServer, form: McpFormData): McpServer {
  const { headers: _headers, env: _env, ...kept } = old;
  const server: McpServer = { ...kept, name: form.name, type: form.type, url: form.url };
  if (form.headers) server.headers = form.headers;
  if (form.env) server.env = form.env;
  return server;
}

export function newServer(form: McpFormData, id: string = crypto.randomUUID()): McpServer {
  const server: McpServer = { id, name: form.name, type: form.type, url: form.url, enabled: true, origin: 'user' };
  if (form.headers) server.headers = form.headers;
  if (form.env) server.env = form.env;
  return server;
}
