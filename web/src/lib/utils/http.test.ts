// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { byteChunks, useFakeAiPeer } from '$lib/services/ai/testSupport';
import {
  HttpTimeoutError,
  ResponseTooLargeError,
  httpFetch,
  httpRequest,
  isAbortError,
  readTextPrefix,
  readTextWithLimit,
} from './http';

const peer = useFakeAiPeer();

describe('httpFetch', () => {
  it('gives up on a server that never answers, and closes the connection', async () => {
    peer.reply('GET', '/slow', { hang: true });
    const failure = await httpFetch(`${peer.url}/slow?key=secret`, { timeoutMs: 400 }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(HttpTimeoutError);
    expect((failure as Error).message).toBe(`The request to ${peer.url} timed out after 0.4 s`);
    expect(peer.requests).toHaveLength(1);
    await expect(peer.requests[0].closed).resolves.toBe(true);
  });

  // The pauses between pieces are a tenth of the idle limit: the peer shares
  // this process, and a busy machine that holds the process up for a moment
  // must not stretch a pause past the limit.
  it('lets a body that keeps coming run past the limit, but not one that stops', async () => {
    peer.reply('GET', '/steady', { chunks: byteChunks('x'.repeat(12), 1), delayMs: 150 });
    peer.reply('GET', '/stalls', { chunks: ['first piece'], hang: true });

    const steady = await httpFetch(`${peer.url}/steady`, { timeoutMs: 1000, idleTimeoutMs: 1500 });
    await expect(steady.text()).resolves.toBe('x'.repeat(12));

    const stalls = await httpFetch(`${peer.url}/stalls`, { timeoutMs: 1000, idleTimeoutMs: 1500 });
    await expect(stalls.text()).rejects.toBeInstanceOf(HttpTimeoutError);
    await expect(peer.requestsTo('GET', '/stalls')[0].closed).resolves.toBe(true);
  });

  it('aborts at the server when the caller cancels, before and after the headers', async () => {
    peer.reply('GET', '/wait', { hang: true });
    peer.reply('GET', '/stream', { chunks: ['a'], hang: true });
    const before = new AbortController();
    const after = new AbortController();

    const waiting = httpFetch(`${peer.url}/wait`, { timeoutMs: 5000, signal: before.signal });
    await expect.poll(() => peer.requests.length).toBe(1);
    before.abort();
    expect(isAbortError(await waiting.catch((e: unknown) => e))).toBe(true);

    const streaming = await httpFetch(`${peer.url}/stream`, { timeoutMs: 5000, signal: after.signal });
    const reading = streaming.text();
    after.abort();
    expect(isAbortError(await reading.catch((e: unknown) => e))).toBe(true);

    await expect(Promise.all(peer.requests.map((r) => r.closed))).resolves.toEqual([true, true]);
  });

  it('refuses at once a signal that is already cancelled', async () => {
    const controller = new AbortController();
    controller.abort();
    const failure = await httpFetch(`${peer.url}/x`, { timeoutMs: 1000, signal: controller.signal }).catch((e: unknown) => e);
    expect(isAbortError(failure)).toBe(true);
    expect(peer.requests).toHaveLength(0);
  });

  it('hands statuses and bodies through unchanged', async () => {
    peer.reply('POST', '/echo', { status: 418, body: { error: 'teapot' }, headers: { 'X-Extra': 'yes' } });
    const response = await httpFetch(`${peer.url}/echo`, { method: 'POST', body: 'ping', timeoutMs: 1000 });
    expect([response.status, response.ok, response.headers.get('x-extra')]).toEqual([418, false, 'yes']);
    await expect(response.json()).resolves.toEqual({ error: 'teapot' });
    expect(peer.requests[0].body).toBe('ping');
  });
});

describe('limits on the whole exchange and on body size', () => {
  // Pauses far below the idle limit, so that only the total limit can end it.
  it('stops a body that keeps trickling in once the total limit has passed', async () => {
    peer.reply('GET', '/trickle', { chunks: byteChunks('y'.repeat(40), 1), delayMs: 100 });
    const response = await httpFetch(`${peer.url}/trickle`, { timeoutMs: 1000, idleTimeoutMs: 1500, totalTimeoutMs: 1000 });
    const failure = await response.text().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(HttpTimeoutError);
    expect((failure as Error).message).toBe(`The request to ${peer.url} timed out after 1 s`);
    await expect(peer.requests[0].closed).resolves.toBe(true);
  });

  it.each([
    { name: 'a body within the limit', body: 'é'.repeat(50), limit: 100, outcome: 'é'.repeat(50) },
    { name: 'a chunked body one byte over', body: 'x'.repeat(101), limit: 100, outcome: 'too large' },
    { name: 'invalid UTF-8 becomes U+FFFD', body: new Uint8Array([0x61, 0xff, 0x62]), limit: 100, outcome: 'a\uFFFDb' },
  ])('$name', async ({ body, limit, outcome }) => {
    peer.reply('GET', '/body', { chunks: typeof body === 'string' ? byteChunks(body, 7) : [body] });
    const response = await httpFetch(`${peer.url}/body`, { timeoutMs: 1000 });
    const read = await readTextWithLimit(response, limit).catch((e: unknown) => e);
    if (outcome === 'too large') {
      expect(read).toBeInstanceOf(ResponseTooLargeError);
      expect((read as Error).message).toBe('The response is larger than 100 bytes');
    } else {
      expect(read).toBe(outcome);
    }
  });

  it('refuses a declared length over the limit without reading the body, and closes the connection', async () => {
    peer.reply('GET', '/declared', { headers: { 'Content-Length': '5000' }, chunks: ['z'.repeat(10)], hang: true });
    const response = await httpFetch(`${peer.url}/declared`, { timeoutMs: 1000 });
    await expect(readTextWithLimit(response, 100)).rejects.toBeInstanceOf(ResponseTooLargeError);
    await expect(peer.requests[0].closed).resolves.toBe(true);
  });

  it.each([
    { name: 'a body within the limit', body: 'abc', limit: 3, outcome: { text: 'abc', cut: false } },
    { name: 'a longer body, cut at the limit', body: 'x'.repeat(101), limit: 100, outcome: { text: 'x'.repeat(100), cut: true } },
    { name: 'a character cut at the limit, left out', body: 'ab€cd', limit: 4, outcome: { text: 'ab', cut: true } },
  ])('keeps the beginning of $name', async ({ body, limit, outcome }) => {
    peer.reply('GET', '/prefix', { chunks: byteChunks(body, 3), hang: outcome.cut });
    const response = await httpFetch(`${peer.url}/prefix`, { timeoutMs: 1000 });
    await expect(readTextPrefix(response, limit)).resolves.toEqual(outcome);
    if (outcome.cut) await expect(peer.requests[0].closed).resolves.toBe(true);
  });
});

describe('httpRequest, whose body the capped readers read', () => {
  // Pauses a tenth of the idle limit, as above.
  it('keeps the limits: a body that keeps coming passes, one that stops or trickles on fails', async () => {
    peer.reply('GET', '/steady', { chunks: byteChunks('x'.repeat(12), 1), delayMs: 150 });
    peer.reply('GET', '/stalls', { chunks: ['first piece'], hang: true });
    peer.reply('GET', '/trickle', { chunks: byteChunks('y'.repeat(40), 1), delayMs: 100 });
    const limits = { timeoutMs: 1000, idleTimeoutMs: 1500 };

    const steady = await httpRequest(`${peer.url}/steady`, limits);
    await expect(readTextWithLimit(steady, 100)).resolves.toBe('x'.repeat(12));
    const stalls = await httpRequest(`${peer.url}/stalls`, limits);
    const stalled = await readTextWithLimit(stalls, 100).catch((e: unknown) => e);
    expect((stalled as Error).message).toBe(`The request to ${peer.url} timed out after 1.5 s`);
    const trickle = await httpRequest(`${peer.url}/trickle`, { ...limits, totalTimeoutMs: 1000 });
    const failure = await readTextPrefix(trickle, 100).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(HttpTimeoutError);
    expect((failure as Error).message).toBe(`The request to ${peer.url} timed out after 1 s`);
    const closed = ['/stalls', '/trickle'].map((path) => peer.requestsTo('GET', path)[0].closed);
    await expect(Promise.all(closed)).resolves.toEqual([true, true]);
  });

  it('aborts at the server when the caller cancels during the body', async () => {
    peer.reply('GET', '/stream', { chunks: ['a'], hang: true });
    const controller = new AbortController();
    const answer = await httpRequest(`${peer.url}/stream`, { timeoutMs: 5000, signal: controller.signal });
    const reading = readTextWithLimit(answer, 100);
    controller.abort();
    expect(isAbortError(await reading.catch((e: unknown) => e))).toBe(true);
    await expect(peer.requests[0].closed).resolves.toBe(true);
  });

  it('hands the status and headers on, reads its body once, and closes past a prefix', async () => {
    const chunks = byteChunks('x'.repeat(101), 3);
    peer.reply('GET', '/prefix', { status: 404, headers: { 'X-Extra': 'yes' }, chunks, hang: true });
    const answer = await httpRequest(`${peer.url}/prefix`, { timeoutMs: 1000 });
    expect([answer.status, answer.ok, answer.headers.get('x-extra')]).toEqual([404, false, 'yes']);
    await expect(readTextPrefix(answer, 100)).resolves.toEqual({ text: 'x'.repeat(100), cut: true });
    await expect(readTextPrefix(answer, 100)).rejects.toThrow('The body is being read already');
    await expect(peer.requests[0].closed).resolves.toBe(true);
  });
});
