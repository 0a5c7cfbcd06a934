// A chat store as a window makes it, for the web benchmarks: the back end's
// answers stand in, each after a round trip of the bridge.

import { AiService } from '$lib/services/ai/ai';
import { resolveSubagentFromMention } from '$lib/services/ai/subagentManager';
import { ChatStore, type ChatStoreDeps } from '$lib/stores/chat.svelte';

// A call to the back end answers after a round trip of the bridge; a
// millisecond stands for one on a busy machine.
export const roundTrip = <T>(value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), 1));

/** The two back-end reads of the system message. */
export const history = { getTicketsDataSummary: () => roundTrip([]), getMemoryDataContext: () => roundTrip([]) };

const session = { id: 's', started_at: 0, ended_at: null, user_message_count: 0, agent_message_count: 0, title: null };
const tickets = {
  currentSession: session,
  startSession: async () => session,
  endSession: async () => {},
  logMessage: () => roundTrip('e'),
  logToolCall: async () => 'e',
  logDecision: async () => 'e',
  getSessionEvents: async () => [],
};

export function benchChatStore(settings: ChatStoreDeps['settings'], mcp: ChatStoreDeps['mcp']): ChatStore {
  return new ChatStore({
    ai: new AiService({ settings, useAnswerCache: false }),
    settings,
    tickets,
    mcp,
    audit: { log: async () => {} },
    history,
    files: { getFileName: (path) => path, getExtension: () => '' },
    notify: async () => {},
    isFocused: async () => true,
    localStorage: () => undefined,
    resolveMention: resolveSubagentFromMention,
    newId: () => crypto.randomUUID(),
    nextFrame: (callback) => {
      const handle = setTimeout(callback, 16);
      return () => clearTimeout(handle);
    },
  });
}

/**
 * A short turn of the store until the provider is asked (`asked`, which the
 * benchmark's stand-in `fetch` resolves), then cancelled; resolves once the
 * turn has ended.
 */
export async function sendUntilAsked(store: ChatStore, asked: Promise<void>): Promise<void> {
  store.chatHistory = [];
  const turn = store.send({ text: 'Hi' });
  await asked;
  store.cancel();
  await turn;
}
