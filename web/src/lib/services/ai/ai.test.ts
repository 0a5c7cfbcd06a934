// @vitest-environment node
// The chat client as its callers see it: which provider and configuration a
// call uses, text-form tool calls, the answer cache, and model lists.

import { afterEach, describe, expect, it, vi } from 'vitest';
import { AiService } from './ai';
import { fakeSettings, useFakeAiPeer, type FakeSettings } from './testSupport';
import type { AiFunctionTool, AiMessage } from './types';

const peer = useFakeAiPeer();
afterEach(() => {
  vi.useRealTimers();
});

const PATH = '/v1/chat/completions';
const TOOL: AiFunctionTool = { type: 'function', function: { name: 'native__open_app', parameters: { type: 'object' } } };

function answerWith(content: string) {
  return { body: { choices: [{ message: { content } }] } };
}

function settingsFor(extra: Record<string, Record<string, unknown>> = {}): FakeSettings {
  return fakeSettings('openai', {
    openai: { apiKey: 'sk-openai', baseUrl: `${peer.url}/v1`, model: 'gpt-a', maxTokens: 300 },
    deepseek: { apiKey: 'sk-deep', baseUrl: `${peer.url}/v1`, model: 'deep-a', maxTokens: 900 },
    ...extra,
  });
}

const question = (text: string): AiMessage[] => [{ role: 'user', content: text }];

describe('provider and configuration of a call', () => {
  it('fails without a model and sends nothing', async () => {
    const service = new AiService({ settings: fakeSettings('groq', { groq: { apiKey: 'k', baseUrl: peer.url } }) });
    await expect(service.chat(question('oi'))).rejects.toThrow(
      'NO_MODEL_CONFIGURED: Nenhum modelo configurado para o provedor "groq". Selecione um modelo em Configurações > IA e Modelos.',
    );
    expect(peer.requests).toHaveLength(0);
  });

  it('follows the execution context, else the override, else the selected provider', async () => {
    peer.replyAlways('POST', PATH, answerWith('ok'));
    peer.replyAlways('POST', '/other/chat/completions', answerWith('ok'));
    const service = new AiService({ settings: settingsFor() });

    await service.chat(question('um'), [], { provider: 'deepseek', model: 'deep-b', baseUrl: `${peer.url}/other` });
    service.setOverride('deepseek', 'deep-c');
    await service.chat(question('dois'));
    service.clearOverride();
    await service.chat(question('três'));

    const sent = peer.requests.map((r) => [r.path, r.headers.authorization, (r.json as { model: string }).model, (r.json as { max_tokens?: number }).max_tokens]);
    expect(sent).toEqual([
      ['/other/chat/completions', 'Bearer sk-deep', 'deep-b', undefined],
      [PATH, 'Bearer sk-deep', 'deep-c', 900],
      [PATH, 'Bearer sk-openai', 'gpt-a', 300],
    ]);
    expect(service.getProviderAndModel()).toMatchObject({ provider: 'openai', config: { model: 'gpt-a' } });
  });

  it('fails with REQUEST_CANCELLED when cancelled before it starts', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(new AiService({ settings: settingsFor() }).chat(question('oi'), [], undefined, controller.signal)).rejects.toThrow(
      /^REQUEST_CANCELLED$/,
    );
    expect(peer.requests).toHaveLength(0);
  });
});

describe('tool calls written as text', () => {
  it.each([
    {
      name: 'a flat call',
      text: 'ok <function-open_app{"name":"Calculadora"}>',
      content: 'ok',
      calls: [['open_app', { name: 'Calculadora' }]],
    },
    {
      name: 'a nested object, cut and repaired',
      text: 'Abrindo <function-open_app{"name":"x","opts":{"a":1}}>',
      content: 'Abrindo }>',
      calls: [['open_app', { name: 'x', opts: { a: 1 } }]],
    },
    { name: 'an unparsable call stays', text: 'veja <function-open_app{nope}>', content: 'veja <function-open_app{nope}>', calls: [] },
  ])('$name', async ({ text, content, calls }) => {
    peer.reply('POST', PATH, answerWith(text));
    const answer = await new AiService({ settings: settingsFor() }).chat(question('abra'));
    expect(answer.content).toBe(content);
    expect((answer.toolCalls ?? []).map((c) => [c.function.name, JSON.parse(c.function.arguments)])).toEqual(calls);
    for (const call of answer.toolCalls ?? []) expect(call.id).toMatch(/^call_[0-9a-f]{16}$/);
  });
});

describe('answer cache', () => {
  it('answers the same question for the same provider and model within the minute', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    peer.replyAlways('POST', PATH, answerWith('Lisboa'));
    const service = new AiService({ settings: settingsFor() });
    const chunks: [string, string][] = [];

    await service.chat(question('Capital de Portugal?'), [TOOL]);
    const again = await service.chat(question('  capital   de PORTUGAL? '), [TOOL], undefined, undefined, (p, w) => chunks.push([p, w]));
    expect(again).toEqual({ content: 'Lisboa' });
    expect(chunks).toEqual([['Lisboa', 'Lisboa']]);
    expect(peer.requests).toHaveLength(1);

    // Another model, another tool set, or a minute later: asked again.
    await service.chat(question('Capital de Portugal?'), [TOOL], { provider: 'openai', model: 'gpt-b' });
    await service.chat(question('Capital de Portugal?'), []);
    vi.setSystemTime(Date.now() + 60_001);
    await service.chat(question('Capital de Portugal?'), [TOOL]);
    expect(peer.requests).toHaveLength(4);
  });

  it('is bypassed by tool-loop follow-ups, by unattended clients and for answers with tool calls', async () => {
    peer.replyAlways('POST', PATH, answerWith('resultado'));
    const service = new AiService({ settings: settingsFor() });
    const followUp: AiMessage[] = [
      ...question('abra a calculadora'),
      { role: 'assistant', content: '', tool_calls: [{ id: 'c1', type: 'function', function: { name: 'native__open_app', arguments: '{}' } }] },
      { role: 'tool', tool_call_id: 'c1', content: 'aberta' },
    ];

    await service.chat(followUp, [TOOL]);
    await service.chat(followUp, [TOOL]);
    await service.chat(question('abra a calculadora'), [TOOL]);

    const hooks = new AiService({ settings: settingsFor(), useAnswerCache: false });
    await hooks.chat(question('resumo diário'));
    await hooks.chat(question('resumo diário'));

    peer.replyAlways('POST', PATH, answerWith('<function-open_app{"name":"x"}>'));
    await service.chat(question('chame'), [TOOL]);
    await service.chat(question('chame'), [TOOL]);
    expect(peer.requests).toHaveLength(7);
  });
});

