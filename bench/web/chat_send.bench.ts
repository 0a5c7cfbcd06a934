// The chat store's send pipeline against what it wraps: a bare
// `aiService.chat` of the very messages and tools `send` sends, after the two
// history reads the system message needs (a request cannot go out before
// them, nor without the time limits of the web tier's one way to the network):
// - a streamed answer of 5,000 pieces through `send` (system message, budget,
//   streaming into the placeholder, cleaning, logging), the baseline reading
//   the same bytes to their end;
// - a short request through `send` until the provider is asked, the baseline
//   stopping there too.
// The provider is a stand-in `fetch` that answers recorded bytes, so both
// sides parse exactly the same wire and no socket is timed.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { benchInRounds } from './fairRun';
import { benchChatStore, history, roundTrip, sendUntilAsked } from './benchChatStore';
import { AiService } from '$lib/services/ai/ai';
import { fakeChatSettings } from '$lib/stores/chat.testSupport';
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

const newStore = () => benchChatStore(settings, { getTools: () => roundTrip([]) });

// What send asks the provider for a request.
async function recordedRequest(text: string): Promise<{ messages: AiMessage[]; tools: AiFunctionTool[] }> {
  answer = 'hang';
  const asked = requested();
  const store = newStore();
  const turn = store.send({ text });
  await asked;
  store.cancel();
  await turn;
  return JSON.parse(lastBody);
}
const STORY = 'Tell me a long story';
const recordedStory = await recordedRequest(STORY);
const recorded = await recordedRequest('Hi');
const ai = new AiService({ settings, useAnswerCache: false });

// One store a pair, as a window has.
const storyStore = newStore();
async function sendStory(): Promise<void> {
  answer = longChunks;
  storyStore.chatHistory = [];
  await storyStore.send({ text: STORY });
}
async function bareStory(): Promise<void> {
  answer = longChunks;
  await Promise.all([history.getTicketsDataSummary(), history.getMemoryDataContext()]);
  await ai.chat(recordedStory.messages, recordedStory.tools, undefined, new AbortController().signal, () => {});
}

// Each side stops once the provider is asked and cancels its request.
const store = newStore();
async function sendHi(): Promise<void> {
  answer = 'hang';
  await sendUntilAsked(store, requested());
}
async function bareHi(): Promise<void> {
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
}

// The two sides of a pair share the request and its cancelling, and the
// side timed first would pay for compiling them; the store's own path takes
// longer still to settle (timed cold, its first requests took 13 to 24% longer
// in their first half second than two seconds on). Both sides run alike
// before either is timed.
for (let i = 0; i < 30; i++) {
  await sendStory();
  await bareStory();
}
for (let i = 0; i < 300; i++) {
  await sendHi();
  await bareHi();
}

// Each pair is timed in rounds, the figure beside its baseline (fairRun.ts).
benchInRounds(`an answer of ${PIECES} streamed pieces`, [
  { name: 'send', figure: sendStory, baseline: bareStory },
]);
benchInRounds('from the request to the provider being asked', [
  { name: 'send to the first request', figure: sendHi, baseline: bareHi },
]);
