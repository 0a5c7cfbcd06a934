// @vitest-environment node
// The send pipeline against providers at the fake peer: what is shown, sent,
// logged and announced for a request.

import { describe, expect, it } from 'vitest';
import { sseEvents, useFakeAiPeer } from '$lib/services/ai/testSupport';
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
