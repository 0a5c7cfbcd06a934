// The Anthropic route: requests go to the back-end command, which is faked.

import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/host', () => ({ invoke: vi.fn() }));

import { invoke } from '$lib/host';
import { AiService } from '../ai';
import { clearAnswerCache } from '../semanticCache';
import { fakeSettings } from '../testSupport';
import type { AiFunctionTool, AiMessage } from '../types';

const invokeMock = vi.mocked(invoke);

const TOOL: AiFunctionTool = {
  type: 'function',
  function: { name: 'native__read_file', description: 'Reads a file', parameters: { type: 'object', properties: { path: { type: 'string' } } } },
};

function claude(extra: Record<string, unknown> = {}) {
  return new AiService({
    settings: fakeSettings('anthropic', { anthropic: { apiKey: 'sk-ant', baseUrl: 'https://api.example', model: 'claude-x', ...extra } }),
  });
}

function lastArgs() {
  const [command, args] = invokeMock.mock.calls.at(-1)!;
  expect(command).toBe('anthropic_chat');
  const a = args as Record<string, unknown>;
  return { ...a, messages: JSON.parse(a.messagesJson as string), tools: JSON.parse(a.toolsJson as string) };
}

beforeEach(() => {
  invokeMock.mockReset();
  clearAnswerCache();
});

describe('anthropic_chat route', () => {
  it('sends the system text, images as base64 blocks and the tools in the API form', async () => {
    invokeMock.mockResolvedValue(JSON.stringify({ content: [{ type: 'text', text: 'Olá!' }], usage: { input_tokens: 9, output_tokens: 3 } }));
    const chunks: string[] = [];

    const answer = await claude({ maxTokens: 1000 }).chat(
      [
        { role: 'system', content: 'Você é útil.' },
        { role: 'user', content: 'Veja [Image: data:image/jpeg;base64,/9j/4AAQ] isto', id: 'x' },
      ],
      [TOOL],
      undefined,
      undefined,
      (piece) => chunks.push(piece),
    );

    expect(lastArgs()).toMatchObject({
      apiKey: 'sk-ant',
      model: 'claude-x',
      maxTokens: 1000,
      system: 'Você é útil.',
      messages: [
        {
          role: 'user',
          content: [
            { type: 'text', text: 'Veja' },
            { type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: '/9j/4AAQ' } },
            { type: 'text', text: 'isto' },
          ],
        },
      ],
      tools: [{ name: 'native__read_file', description: 'Reads a file', input_schema: TOOL.function.parameters }],
    });
    expect(answer).toEqual({ content: 'Olá!', toolCalls: undefined, usage: { promptTokens: 9, completionTokens: 3, totalTokens: 12 } });
    expect(chunks).toEqual([]);
  });

  it('keeps the tool-use ids through a tool round trip', async () => {
    invokeMock.mockResolvedValueOnce(
      JSON.stringify({
        content: [
          { type: 'text', text: 'Vou ler os dois.' },
          { type: 'tool_use', id: 'toolu_01', name: 'native__read_file', input: { path: '/a' } },
          { type: 'tool_use', id: 'toolu_02', name: 'native__read_file', input: { path: '/b' } },
        ],
      }),
    );
    const service = claude();
    const conversation: AiMessage[] = [{ role: 'user', content: 'Leia /a e /b' }];

    const first = await service.chat(conversation, [TOOL]);
    expect(first.toolCalls?.map((c) => [c.id, c.function.arguments])).toEqual([
      ['toolu_01', '{"path":"/a"}'],
      ['toolu_02', '{"path":"/b"}'],
    ]);

    conversation.push(
      { role: 'assistant', content: first.content, tool_calls: first.toolCalls },
      { role: 'tool', tool_call_id: 'toolu_01', content: 'A' },
      { role: 'tool', tool_call_id: 'toolu_02', content: '{"error":"not found"}' },
    );
    invokeMock.mockResolvedValueOnce(JSON.stringify({ content: [{ type: 'text', text: 'Pronto.' }] }));
    await expect(service.chat(conversation, [TOOL])).resolves.toMatchObject({ content: 'Pronto.' });

    expect(lastArgs().messages).toEqual([
      { role: 'user', content: 'Leia /a e /b' },
      {
        role: 'assistant',
        content: [
          { type: 'text', text: 'Vou ler os dois.' },
          { type: 'tool_use', id: 'toolu_01', name: 'native__read_file', input: { path: '/a' } },
          { type: 'tool_use', id: 'toolu_02', name: 'native__read_file', input: { path: '/b' } },
        ],
      },
      {
        role: 'user',
        content: [
          { type: 'tool_result', tool_use_id: 'toolu_01', content: 'A' },
          { type: 'tool_result', tool_use_id: 'toolu_02', content: '{"error":"not found"}' },
        ],
      },
    ]);
  });

  it('sends "[]" without tools and 4096 tokens when a context names the provider', async () => {
    invokeMock.mockResolvedValue(JSON.stringify({ content: [] }));
    await claude({ maxTokens: 1000 }).chat([{ role: 'user', content: 'oi' }], [], { provider: 'anthropic', model: 'claude-y' });
    const args = lastArgs();
    expect(args).toMatchObject({ toolsJson: '[]', maxTokens: 4096, model: 'claude-y' });
    expect(args).not.toHaveProperty('system');
  });

  it.each([
    { name: 'a rate limit', rejection: 'RATE_LIMIT_EXCEEDED: {"type":"error","error":{"type":"rate_limit_error"}}' },
    { name: 'an API error', rejection: 'API error: {"type":"error","error":{"type":"overloaded_error"}}' },
  ])('passes $name rejection on as its plain text', async ({ rejection }) => {
    invokeMock.mockRejectedValue(rejection);
    await expect(claude().chat([{ role: 'user', content: 'oi' }])).rejects.toBe(rejection);
  });

  it('needs an API key before it asks the back end', async () => {
    await expect(claude({ apiKey: '' }).chat([{ role: 'user', content: 'oi' }])).rejects.toThrow(
      'Claude API key is required. Please add your API key in Settings > AI & Models',
    );
    expect(invokeMock).not.toHaveBeenCalled();
  });

  it('answers REQUEST_CANCELLED at once and drops the late answer', async () => {
    let answer!: (text: string) => void;
    invokeMock.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const service = claude();
    const controller = new AbortController();

    const pending = service.chat([{ role: 'user', content: 'oi' }], [], undefined, controller.signal);
    controller.abort();
    await expect(pending).rejects.toThrow(/^REQUEST_CANCELLED$/);
    answer(JSON.stringify({ content: [{ type: 'text', text: 'tarde demais' }] }));

    // Nothing of the late answer was kept: the same question asks again.
    invokeMock.mockResolvedValueOnce(JSON.stringify({ content: [{ type: 'text', text: 'nova' }] }));
    await expect(service.chat([{ role: 'user', content: 'oi' }])).resolves.toMatchObject({ content: 'nova' });
  });
});
