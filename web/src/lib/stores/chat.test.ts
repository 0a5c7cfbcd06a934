// @vitest-environment node
// The send pipeline against providers at the fake peer: what is shown, sent,
// logged and announced for a request.

import { afterEach, describe, expect, it, vi } from 'vitest';
import { ndjsonLines, sseEvents, useFakeAiPeer } from '$lib/services/ai/testSupport';
import { chatHarness, fakeChatSettings } from './chat.testSupport';
import { isRetryableError } from './chat.svelte';

const peer = useFakeAiPeer();
const OPENAI = '/v1/chat/completions';

function openAi(model = 'gpt-a') {
  return { openai: { apiKey: 'sk-o', baseUrl: `${peer.url}/v1`, model } };
}

function streamed(...pieces: string[]) {
  return {
    headers: { 'content-type': 'text/event-stream' },
    chunks: pieces.map((piece) => sseEvents([{ choices: [{ delta: { content: piece } }] }])).concat(sseEvents([], { done: true })),
  };
}

describe('a request', () => {
  it('streams its answer and logs both messages', async () => {
    peer.reply('POST', OPENAI, streamed('Hel', 'lo <suggestions>{"suggestions":["More"]}</suggestions>'));
    const h = chatHarness(fakeChatSettings(openAi()));
    await h.store.send({ text: 'Say hello' });

    expect(h.store.chatHistory).toEqual([
      { id: 'id-1', role: 'user', content: 'Say hello', eventId: expect.any(String) },
      { id: 'id-2', role: 'assistant', content: 'Hello', suggestions: ['More'], eventId: expect.any(String) },
    ]);
    expect(h.store.isLoading).toBe(false);
    expect(h.tickets.messages.map((m) => [m.role, m.content])).toEqual([
      ['user', 'Say hello'],
      ['assistant', 'Hello <suggestions>{"suggestions":["More"]}</suggestions>'],
    ]);
    const sent = peer.requests[0].json as { messages: { role: string; content: string }[] };
    expect(sent.messages.map((m) => m.role)).toEqual(['system', 'user']);
    expect(sent.messages[1].content).toBe('Say hello');
  });

  it('without a model marks the message failed and asks nothing', async () => {
    const h = chatHarness(fakeChatSettings(openAi('')));
    await h.store.send({ text: 'Hi' });
    expect(h.store.chatHistory).toEqual([{ id: 'id-1', role: 'user', content: 'Hi', error: true, eventId: expect.any(String) }]);
    expect(h.store.inlineMessage).toEqual({
      text: 'No model configured. Select a model in Settings > AI & Models.',
      type: 'error',
      visible: true,
    });
    expect(peer.requests).toHaveLength(0);
  });
});

describe('retryable failures', () => {
  it.each([
    { failure: 'openai request failed: 429 - slow down', retry: true },
    { failure: 'openai request failed: 503 - unavailable', retry: true },
    { failure: 'openai request failed: 400 - error 500 in the body', retry: false },
    { failure: 'openai request failed: 401 - invalid key', retry: false },
    { failure: 'RATE_LIMIT_EXCEEDED: wait', retry: true },
    { failure: 'openai request timeout after 120 s', retry: true },
    { failure: 'The request to http://x timed out after 120 s', retry: false },
    { failure: 'NO_MODEL_CONFIGURED: none', retry: false },
  ])('$failure: $retry', ({ failure, retry }) => {
    expect(isRetryableError(new Error(failure))).toBe(retry);
    expect(isRetryableError(failure)).toBe(retry);
  });
});

function ollamaAnswer(content: string) {
  return { body: ndjsonLines([{ message: { role: 'assistant', content }, done: true }]) };
}

function failing(status: number, body = 'oops') {
  return { status, body };
}

