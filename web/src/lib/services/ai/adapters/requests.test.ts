// @vitest-environment node
// What each directly reached request style sends, and how it reads a whole
// (not streamed) answer.

import { describe, expect, it } from 'vitest';
import { AiService } from '../ai';
import { providerFailureText } from '../providerFailure';
import { fakeSettings, sseEvents, useFakeAiPeer } from '../testSupport';
import type { AiFunctionTool, AiMessage } from '../types';

const peer = useFakeAiPeer();

const IMAGE = 'data:image/png;base64,iVBORw0KGgo=';
const TOOL: AiFunctionTool = {
  type: 'function',
  function: { name: 'native__read_file', description: 'Reads a file', parameters: { type: 'object', properties: { path: { type: 'string' } } } },
};

// A tool-loop follow-up: the model called a tool and the result came back.
const followUp: AiMessage[] = [
  { role: 'system', content: 'Você é um assistente.' },
  { role: 'system', content: 'Seja breve.' },
  { role: 'user', content: `Leia isto [Image: ${IMAGE}] por favor`, id: 'u1', eventId: 'e1', toolAttachments: [] },
  {
    role: 'assistant',
    content: '',
    tool_calls: [{ id: 'call_1', type: 'function', function: { name: 'native__read_file', arguments: '{"path":"/tmp/a.txt"}' } }],
  },
  { role: 'tool', tool_call_id: 'call_1', content: 'conteúdo' },
];

function service(provider: string, basePath: string, extra: Record<string, unknown> = {}) {
  const settings = fakeSettings(provider, { [provider]: { apiKey: 'sk-secret', baseUrl: peer.url + basePath, model: 'm1', ...extra } });
  return new AiService({ settings });
}

describe('OpenAI-compatible style', () => {
  it('sends the reduced messages, the tools and the token limit, and reads a whole answer', async () => {
    peer.reply('POST', '/v1/chat/completions', {
      body: {
        choices: [{ message: { content: 'Pronto.', tool_calls: [{ id: 'c9', type: 'function', function: { name: 'x', arguments: '{}' } }] } }],
        usage: { prompt_tokens: 10, completion_tokens: 2, total_tokens: 12 },
      },
    });

    const answer = await service('mistral', '/v1', { maxTokens: 256 }).chat(followUp, [TOOL]);

    const request = peer.requestsTo('POST', '/v1/chat/completions')[0];
    expect(request.headers.authorization).toBe('Bearer sk-secret');
    expect(request.headers['content-type']).toBe('application/json');
    expect(request.json).toEqual({
      messages: [
        { role: 'system', content: 'Você é um assistente.' },
        { role: 'system', content: 'Seja breve.' },
        {
          role: 'user',
          content: [
            { type: 'text', text: 'Leia isto' },
            { type: 'image_url', image_url: { url: IMAGE } },
            { type: 'text', text: 'por favor' },
          ],
        },
        followUp[3],
        followUp[4],
      ],
      model: 'm1',
      tools: [TOOL],
      tool_choice: 'auto',
      stream: false,
      max_tokens: 256,
    });
    expect(answer).toEqual({
      content: 'Pronto.',
      toolCalls: [{ id: 'c9', type: 'function', function: { name: 'x', arguments: '{}' } }],
      usage: { promptTokens: 10, completionTokens: 2, totalTokens: 12 },
    });
  });

  it('drops a streamed tool call that never got an id, and sends no tools when there are none', async () => {
    peer.reply('POST', '/v1/chat/completions', {
      chunks: [
        sseEvents([
          { choices: [{ delta: { tool_calls: [{ index: 0, id: 'call_ok', function: { name: 'a', arguments: '{"x"' } }] } }] },
          { choices: [{ delta: { tool_calls: [{ index: 1, function: { name: 'b', arguments: '{}' } }] } }] },
          { choices: [{ delta: { tool_calls: [{ index: 0, function: { arguments: ':1}' } }] } }] },
        ]),
        'data: [DONE]\n\nnot an event line\ndata: {"choices":[{"delta":{"content":"cut"}}]}',
      ],
    });

    const answer = await service('openai', '/v1').chat([{ role: 'user', content: 'oi' }], [], undefined, undefined, () => {});

    expect(answer.toolCalls).toEqual([{ id: 'call_ok', type: 'function', function: { name: 'a', arguments: '{"x":1}' } }]);
    expect(answer.content).toBe('');
    const body = peer.requests[0].json as Record<string, unknown>;
    expect(body).not.toHaveProperty('tools');
    expect(body).not.toHaveProperty('tool_choice');
    expect(body).not.toHaveProperty('max_tokens');
    expect(body.stream).toBe(true);
  });
});

