// Stream parsing throughput of each chat adapter: one long answer in each
// provider's wire format, cut into network-sized chunks at arbitrary byte
// offsets (so multi-byte characters are split), parsed from bytes to the
// final answer. Throughput in tokens per second = hz × TOKENS. Each reader's
// baseline does the same bare: decodes the bytes as they come, splits them
// into lines, parses each event's JSON and joins the text pieces.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { benchInRounds } from './fairRun';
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

// The bare form of every stream reader: each whole line of the stream, in order.
async function eachLine(chunks: Uint8Array[], line: (text: string) => void): Promise<void> {
  const decoder = new TextDecoder();
  let pending = '';
  for await (const bytes of replay(chunks)) {
    pending += decoder.decode(bytes, { stream: true });
    const lines = pending.split('\n');
    pending = lines.pop()!;
    lines.forEach(line);
  }
}

// The text of a stream whose events are "data: " lines of JSON.
async function bareEvents(chunks: Uint8Array[], piece: (event: any) => string): Promise<string> {
  let text = '';
  await eachLine(chunks, (line) => {
    if (line.startsWith('data: {')) text += piece(JSON.parse(line.slice(6)));
  });
  return text;
}

const bareOpenAi = () => bareEvents(openAiWire, (event) => event.choices[0].delta.content);
const bareGemini = () => bareEvents(geminiWire, (event) => event.candidates[0].content.parts[0].text);
async function bareOllama(): Promise<string> {
  let text = '';
  await eachLine(ollamaWire, (line) => (text += JSON.parse(line).message.content));
  return text;
}
const bareAnthropic = () => JSON.parse(anthropicAnswer).content[0].text;

// Each reader shares its decoding and JSON parsing with its baseline, and the
// side timed first would pay for compiling them: both are run alike first.
for (let i = 0; i < 3; i++) {
  await readOpenAiStream(replay(openAiWire), ignore);
  await bareOpenAi();
  await readGeminiStream(replay(geminiWire), ignore);
  await bareGemini();
  await readOllamaStream(replay(ollamaWire), ignore);
  await bareOllama();
}
for (let i = 0; i < 300; i++) {
  readAnthropicAnswer(anthropicAnswer);
  bareAnthropic();
}

// Each figure runs right beside its baseline, in rounds (fairRun.ts). The
// first benchmark of a run shares the machine with the runner's own start:
// the short one comes last.
benchInRounds(`parsing a recorded answer of ${TOKENS} tokens`, [
  {
    name: 'OpenAI-compatible (server-sent events)',
    figure: async () => {
      await readOpenAiStream(replay(openAiWire), ignore);
    },
    baseline: bareOpenAi,
  },
  {
    name: 'Gemini (server-sent events)',
    figure: async () => {
      await readGeminiStream(replay(geminiWire), ignore);
    },
    baseline: bareGemini,
  },
  {
    name: 'Ollama (newline-delimited JSON)',
    figure: async () => {
      await readOllamaStream(replay(ollamaWire), ignore);
    },
    baseline: bareOllama,
  },
  {
    name: 'Anthropic (whole answer through the back end)',
    figure: () => {
      readAnthropicAnswer(anthropicAnswer);
    },
    baseline: bareAnthropic,
  },
]);
