// The chat store's send pipeline against what it wraps:
// - a streamed answer of 5,000 pieces through `send` (system message, budget,
//   streaming into the placeholder, cleaning, logging) against the adapter
//   parsing the same bytes bare;
// - a short request through `send` until the provider is asked, against a bare
//   `aiService.chat` of the same messages and tools after the two history
//   reads the system message needs.
// The provider is a stand-in `fetch` that answers recorded bytes, so both
// sides parse exactly the same wire and no socket is timed.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { bench, describe } from 'vitest';
import { AiService } from '$lib/services/ai/ai';
import { readOpenAiStream } from '$lib/services/ai/adapters/openaiCompatible';
import { ChatStore } from '$lib/stores/chat.svelte';
import { fakeChatSettings } from '$lib/stores/chat.testSupport';
import { resolveSubagentFromMention } from '$lib/services/ai/subagentManager';
import type { AiFunctionTool, AiMessage } from '$lib/services/ai/types';

const PIECES = 5_000;
const WORDS = ['a', 'resposta', 'coração', 'the', 'stream', 'ação', 'modelo', '🎉', 'tokens', 'while'];
const encoder = new TextEncoder();

const sse = (payloads: unknown[]) => payloads.map((p) => `data: ${JSON.stringify(p)}\n\n`).join('');
const wire = (pieces: string[]) =>
  encoder.encode(sse(pieces.map((content) => ({ choices: [{ index: 0, delta: { content } }] }))) + 'data: [DONE]\n\n');

const longPieces = Array.from({ length: PIECES }, (_, i) => ` ${WORDS[(i * 7) % WORDS.length]}`);
const longWire = wire(longPieces);

// Network-sized chunks of a recorded answer.
function chunks(bytes: Uint8Array): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += 1400) out.push(bytes.subarray(at, at + 1400));
  return out;
}
const longChunks = chunks(longWire);

let answer: Uint8Array[] | 'hang' = longChunks;
let onRequest: () => void = () => {};
let lastBody = '';
globalThis.fetch = (async (_url: unknown, init?: RequestInit) => {
  lastBody = String(init?.body ?? '');
  onRequest();
  if (answer === 'hang') {
    // Headers that never come, until the caller gives up.
    return new Promise<Response>((_, reject) =>
      init?.signal?.addEventListener('abort', () => reject(new DOMException('Aborted', 'AbortError')), { once: true }),
    );
  }
  const pieces = answer;
  return new Response(
    new ReadableStream<Uint8Array>({
      start(controller) {
        for (const chunk of pieces) controller.enqueue(chunk);
        controller.close();
      },
    }),
    { status: 200, headers: { 'content-type': 'text/event-stream' } },
  );
}) as typeof fetch;

const requested = () => new Promise<void>((resolve) => (onRequest = resolve));

const settings = fakeChatSettings({ openai: { apiKey: 'sk-bench', baseUrl: 'http://localhost:9/v1', model: 'gpt-bench' } });

// A call to the back end answers after a round trip of the bridge; a
// millisecond stands for one on a busy machine.
const roundTrip = <T>(value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), 1));

const history = {
  getTicketsDataSummary: () => roundTrip([]),
  getMemoryDataContext: () => roundTrip([]),
};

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

function newStore(): ChatStore {
  return new ChatStore({
    ai: new AiService({ settings, useAnswerCache: false }),
    settings,
    tickets,
    mcp: { getTools: () => roundTrip([]) },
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

async function* replay(list: Uint8Array[]): AsyncGenerator<Uint8Array> {
  for (const chunk of list) yield chunk;
}

describe(`an answer of ${PIECES} streamed pieces`, () => {
  const store = newStore();
  bench('send', async () => {
    answer = longChunks;
    store.chatHistory = [];
    await store.send({ text: 'Tell me a long story' });
  });
  bench('send (baseline)', async () => {
    await readOpenAiStream(replay(longChunks), () => {});
  });
});

// What send asks the provider for a short request: the baseline sends the
// very same messages and tools.
async function recordedRequest(): Promise<{ messages: AiMessage[]; tools: AiFunctionTool[] }> {
  answer = 'hang';
  const asked = requested();
  const store = newStore();
  const turn = store.send({ text: 'Hi' });
  await asked;
  store.cancel();
  await turn;
  return JSON.parse(lastBody);
}
const recorded = await recordedRequest();

// Each side stops once the provider is asked and cancels its request.
describe('from the request to the provider being asked', () => {
  const ai = new AiService({ settings, useAnswerCache: false });
  // One store, as a window has.
  const store = newStore();
  bench('send to the first request', async () => {
    answer = 'hang';
    const asked = requested();
    store.chatHistory = [];
    const turn = store.send({ text: 'Hi' });
    await asked;
    store.cancel();
    await turn;
  });
  bench('send to the first request (baseline)', async () => {
    answer = 'hang';
    const asked = requested();
    const controller = new AbortController();
    const call = (async () => {
      await Promise.all([history.getTicketsDataSummary(), history.getMemoryDataContext()]);
      await ai.chat(recorded.messages, recorded.tools, undefined, controller.signal, () => {});
    })();
    await asked;
    controller.abort();
    await call.catch(() => {});
  });
});