describe('provider fallback', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const providers = (ollamaModel: string) =>
    fakeChatSettings({
      ...openAi(),
      ollama: { baseUrl: peer.url, model: ollamaModel },
      deepseek: { apiKey: 'sk-d', baseUrl: `${peer.url}/deepseek`, model: 'deep-a' },
      groq: { apiKey: 'sk-g', baseUrl: `${peer.url}/groq`, model: 'llama' },
      mistral: { apiKey: 'sk-m', baseUrl: `${peer.url}/mistral`, model: 'mist' },
    });

  it('moves from a rate-limited provider to the local server and says so', async () => {
    peer.reply('POST', OPENAI, failing(429, '{"error":{"message":"slow down"}}'));
    peer.reply('POST', '/api/chat', ollamaAnswer('from the local model'));
    const h = chatHarness(providers('llama3'));
    await h.store.send({ text: 'Hi' });
    expect(h.store.chatHistory.at(-1)).toMatchObject({ role: 'assistant', content: 'from the local model' });
    expect(h.store.inlineMessage).toMatchObject({ text: 'Provider rate limited, falling back to OLLAMA', type: 'info' });
  });

  it('passes over a local server without a model without counting a try', async () => {
    peer.reply('POST', OPENAI, failing(429));
    peer.reply('POST', '/groq/chat/completions', failing(503));
    peer.reply('POST', '/deepseek/chat/completions', streamed('deepseek answers'));
    const h = chatHarness(providers(''));
    await h.store.send({ text: 'Hi' });
    // Table order after the local server: groq comes before deepseek.
    expect(peer.requests.map((r) => r.path)).toEqual([OPENAI, '/groq/chat/completions', '/deepseek/chat/completions']);
    expect(h.store.chatHistory.at(-1)).toMatchObject({ content: 'deepseek answers' });
    expect(h.store.inlineMessage.text).toBe('Provider rate limited, falling back to DEEPSEEK');
  });

  it('stops after three retryable failures with the last one', async () => {
    peer.reply('POST', OPENAI, failing(500, 'first'));
    peer.reply('POST', '/groq/chat/completions', failing(502, 'second'));
    peer.reply('POST', '/deepseek/chat/completions', failing(503, 'third'));
    const h = chatHarness(providers(''));
    await h.store.send({ text: 'Hi' });
    expect(peer.requests).toHaveLength(3);
    expect(h.store.inlineMessage).toEqual({
      text: 'Error processing message: deepseek request failed: 503 - third',
      type: 'error',
      visible: true,
    });
    expect(h.store.chatHistory).toEqual([expect.objectContaining({ role: 'user', error: true })]);
  });

  it.each([
    { name: 'a 400 whose body says 500', status: 400, body: 'upstream said 500', notice: 'Error processing message: openai request failed: 400 - upstream said 500' },
    {
      name: 'a 401',
      status: 401,
      body: 'bad key',
      notice: 'Authentication Error: The API key for provider "OPENAI" seems to be invalid or expired.',
    },
  ])('ends at once on $name', async ({ status, body, notice }) => {
    peer.reply('POST', OPENAI, failing(status, body));
    const h = chatHarness(providers('llama3'));
    await h.store.send({ text: 'Hi' });
    expect(peer.requests).toHaveLength(1);
    expect(h.store.inlineMessage).toMatchObject({ text: notice, type: 'error' });
  });

  it('gives up on a stream that went silent and asks the next provider', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    peer.reply('POST', OPENAI, { headers: { 'content-type': 'text/event-stream' }, chunks: [sseEvents([{ choices: [{ delta: { content: 'Hal' } }] }])], hang: true });
    peer.reply('POST', '/api/chat', ollamaAnswer('whole answer'));
    const h = chatHarness(providers('llama3'));
    const sent = h.store.send({ text: 'Hi' });
    await vi.waitFor(() => expect(h.store.chatHistory.at(-1)?.content).toBe('Hal'), { timeout: 20_000 });
    await vi.advanceTimersByTimeAsync(120_000);
    await sent;
    expect(h.store.chatHistory.at(-1)).toMatchObject({ content: 'whole answer' });
    expect(peer.requests[0].aborted).toBe(true);
  });
});
