// The web tier's one door to tools it does not implement itself: the back
// end's native tools (as a pseudo-server), the web search (another one), and
// the configured MCP servers, reached over HTTP (type "sse") or through the
// back end's stdio bridge (type "stdio", a fresh process per request).
//
// The server list is read from the settings at each call. Discovery asks the
// sources side by side and never holds a request up for long: each server's
// last good tool list is kept (per server configuration) and answered at
// once, while a fresh discovery runs beside the request and replaces it when
// it succeeds. A caller waits for a server only while its first discovery
// runs, and at most DISCOVERY_LIMITS.firstWaitMs (the stdio bridge's own
// limit); a server whose discovery failed is asked again at most once every
// DISCOVERY_LIMITS.retryMs; a changed configuration starts afresh.

import { mcpGateway, type McpGateway } from '$lib/gateways/mcp.gateway';
import { nativeToolsGateway, type NativeToolCatalog, type NativeToolsGateway } from '$lib/gateways/native-tools.gateway';
import { webGateway, type WebGateway } from '$lib/gateways/web.gateway';
import { settingsStore } from '$lib/stores/settings.svelte';
import type { McpServer } from '$lib/stores/settingsRecords';
import { httpFetch, readTextWithLimit } from '$lib/utils/http';

export type { McpServer } from '$lib/stores/settingsRecords';

/** One tool as its server lists it; any further members are kept. */
export interface McpTool {
  name: string;
  description: string;
  inputSchema: Record<string, unknown>;
  [member: string]: unknown;
}

/** What the pseudo-servers carry of a server record. */
export type McpServerSummary = Pick<McpServer, 'id' | 'name' | 'type' | 'url' | 'enabled'>;

/** One discovered server with its tools. */
export interface McpToolData {
  server: McpServer | McpServerSummary;
  tools: McpTool[];
}

export interface WebSearchResult {
  title: string;
  url: string;
  snippet?: string;
  [member: string]: unknown;
}

export const NATIVE_TOOLS_SERVER_ID = 'native_tools';
export const NATIVE_TOOL_PREFIX = 'native__';
export const WEB_SEARCH_SERVER_ID = 'web_search';
export const WEB_SEARCH_TOOL_NAME = 'web_search__searxng';
export const OS_INTEGRATION_KEY = 'os_integration_enabled';

/** The native pseudo-server's name by the back end's operating system. */
export const NATIVE_SERVER_NAMES: Readonly<Record<string, string>> = {
  linux: 'Linux OS Integration',
  windows: 'Windows OS Integration',
};

/** Limits of the HTTP transport: whole exchange by method, pauses in the body, body size. */
export interface McpHttpLimits {
  listTimeoutMs: number;
  callTimeoutMs: number;
  idleTimeoutMs: number;
  maxBodyBytes: number;
}

export const MCP_HTTP_LIMITS: McpHttpLimits = {
  listTimeoutMs: 15_000,
  callTimeoutMs: 120_000,
  idleTimeoutMs: 30_000,
  maxBodyBytes: 16 * 1024 * 1024,
};

/** How long a caller waits for a server's first discovery, and how often a failed one is asked again. */
export interface DiscoveryLimits {
  firstWaitMs: number;
  retryMs: number;
}

export const DISCOVERY_LIMITS: DiscoveryLimits = { firstWaitMs: 10_000, retryMs: 60_000 };

// What is known of one server configuration's tools.
interface Discovery {
  /** The last list the server answered; null before its first success. */
  tools: McpTool[] | null;
  /** When its last discovery failed; null when the last one succeeded or none ended yet. */
  failedAt: number | null;
  /** The discovery under way, if any. */
  running: Promise<void> | null;
  /** Its first discovery has settled or been waited for as long as a caller waits. */
  settled: boolean;
}

const PARSE_ERROR_OUTPUT_CHARS = 200;
const DEFAULT_SEARCH_RESULTS = 10;

/** The web-search pseudo-server, which the chat store puts in front of the discovered servers. */
export function webSearchServer(): McpToolData {
  return {
    server: { id: WEB_SEARCH_SERVER_ID, name: 'Web Search', type: 'sse', url: '', enabled: true },
    tools: [
      {
        name: WEB_SEARCH_TOOL_NAME,
        description: 'Search the web and return the most relevant results (title, address and snippet).',
        inputSchema: {
          type: 'object',
          properties: {
            query: { type: 'string', description: 'What to search for' },
            num_results: { type: 'string', description: 'How many results to return (default 10, at most 20)' },
          },
          required: ['query'],
        },
      },
    ],
  };
}

