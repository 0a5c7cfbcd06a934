// @vitest-environment node
// The three directly reached request styles against the fake peer: streamed
// text, streamed tool calls, failures and cancellation.

import { describe, expect, it } from 'vitest';
import { AiService } from '../ai';
import { byteChunks, fakeSettings, ndjsonLines, sseEvents, useFakeAiPeer } from '../testSupport';
import type { AiFunctionTool, AiMessage } from '../types';

const peer = useFakeAiPeer();

const MODEL = 'test-model';
const ask: AiMessage[] = [{ role: 'user', content: 'Conte uma história' }];
const TOOLS: AiFunctionTool[] = [
  { type: 'function', function: { name: 'native__open_app', description: 'Opens an app', parameters: { type: 'object' } } },
  { type: 'function', function: { name: 'native__read_file', description: 'Reads a file', parameters: { type: 'object' } } },
];

interface Call {
  id: string;
  name: string;
  args: Record<string, unknown>;
}

interface Style {
  name: string;
  provider: string;
  basePath: string;
  streamPath: string;
  text(pieces: string[], malformed: boolean): string;
  calls(calls: Call[]): string;
  /** Whether the provider's own call ids come back. */
  keepsIds: boolean;
}

const STYLES: Style[] = [
  {
    name: 'OpenAI-compatible',
    provider: 'groq',
    basePath: '/openai/v1',
    streamPath: '/openai/v1/chat/completions',
    text: (pieces, malformed) =>
      sseEvents([{ choices: [{ delta: { role: 'assistant' } }] }, ...pieces.slice(0, 1).map(openAiText)]) +
      (malformed ? 'data: {"choices":[{"delta":{"content":\n\n: keep-alive comment\n\n' : '') +
      sseEvents(
        [...pieces.slice(1).map(openAiText), { choices: [], usage: { prompt_tokens: 5, completion_tokens: 7, total_tokens: 12 } }],
        { done: true },
      ),
    // The calls' argument pieces arrive interleaved, as parallel calls do.
    calls: (calls) => {
      const events: unknown[] = calls.map((c, index) => ({
        choices: [{ delta: { tool_calls: [{ index, id: c.id, type: 'function', function: { name: c.name, arguments: '' } }] } }],
      }));
      const texts = calls.map((c) => JSON.stringify(c.args));
      const longest = Math.max(...texts.map((t) => t.length));
      for (let at = 0; at < longest; at += 4) {
        texts.forEach((t, index) => {
          if (at < t.length) {
            events.push({ choices: [{ delta: { tool_calls: [{ index, function: { arguments: t.slice(at, at + 4) } }] } }] });
          }
        });
      }
      return sseEvents(events, { done: true });
    },
    keepsIds: true,
  },
  {
    name: 'Gemini',
    provider: 'google',
    basePath: '/v1beta',
    streamPath: `/v1beta/models/${MODEL}:streamGenerateContent`,
    text: (pieces, malformed) =>
      sseEvents(pieces.slice(0, 1).map(geminiText)) +
      (malformed ? 'data: {"candidates":[\n\n' : '') +
      sseEvents([
        ...pieces.slice(1).map(geminiText),
        { usageMetadata: { promptTokenCount: 5, candidatesTokenCount: 7, totalTokenCount: 12 } },
      ]),
    calls: (calls) =>
      sseEvents([{ candidates: [{ content: { parts: calls.map((c) => ({ functionCall: { name: c.name, args: c.args } })) } }] }]),
    keepsIds: false,
  },
  {
    name: 'Ollama',
    provider: 'ollama',
    basePath: '',
    streamPath: '/api/chat',
    text: (pieces, malformed) =>
      ndjsonLines(pieces.slice(0, 1).map(ollamaText)) +
      (malformed ? '{"message":{"content":\n' : '') +
      ndjsonLines([...pieces.slice(1).map(ollamaText), { message: { content: '' }, done: true, prompt_eval_count: 5, eval_count: 7 }]),
    calls: (calls) =>
      ndjsonLines([
        { message: { role: 'assistant', content: '', tool_calls: calls.map((c) => ({ function: { name: c.name, arguments: c.args } })) } },
        { message: { content: '' }, done: true, prompt_eval_count: 3, eval_count: 4 },
      ]),
    keepsIds: false,
  },
];

