// Stream parsing throughput of each chat adapter: one long answer in each
// provider's wire format, cut into network-sized chunks at arbitrary byte
// offsets (so multi-byte characters are split), parsed from bytes to the
// final answer. Throughput in tokens per second = hz × TOKENS.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { bench, describe } from 'vitest';
import { readAnthropicAnswer } from '$lib/services/ai/adapters/anthropic';
import { readGeminiStream } from '$lib/services/ai/adapters/gemini';
import { readOllamaStream } from '$lib/services/ai/adapters/ollama';
import { readOpenAiStream } from '$lib/services/ai/adapters/openaiCompatible';

const TOKENS = 20_000;
const WORDS = ['a', 'resposta', 'coração', 'função', 'the', 'stream', 'ação', 'modelo', '🎉', 'é', 'tokens', 'while'];

// A small deterministic generator, so every run parses the same bytes.
function* random(seed: number): Generator<number> {
  let state = seed;
  while (true) {
    state = (state * 1103515245 + 12345) & 0x7fffffff;
    yield state;
  }
}

const rng = random(42);
const pieces = Array.from({ length: TOKENS }, () => ' ' + WORDS[rng.next().value % WORDS.length]);

const encoder = new TextEncoder();

function chunked(text: string): Uint8Array[] {
  const bytes = encoder.encode(text);
  const out: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; ) {
    const size = 200 + (rng.next().value % 1300);
    out.push(bytes.subarray(at, at + size));
    at += size;
  }
  return out;
}

const sse = (payloads: unknown[]) => payloads.map((p) => `data: ${JSON.stringify(p)}\n\n`).join('');

const openAiWire = chunked(
  sse(pieces.map((content) => ({ id: 'c', object: 'chat.completion.chunk', choices: [{ index: 0, delta: { content } }] }))) +
    'data: [DONE]\n\n',
);
const geminiWire = chunked(sse(pieces.map((text) => ({ candidates: [{ content: { role: 'model', parts: [{ text }] } }] }))));
const ollamaWire = chunked(
  pieces.map((content) => JSON.stringify({ model: 'm', message: { role: 'assistant', content }, done: false }) + '\n').join(''),
);
const anthropicAnswer = JSON.stringify({
  content: [{ type: 'text', text: pieces.join('') }],
  usage: { input_tokens: 10, output_tokens: TOKENS },
});

async function* replay(chunks: Uint8Array[]): AsyncGenerator<Uint8Array> {
  for (const chunk of chunks) yield chunk;
}

const ignore = () => {};

describe(`parsing a recorded answer of ${TOKENS} tokens`, () => {
  bench('OpenAI-compatible (server-sent events)', async () => {
    await readOpenAiStream(replay(openAiWire), ignore);
  });
  bench('Gemini (server-sent events)', async () => {
    await readGeminiStream(replay(geminiWire), ignore);
  });
  bench('Ollama (newline-delimited JSON)', async () => {
    await readOllamaStream(replay(ollamaWire), ignore);
  });
  bench('Anthropic (whole answer through the back end)', () => {
    readAnthropicAnswer(anthropicAnswer);
  });
});