type Method = 'tools/list' | 'tools/call';

interface JsonRpcAnswer {
  result?: unknown;
  error?: { message?: unknown };
}

/**
 * Splits a stdio server's command line into the program and its arguments:
 * runs of characters without blanks or quotes, and quoted runs, each losing
 * one leading and one trailing quote. Adjacent pieces stay apart.
 */
export function splitCommandLine(line: string): { program: string; args: string[] } {
  const tokens = [...line.matchAll(/[^\s"']+|"[^"]*"|'[^']*'/g)].map((match) => match[0].replace(/^["']/, '').replace(/["']$/, ''));
  return { program: tokens[0] ?? '', args: tokens.slice(1) };
}

/** The HTTP address of a server: the first "/sse" becomes "/rpc". */
export function rpcUrl(url: string): string {
  return url.replace('/sse', '/rpc');
}

function request(method: Method, params: Record<string, unknown>, id: number): string {
  return JSON.stringify({ jsonrpc: '2.0', id, method, params });
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// At most count UTF-16 units, never ending inside a surrogate pair.
function cutText(text: string, count: number): string {
  if (text.length <= count) return text;
  const end = /[\uD800-\uDBFF]/.test(text[count - 1]) ? count - 1 : count;
  return text.slice(0, end);
}

// The JSON-RPC answer of a Streamable HTTP server that answered with an event
// stream: the data of the first event that is an answer.
function answerFromEventStream(text: string): JsonRpcAnswer {
  for (const event of text.split(/\r?\n\r?\n/)) {
    const data = event
      .split(/\r?\n/)
      .filter((line) => line.startsWith('data:'))
      .map((line) => line.slice(5).replace(/^ /, ''))
      .join('\n');
    if (!data) continue;
    try {
      const parsed: unknown = JSON.parse(data);
      if (isObject(parsed) && ('result' in parsed || 'error' in parsed)) return parsed;
    } catch {
      // a line that is no JSON: not the answer
    }
  }
  throw new Error('No JSON-RPC answer in the event stream');
}

function toolList(result: unknown): McpTool[] {
  const tools = isObject(result) ? result.tools : undefined;
  return Array.isArray(tools) ? (tools as McpTool[]) : [];
}

function log(text: string, ...extra: unknown[]): void {
  console.log(`[McpService] ${text}`, ...extra);
}

export interface McpServiceDeps {
  settings: { readonly mcpServers: McpServer[] };
  nativeTools: Pick<NativeToolsGateway, 'getTools' | 'execute'>;
  web: Pick<WebGateway, 'search'>;
  bridge: Pick<McpGateway, 'jsonRpc'>;
  localStorage?: () => Storage | undefined;
  now?: () => number;
  limits?: McpHttpLimits;
  discovery?: DiscoveryLimits;
}

function browserStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

// A server's configuration as far as its tools depend on it: a change of
// any of these asks it afresh, a new name does not.
function configurationKey(server: McpServer): string {
  return JSON.stringify([server.id, server.type, server.url, server.env ?? null, server.headers ?? null]);
}

export class McpService {
  readonly #deps: McpServiceDeps;
  readonly #discoveries = new Map<string, Discovery>();
  // The back end's native catalogue is fixed for as long as it runs: the
  // first good answer serves every later request, and one that fails is
  // asked again next time.
  #nativeCatalog: Promise<NativeToolCatalog> | null = null;

  constructor(deps: McpServiceDeps) {
    this.#deps = deps;
  }

  /**
   * The native pseudo-server first (while the OS integration is on and the
   * back end lists native tools), then every enabled server in the settings'
   * order, each with its last good tools (see the top of this file). Never
   * fails: an HTTP server without tools to offer is left out, a stdio server
   * is listed without tools.
   */
  async getTools(): Promise<McpToolData[]> {
    const enabled = this.#deps.settings.mcpServers.filter(
      (server) => server.enabled === true && (server.type === 'sse' || server.type === 'stdio'),
    );
    this.#forgetOthers(enabled);
    const [native, ...lists] = await Promise.all([this.#nativeServer(), ...enabled.map((server) => this.#toolsOf(server))]);

    const found: McpToolData[] = native ? [native] : [];
    enabled.forEach((server, index) => {
      const tools = lists[index];
      if (tools !== null) found.push({ server, tools });
      else if (server.type === 'stdio') found.push({ server, tools: [] });
    });
    log(`Discovered ${found.length} servers`);
    return found;
  }

  async #nativeServer(): Promise<McpToolData | null> {
    if (!this.#osIntegrationOn()) return null;
    try {
      this.#nativeCatalog ??= this.#deps.nativeTools.getTools().catch((error: unknown) => {
        this.#nativeCatalog = null;
        throw error;
      });
      const catalog = await this.#nativeCatalog;
      if (catalog.tools.length === 0) return null;
      return {
        server: {
          id: NATIVE_TOOLS_SERVER_ID,
          name: NATIVE_SERVER_NAMES[catalog.os] ?? 'OS Integration',
          type: 'sse',
          url: '',
          enabled: true,
        },
        tools: catalog.tools.map((tool) => ({
          name: NATIVE_TOOL_PREFIX + tool.name,
          description: tool.description,
          inputSchema: tool.inputSchema,
        })),
      };
    } catch (error) {
      log('Native tools unavailable:', errorText(error));
      return null;
    }
  }

  // The server's last good tools (null when it has none), after starting a
  // fresh discovery when none runs and the last failure is old enough. Only
  // while the first discovery runs does the caller wait, and not for long.
  async #toolsOf(server: McpServer): Promise<McpTool[] | null> {
    const key = configurationKey(server);
    let entry = this.#discoveries.get(key);
    if (!entry) {
      entry = { tools: null, failedAt: null, running: null, settled: false };
      this.#discoveries.set(key, entry);
    }
    const limits = this.#deps.discovery ?? DISCOVERY_LIMITS;
    if (!entry.running && (entry.failedAt === null || this.#now() - entry.failedAt >= limits.retryMs)) {
      entry.running = this.#discover(server, entry);
    }
    if (!entry.settled && entry.running) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const waited = new Promise<void>((resolve) => (timer = setTimeout(resolve, limits.firstWaitMs)));
      await Promise.race([entry.running, waited]);
      clearTimeout(timer);
      entry.settled = true;
    }
    return entry.tools;
  }

  async #discover(server: McpServer, entry: Discovery): Promise<void> {
    try {
      const result = server.type === 'sse' ? await this.#overHttp(server, 'tools/list', {}, 1) : await this.#overStdio(server, 'tools/list', {}, 1);
      entry.tools = toolList(result);
      entry.failedAt = null;
    } catch (error) {
      entry.failedAt = this.#now();
      const kept = entry.tools ? `keeps its last ${entry.tools.length} tools` : 'has no tools to offer';
      log(`Server "${server.name}" ${kept}: ${errorText(error)}`);
    } finally {
      entry.running = null;
      entry.settled = true;
    }
  }

  // Configurations no longer enabled are forgotten: switched on again or
  // changed back, a server is asked afresh.
  #forgetOthers(enabled: readonly McpServer[]): void {
    if (this.#discoveries.size <= enabled.length) return;
    const current = new Set(enabled.map(configurationKey));
    for (const key of this.#discoveries.keys()) if (!current.has(key)) this.#discoveries.delete(key);
  }

  #now(): number {
    return (this.#deps.now ?? Date.now)();
  }

  /** Runs one tool and answers the server's result; fails with the texts of the transports. */
  async callTool(serverId: string, toolName: string, args: Record<string, unknown>): Promise<unknown> {
    if (serverId === NATIVE_TOOLS_SERVER_ID) {
      const name = toolName.startsWith(NATIVE_TOOL_PREFIX) ? toolName.slice(NATIVE_TOOL_PREFIX.length) : toolName;
      try {
        return await this.#deps.nativeTools.execute(name, args);
      } catch (error) {
        log(`Native tool ${name} failed: ${errorText(error)}`);
        throw error;
      }
    }
    if (serverId === WEB_SEARCH_SERVER_ID) {
      if (toolName !== WEB_SEARCH_TOOL_NAME) throw new Error(`Tool "${toolName}" not found on the web search server`);
      const count = Number.parseInt(String(args.num_results ?? ''), 10);
      return this.searchWeb(String(args.query ?? ''), Number.isFinite(count) && count > 0 ? count : DEFAULT_SEARCH_RESULTS);
    }

    const server = this.#deps.settings.mcpServers.find((candidate) => candidate.id === serverId);
    if (!server) {
      // The id may be gone (the list changed since discovery): the first
      // server that lists a tool of that name runs it.
      for (const entry of await this.getTools()) {
        if (entry.tools.some((tool) => tool.name === toolName)) return this.callTool(entry.server.id, toolName, args);
      }
      throw new Error(`MCP server "${serverId}" not found`);
    }
    if (server.enabled === false) throw new Error(`MCP server "${server.name}" is disabled`);

    const params = { name: toolName, arguments: args };
    const id = this.#now();
    log(`Calling ${toolName} on "${server.name}"`);
    switch (server.type) {
      case 'sse':
        return this.#overHttp(server, 'tools/call', params, id);
      case 'stdio':
        return this.#overStdio(server, 'tools/call', params, id);
      default:
        throw new Error(`Transport type "${String((server as { type: unknown }).type)}" not supported`);
    }
  }

  /** The back end's web search, parsed. */
  async searchWeb(query: string, numResults = DEFAULT_SEARCH_RESULTS): Promise<WebSearchResult[]> {
    try {
      return JSON.parse(await this.#deps.web.search(query, numResults)) as WebSearchResult[];
    } catch (error) {
      log(`Web search failed: ${errorText(error)}`);
      throw error;
    }
  }

  #osIntegrationOn(): boolean {
    try {
      return (this.#deps.localStorage ?? browserStorage)()?.getItem(OS_INTEGRATION_KEY) !== 'false';
    } catch {
      return true;
    }
  }

  async #overHttp(server: McpServer, method: Method, params: Record<string, unknown>, id: number): Promise<unknown> {
    const headers = new Headers({ 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' });
    for (const [name, value] of Object.entries(server.headers ?? {})) headers.set(name, value);
    const limits = this.#deps.limits ?? MCP_HTTP_LIMITS;
    const limit = method === 'tools/list' ? limits.listTimeoutMs : limits.callTimeoutMs;
    const response = await httpFetch(rpcUrl(server.url), {
      method: 'POST',
      headers,
      body: request(method, params, id),
      timeoutMs: limit,
      idleTimeoutMs: limits.idleTimeoutMs,
      totalTimeoutMs: limit,
    });
    if (!response.ok) {
      await response.body?.cancel().catch(() => {});
      throw new Error(`HTTP ${response.status}: ${response.statusText}`);
    }
    const text = await readTextWithLimit(response, limits.maxBodyBytes);
    const answer: JsonRpcAnswer = response.headers.get('content-type')?.includes('text/event-stream')
      ? answerFromEventStream(text)
      : JSON.parse(text);
    if (isObject(answer) && answer.error != null) {
      throw new Error(`JSON-RPC error: ${String(isObject(answer.error) ? answer.error.message : answer.error)}`);
    }
    return isObject(answer) ? answer.result : undefined;
  }

  async #overStdio(server: McpServer, method: Method, params: Record<string, unknown>, id: number): Promise<unknown> {
    try {
      const { program, args } = splitCommandLine(server.url);
      const output = await this.#deps.bridge.jsonRpc(program, args, request(method, params, id), server.env ?? null);
      return readStdioAnswer(output);
    } catch (error) {
      log(`MCP error: ${errorText(error)}`);
      // The bridge rejects with plain text; callers get an Error either way.
      throw error instanceof Error ? error : new Error(errorText(error));
    }
  }
}

// The result of a stdio server's output: the JSON value from its first "{"
// to its end, which must carry a usable result.
function readStdioAnswer(output: string): unknown {
  const start = output.indexOf('{');
  if (start < 0) throw new Error(`No JSON found in output: ${output}`);
  const text = output.slice(start);
  let answer: JsonRpcAnswer;
  try {
    answer = JSON.parse(text);
  } catch (error) {
    throw new Error(`JSON parse error: ${errorText(error)}. Output: ${cutText(text, PARSE_ERROR_OUTPUT_CHARS)}`);
  }
  const result = isObject(answer) ? answer.result : undefined;
  if (result !== undefined && result !== null && result !== false && result !== 0 && result !== '') return result;
  const message = isObject(answer) && isObject(answer.error) ? answer.error.message : undefined;
  throw new Error(typeof message === 'string' && message ? message : 'Unknown MCP error');
}

export const mcpService = new McpService({
  settings: settingsStore,
  nativeTools: nativeToolsGateway,
  web: webGateway,
  bridge: mcpGateway,
});

// The window's tool service, for the end-to-end tests.
declare global {
  interface Window {
    __KESMOR_MCP__?: McpService;
  }
}
if (typeof window !== 'undefined') window.__KESMOR_MCP__ = mcpService;