function openAiText(content: string) {
  return { choices: [{ delta: { content } }] };
}
function geminiText(text: string) {
  return { candidates: [{ content: { role: 'model', parts: [{ text }] } }] };
}
function ollamaText(content: string) {
  return { message: { role: 'assistant', content } };
}

function serviceFor(style: Style) {
  const settings = fakeSettings(style.provider, {
    [style.provider]: { apiKey: 'sk-test', baseUrl: peer.url + style.basePath, model: MODEL, maxTokens: 512 },
  });
  return { service: new AiService({ settings }), settings };
}

describe.each(STYLES)('$name style', (style) => {
  it('streams a text cut inside UTF-8 characters, skipping a malformed line', async () => {
    const pieces = ['Era uma vez ', 'um coração ', 'sem ação — ', 'fim 🎉'];
    peer.reply('POST', style.streamPath, { chunks: byteChunks(style.text(pieces, true), 3) });
    const { service } = serviceFor(style);
    const seen: string[] = [];
    const wholes: string[] = [];

    const answer = await service.chat(ask, [], undefined, undefined, (piece, whole) => {
      seen.push(piece);
      wholes.push(whole);
    });

    expect(answer.content).toBe(pieces.join(''));
    expect(seen).toEqual(pieces);
    expect(wholes.at(-1)).toBe(pieces.join(''));
    expect(answer.toolCalls).toBeUndefined();
    expect(answer.usage).toEqual({ promptTokens: 5, completionTokens: 7, totalTokens: 12 });
  });

  it('gathers two parallel tool calls streamed over many small chunks', async () => {
    const calls: Call[] = [
      { id: 'call_a', name: 'native__open_app', args: { name: 'Calculadora', options: { fullscreen: true } } },
      { id: 'call_b', name: 'native__read_file', args: { path: '/tmp/relatório.txt' } },
    ];
    peer.reply('POST', style.streamPath, { chunks: byteChunks(style.calls(calls), 5) });
    const { service } = serviceFor(style);

    const answer = await service.chat(ask, TOOLS, undefined, undefined, () => {});

    expect(answer.toolCalls?.map((c) => [c.function.name, JSON.parse(c.function.arguments)])).toEqual(
      calls.map((c) => [c.name, c.args]),
    );
    for (const [index, call] of (answer.toolCalls ?? []).entries()) {
      expect(call.type).toBe('function');
      if (style.keepsIds) expect(call.id).toBe(calls[index].id);
      else expect(call.id).toMatch(/\S/);
    }
    expect(new Set(answer.toolCalls?.map((c) => c.id)).size).toBe(2);
  });

  it('cancels a hanging stream at the server and leaves a newer request alone', async () => {
    const path = style.streamPath;
    peer.reply('POST', path, { chunks: byteChunks(style.text(['já vai'], false), 1000).slice(0, 1), hang: true });
    peer.reply('POST', path, { chunks: byteChunks(style.text(['segunda ', 'resposta'], false), 7), delayMs: 20 });
    const { service } = serviceFor(style);
    const older = new AbortController();

    const first = service.chat(ask, [], undefined, older.signal, () => {});
    await expect.poll(() => peer.requestsTo('POST', path).length).toBe(1);
    const second = service.chat([{ role: 'user', content: 'outra pergunta' }], [], undefined, new AbortController().signal, () => {});
    await expect.poll(() => peer.requestsTo('POST', path).length).toBe(2);
    older.abort();

    await expect(first).rejects.toThrow(/^REQUEST_CANCELLED$/);
    await expect(peer.requestsTo('POST', path)[0].closed).resolves.toBe(true);
    await expect(second).resolves.toMatchObject({ content: 'segunda resposta' });
    expect(peer.requestsTo('POST', path)[1].aborted).toBe(false);
  });
});