describe('fetchModels', () => {
  function serviceWith(provider: string, config: Record<string, unknown>) {
    return new AiService({ settings: fakeSettings(provider, { [provider]: { baseUrl: peer.url, ...config } }) });
  }

  it.each([
    {
      name: 'Ollama tags',
      provider: 'ollama',
      config: { apiKey: 'o-key' },
      path: '/api/tags',
      reply: { body: { models: [{ name: 'llama3:8b' }, { name: 'qwen3' }] } },
      models: ['llama3:8b', 'qwen3'],
      headers: { authorization: 'Bearer o-key' },
    },
    {
      name: 'Gemini names without their prefix',
      provider: 'google',
      config: { apiKey: 'g-key' },
      path: '/models',
      reply: { body: { models: [{ name: 'models/gemini-2.5-pro' }] } },
      models: ['gemini-2.5-pro'],
      query: { key: 'g-key' },
    },
    {
      name: 'Anthropic ids',
      provider: 'anthropic',
      config: { apiKey: 'a-key' },
      path: '/v1/models',
      reply: { body: { data: [{ id: 'claude-new' }] } },
      models: ['claude-new'],
      headers: { 'x-api-key': 'a-key', 'anthropic-version': '2023-06-01' },
    },
    {
      name: 'OpenAI-compatible ids with both key headers for Microsoft',
      provider: 'microsoft',
      config: { apiKey: 'm-key' },
      path: '/models',
      reply: { body: { data: [{ id: 'Phi-4' }, { id: 'Phi-5' }] } },
      models: ['Phi-4', 'Phi-5'],
      headers: { authorization: 'Bearer m-key', 'api-key': 'm-key' },
    },
    {
      name: 'the configured model when an OpenAI-compatible list fails',
      provider: 'xai',
      config: { apiKey: 'x-key', model: 'grok-9' },
      path: '/models',
      reply: { status: 401, body: {} },
      models: ['grok-9'],
    },
  ])('lists $name and keeps the list five minutes', async ({ provider, config, path, reply, models, headers, query }) => {
    peer.reply('GET', path, reply);
    const service = serviceWith(provider, config);

    await expect(service.fetchModels(provider)).resolves.toEqual(models);
    await expect(service.fetchModels(provider)).resolves.toEqual(models);

    const requests = peer.requestsTo('GET', path);
    expect(requests).toHaveLength(1);
    if (headers) expect(requests[0].headers).toMatchObject(headers);
    if (query) expect(requests[0].query).toEqual(query);
  });

  it.each([
    { name: 'Ollama unavailable', provider: 'ollama', path: '/api/tags', config: {}, error: 'Ollama unavailable' },
    { name: 'a refused Gemini key', provider: 'google', path: '/models', config: { apiKey: 'bad' }, error: 'Invalid Gemini API Key: 400' },
  ])('fails on $name', async ({ provider, path, config, error }) => {
    peer.reply('GET', path, { status: 400, body: {} });
    await expect(serviceWith(provider, config).fetchModels(provider)).rejects.toThrow(error);
  });

  it('gives the fixed Anthropic list on failure, without keeping it', async () => {
    peer.replyAlways('GET', '/v1/models', { status: 500, body: 'down' });
    const service = serviceWith('anthropic', { apiKey: 'a' });
    await expect(service.fetchModels('anthropic')).resolves.toHaveLength(6);
    await service.fetchModels('anthropic');
    expect(peer.requests).toHaveLength(2);
  });

  it('asks nothing without a base URL or, except for Ollama, without a key', async () => {
    const service = new AiService({
      settings: fakeSettings('openai', { openai: { baseUrl: peer.url }, google: { baseUrl: peer.url }, groq: { apiKey: 'k', baseUrl: '' } }),
    });
    for (const provider of ['openai', 'google', 'groq', 'mistral']) await expect(service.fetchModels(provider)).resolves.toEqual([]);
    expect(peer.requests).toHaveLength(0);
  });

  it('prefetches once, for providers that can answer', async () => {
    peer.replyAlways('GET', '/api/tags', { body: { models: [] } });
    peer.replyAlways('GET', '/models', { body: { data: [] } });
    const service = new AiService({
      settings: fakeSettings('openai', {
        openai: { apiKey: 'k', baseUrl: peer.url },
        ollama: { baseUrl: peer.url },
        groq: { baseUrl: peer.url },
      }),
    });
    service.prefetchModels();
    service.prefetchModels();
    await expect.poll(() => peer.requests.length).toBe(2);
    expect(peer.requests.map((r) => r.path).sort()).toEqual(['/api/tags', '/models']);
  });
});