describe('Gemini style', () => {
  it('sends system instructions, function calls and responses, images and the key in the query', async () => {
    peer.reply('POST', '/v1beta/models/m1:generateContent', {
      body: { candidates: [{ content: { parts: [{ text: 'Lido.' }] } }], usageMetadata: { promptTokenCount: 3, candidatesTokenCount: 1, totalTokenCount: 4 } },
    });
    const messages: AiMessage[] = [
      ...followUp.slice(0, 3),
      {
        role: 'assistant',
        content: 'vou ler',
        tool_calls: [
          { ...followUp[3].tool_calls![0], thoughtSignature: 'sig-1' },
          { id: 'call_2', type: 'function', function: { name: 'native__list', arguments: 'not json' } },
        ],
      },
      { role: 'tool', tool_call_id: 'call_1', content: 'palavra' },
      { role: 'tool', tool_call_id: 'call_2', content: '{"files":["a"]}' },
      { role: 'tool', tool_call_id: 'other', content: '[1,2]' },
    ];

    const answer = await service('google', '/v1beta', { maxTokens: 100 }).chat(messages, [TOOL]);

    const request = peer.requestsTo('POST', '/v1beta/models/m1:generateContent')[0];
    expect(request.query).toEqual({ key: 'sk-secret' });
    expect(request.json).toEqual({
      contents: [
        { role: 'user', parts: [{ text: 'Leia isto' }, { inline_data: { mime_type: 'image/png', data: 'iVBORw0KGgo=' } }, { text: 'por favor' }] },
        {
          role: 'model',
          parts: [
            { functionCall: { name: 'native__read_file', args: { path: '/tmp/a.txt' } }, thoughtSignature: 'sig-1' },
            { functionCall: { name: 'native__list', args: {} } },
          ],
        },
        { role: 'user', parts: [{ functionResponse: { name: 'native__read_file', response: { result: 'palavra' } } }] },
        { role: 'user', parts: [{ functionResponse: { name: 'native__list', response: { files: ['a'] } } }] },
        { role: 'user', parts: [{ functionResponse: { name: 'unknown', response: { result: [1, 2] } } }] },
      ],
      system_instruction: { parts: [{ text: 'Você é um assistente.\nSeja breve.' }] },
      generationConfig: { maxOutputTokens: 100 },
      tools: [{ function_declarations: [{ name: TOOL.function.name, description: TOOL.function.description, parameters: TOOL.function.parameters }] }],
    });
    expect(answer).toEqual({ content: 'Lido.', toolCalls: undefined, usage: { promptTokens: 3, completionTokens: 1, totalTokens: 4 } });
  });

  it('keeps the thought signature of a streamed call and answers an empty text without candidates', async () => {
    peer.reply('POST', '/v1beta/models/m1:streamGenerateContent', {
      chunks: [sseEvents([{ candidates: [{ content: { parts: [{ functionCall: { name: 'f', args: { a: 1 } }, thoughtSignature: 'sig-9' }] } }] }])],
    });
    peer.reply('POST', '/v1beta/models/m1:generateContent', { body: { promptFeedback: { blockReason: 'SAFETY' } } });
    const gemini = service('google', '/v1beta');

    const streamed = await gemini.chat([{ role: 'user', content: 'oi' }], [TOOL], undefined, undefined, () => {});
    const whole = await gemini.chat([{ role: 'user', content: 'oi de novo' }]);

    expect(streamed.toolCalls).toEqual([
      { id: expect.stringMatching(/^[0-9a-f-]{36}$/), type: 'function', function: { name: 'f', arguments: '{"a":1}' }, thoughtSignature: 'sig-9' },
    ]);
    expect(peer.requests[0].query).toEqual({ key: 'sk-secret', alt: 'sse' });
    expect(whole).toEqual({ content: '' });
  });
});

describe('Ollama style', () => {
  it('sends options, parsed call arguments and images apart, and reads a whole answer', async () => {
    peer.reply('POST', '/api/chat', {
      body: { message: { content: 'feito', tool_calls: [{ function: { name: 'f', arguments: { b: 2 } } }] }, done: true, prompt_eval_count: 4, eval_count: 6 },
    });

    const answer = await service('ollama', '', { apiKey: '', maxTokens: 64 }).chat(followUp, [TOOL]);

    const request = peer.requests[0];
    expect(request.headers.authorization).toBeUndefined();
    const body = request.json as { messages: Record<string, unknown>[]; [key: string]: unknown };
    expect(body.options).toEqual({ num_predict: 64 });
    expect(body.stream).toBe(false);
    expect(body.tools).toEqual([TOOL]);
    expect(body.messages[2]).toEqual({ role: 'user', content: 'Leia isto\npor favor', images: ['iVBORw0KGgo='] });
    expect(body.messages[3].tool_calls).toEqual([
      { id: 'call_1', type: 'function', function: { name: 'native__read_file', arguments: { path: '/tmp/a.txt' } } },
    ]);
    expect(answer).toEqual({
      content: 'feito',
      toolCalls: [{ id: expect.stringMatching(/^call_[0-9a-f]{16}$/), type: 'function', function: { name: 'f', arguments: '{"b":2}' } }],
      usage: { promptTokens: 4, completionTokens: 6, totalTokens: 10 },
    });
  });
});

describe('a whole answer that is not JSON', () => {
  it.each([
    { provider: 'openai', base: '/v1', path: '/v1/chat/completions', name: 'OpenAI' },
    { provider: 'google', base: '/v1beta', path: '/v1beta/models/m1:generateContent', name: 'Google' },
    { provider: 'ollama', base: '', path: '/api/chat', name: 'Ollama' },
  ])('from $provider is told in words, naming the provider', async ({ provider, base, path, name }) => {
    peer.reply('POST', path, { headers: { 'content-type': 'text/event-stream' }, body: 'data: {"choices":[]}\n\n' });
    const failure = await service(provider, base).chat(followUp, [TOOL]).catch((error: unknown) => error);
    expect(providerFailureText(failure)).toBe(`${name} sent an answer that could not be read.`);
  });
});
