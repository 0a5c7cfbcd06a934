// A send with a tool server that never answers, after its first discovery,
// against the same send with no server configured (the baseline): from
// `send` until the provider is asked, through the real tool service, whose
// stdio bridge answers the silent server only with the bridge's own time-out.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import type { NativeToolCatalog } from '$lib/gateways/native-tools.gateway';
import { McpService } from '$lib/services/ai/mcp.service';
import type { ChatStore } from '$lib/stores/chat.svelte';
import { fakeChatSettings } from '$lib/stores/chat.testSupport';
import type { McpServer } from '$lib/stores/settingsRecords';
import { benchChatStore, roundTrip, sendUntilAsked } from './benchChatStore';
import { benchInRounds } from './fairRun';

// Headers that never come, until the caller gives up: each side stops once
// the provider is asked.
let onRequest: () => void = () => {};
globalThis.fetch = (async (_url: unknown, init?: RequestInit) => {
  onRequest();
  return new Promise<Response>((_, reject) =>
    init?.signal?.addEventListener('abort', () => reject(new DOMException('Aborted', 'AbortError')), { once: true }),
  );
}) as typeof fetch;
const requested = () => new Promise<void>((resolve) => (onRequest = resolve));

const CATALOG: NativeToolCatalog = {
  os: 'linux',
  tools: ['read_file', 'write_file', 'list_directory', 'shell_bash', 'clipboard_read', 'get_active_window'].map((name) => ({
    name,
    description: `The native ${name}`,
    inputSchema: { type: 'object', properties: { path: { type: 'string' } } },
  })),
};

const SILENT: McpServer = { id: 'quiet', name: 'Quiet', type: 'stdio', url: 'node quiet.mjs', enabled: true, origin: 'user' };

function newStore(servers: McpServer[]): ChatStore {
  const settings = fakeChatSettings({ openai: { apiKey: 'sk-bench', baseUrl: 'http://localhost:9/v1', model: 'gpt-bench' } });
  settings.mcpServers = servers;
  const mcp = new McpService({
    settings,
    nativeTools: { getTools: () => roundTrip(CATALOG), execute: async () => '' },
    web: { search: async () => '[]' },
    // The silent server's process answers nothing; the bridge gives up on it
    // after its 10 s with its time-out text.
    bridge: {
      jsonRpc: () => new Promise<string>((_, reject) => setTimeout(() => reject('Timeout waiting for MCP response'), 10_000)),
    },
    localStorage: () => undefined,
  });
  return benchChatStore(settings, mcp);
}

// One store each, as a window has; the silent server's first discovery is
// over before the figures start.
const withSilentServer = newStore([SILENT]);
const withoutServer = newStore([]);
await sendUntilAsked(withSilentServer, requested());
await sendUntilAsked(withoutServer, requested());

const sendWithSilentServer = () => sendUntilAsked(withSilentServer, requested());
const sendWithoutServer = () => sendUntilAsked(withoutServer, requested());

// Both sides are the store's whole send, and the side timed first would pay
// for compiling it: both run alike before either is timed.
for (let i = 0; i < 300; i++) {
  await sendWithSilentServer();
  await sendWithoutServer();
}

// Timed in rounds, the figure beside its baseline (fairRun.ts).
benchInRounds('from the request to the provider being asked', [
  { name: 'send with a silent tool server', figure: sendWithSilentServer, baseline: sendWithoutServer },
]);