describe('failures', () => {
  const tool = [TOOLS[0]];
  it.each([
    {
      name: 'OpenAI-compatible 429 with the provider message',
      style: 0,
      reply: { status: 429, body: { error: { message: 'Too many tokens per minute' } } },
      expected: 'RATE_LIMIT_EXCEEDED: Too many tokens per minute',
      toast: 'Rate Limit Exceeded: Too many tokens per minute',
    },
    {
      name: 'OpenAI-compatible 429 without a JSON body',
      style: 0,
      reply: { status: 429, body: 'slow down' },
      expected: 'RATE_LIMIT_EXCEEDED: groq rate limit reached. Please try again in a few moments.',
      toast: 'Rate Limit Exceeded: groq rate limit reached. Please try again in a few moments.',
    },
    {
      name: 'OpenAI-compatible refusal of tool calling',
      style: 0,
      reply: { status: 400, body: { error: { message: 'model does not support tool calling' } } },
      expected: 'TOOLS_NOT_SUPPORTED: groq',
      unsupported: true,
    },
    {
      name: 'OpenAI-compatible failed tool use',
      style: 0,
      reply: { status: 400, body: { error: { code: 'tool_use_failed' } } },
      expected: 'TOOLS_NOT_SUPPORTED: groq',
      unsupported: true,
    },
    {
      name: 'OpenAI-compatible other status',
      style: 0,
      reply: { status: 503, body: 'upstream unavailable' },
      expected: 'groq request failed: 503 - upstream unavailable',
    },
    {
      name: 'Gemini 429 with the provider message',
      style: 1,
      reply: { status: 429, body: { error: { message: 'Quota exceeded. Please retry in 7s' } } },
      expected: 'RATE_LIMIT_EXCEEDED: Quota exceeded. Please retry in 7s',
    },
    {
      name: 'Gemini 429 without a message',
      style: 1,
      reply: { status: 429, body: {} },
      expected: 'RATE_LIMIT_EXCEEDED: Gemini rate limit reached. Please try again in a few moments.',
    },
    {
      name: 'Gemini refusal of tools',
      style: 1,
      reply: { status: 400, body: { error: { message: 'Function calling (tools) is not enabled for this model' } } },
      expected: 'TOOLS_NOT_SUPPORTED: google',
      unsupported: true,
    },
    {
      name: 'Gemini other status',
      style: 1,
      reply: { status: 403, body: 'API key not valid' },
      expected: 'Gemini request failed: API key not valid',
    },
    { name: 'Ollama any failure status', style: 2, reply: { status: 404, body: { error: 'model not found' } }, expected: 'Ollama request failed' },
  ])('$name', async ({ style: index, reply, expected, toast, unsupported }) => {
    const style = STYLES[index];
    peer.reply('POST', style.streamPath, reply);
    const { service, settings } = serviceFor(style);

    await expect(service.chat(ask, tool, undefined, undefined, () => {})).rejects.toThrow(expected);

    expect(settings.toasts).toEqual(toast ? [{ message: toast, type: 'error' }] : []);
    expect(service.toolsUnsupported.has(`${style.provider}:${MODEL}`)).toBe(Boolean(unsupported));
    if (unsupported) {
      // From now on the model is asked without tools.
      peer.reply('POST', style.streamPath, { chunks: [style.text(['ok'], false)] });
      await expect(service.chat(ask, tool, undefined, undefined, () => {})).resolves.toMatchObject({ content: 'ok' });
      const body = peer.requestsTo('POST', style.streamPath)[1].json as Record<string, unknown>;
      expect(body.tools).toBeUndefined();
    }
  });

  it('does not count a status that names tools as a refusal when none were sent', async () => {
    peer.reply('POST', STYLES[0].streamPath, { status: 400, body: 'tool_choice is invalid' });
    const { service } = serviceFor(STYLES[0]);
    await expect(service.chat(ask, [], undefined, undefined, () => {})).rejects.toThrow('groq request failed: 400');
    expect(service.toolsUnsupported.size).toBe(0);
  });
});
