// A chat store wired to fakes: providers at the fake AI peer, a history that
// records what is logged, the system message's two reads, tool discovery,
// focus and notifications.

import { vi } from 'vitest';
import type { ProviderConfig } from '$lib/constants/providers';
import type { AgentEvent, Session } from '$lib/gateways/tickets.gateway';
import { AiService } from '$lib/services/ai/ai';
import type { McpToolData } from '$lib/services/ai/messageBuilder';
import { resolveSubagentFromMention } from '$lib/services/ai/subagentManager';
import type { AuditEntry } from '$lib/utils/auditLogger';
import { ChatStore, type ChatStoreDeps, type ChatStoreSettings, type ChatStoreTickets } from './chat.svelte';

export interface FakeTickets extends ChatStoreTickets {
  messages: { role: string; content: string; total?: number }[];
  toolCalls: { toolName: string; input: string; output: string; success: boolean }[];
  decisions: { reasoning: string; action: string }[];
  events: AgentEvent[];
}

export function fakeTickets(): FakeTickets {
  let next = 0;
  const tickets: FakeTickets = {
    currentSession: null,
    messages: [],
    toolCalls: [],
    decisions: [],
    events: [],
    async startSession(): Promise<Session> {
      const session = { id: `s${++next}`, started_at: 1, ended_at: null, user_message_count: 0, agent_message_count: 0, title: null };
      tickets.currentSession = session;
      return session;
    },
    async endSession() {
      tickets.currentSession = null;
    },
    async logMessage(role, content, total) {
      tickets.messages.push({ role, content, total });
      return `e${++next}`;
    },
    async logToolCall(toolName, input, output, _duration, success) {
      tickets.toolCalls.push({ toolName, input, output, success });
      return `e${++next}`;
    },
    async logDecision(reasoning, action) {
      tickets.decisions.push({ reasoning, action });
      return `e${++next}`;
    },
    async getSessionEvents() {
      return tickets.events;
    },
  };
  return tickets;
}

export type FakeChatSettings = ChatStoreSettings & { configs: Record<string, ProviderConfig>; selectedProvider: string };

export function fakeChatSettings(configs: Record<string, Partial<ProviderConfig>>, selectedProvider = 'openai'): FakeChatSettings {
  return {
    selectedProvider,
    configs: Object.fromEntries(Object.entries(configs).map(([id, c]) => [id, { apiKey: '', baseUrl: '', model: '', ...c }])),
    skills: [],
    subagents: [],
    mcpServers: [],
    hooks: [],
    enabledSkills: [],
    enabledPlugins: [],
    locale: 'en',
    save: vi.fn(async () => {}),
    getMemoriesSystemPrompt: () => '',
    getSkillsSystemPrompt: () => '',
    getPluginSkillsSystemPrompt: () => '',
    showToast: () => {},
  };
}

export interface ChatHarness {
  store: ChatStore;
  ai: AiService;
  settings: FakeChatSettings;
  tickets: FakeTickets;
  audit: AuditEntry[];
  /** The limits each system-message build read with. */
  reads: { tickets: number[]; memories: number[] };
  notifications: { title: string; body: string }[];
  servers: McpToolData[];
  focused: { value: boolean };
}

export function chatHarness(settings: FakeChatSettings, deps: Partial<ChatStoreDeps> = {}): ChatHarness {
  const ai = new AiService({ settings, useAnswerCache: false });
  const tickets = fakeTickets();
  const audit: AuditEntry[] = [];
  const reads = { tickets: [] as number[], memories: [] as number[] };
  const notifications: ChatHarness['notifications'] = [];
  const servers: McpToolData[] = [];
  const focused = { value: true };
  let id = 0;
  const store = new ChatStore({
    ai,
    settings,
    tickets,
    mcp: { getTools: async () => structuredClone(servers) as never },
    audit: { log: async (entry) => void audit.push({ ...entry, timestamp: '' }) },
    history: {
      getTicketsDataSummary: async (limit: number) => (reads.tickets.push(limit), []),
      getMemoryDataContext: async (limit: number) => (reads.memories.push(limit), []),
    },
    files: {
      getFileName: (path) => path.split('/').pop() ?? path,
      getExtension: (path) => path.split('.').pop()?.toLowerCase() ?? '',
    },
    notify: async (title, body) => void notifications.push({ title, body }),
    isFocused: async () => focused.value,
    localStorage: () => undefined,
    resolveMention: resolveSubagentFromMention,
    newId: () => `id-${++id}`,
    nextFrame: (callback) => {
      const handle = setTimeout(callback, 0);
      return () => clearTimeout(handle);
    },
    ...deps,
  });
  return { store, ai, settings, tickets, audit, reads, notifications, servers, focused };
}
