import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Post = (message: unknown) => Promise<unknown>;

function installChannel(answer: (request: { cmd: string; args: Record<string, unknown> }) => unknown) {
  const post = vi.fn<Post>(async (message) => {
    const request = JSON.parse(message as string);
    return JSON.stringify(answer(request));
  });
  window.webkit = { messageHandlers: { kesmor: { postMessage: post } } };
  return post;
}

async function loadHost() {
  vi.resetModules();
  return import('./index');
}

describe('the page side of the bridge', () => {
  beforeEach(() => {
    delete window.webkit;
    delete window.__KESMOR_HOST__;
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    { name: 'a value', reply: { ok: { a: [1, null] } }, result: { a: [1, null] } },
    { name: 'null', reply: { ok: null }, result: null },
  ])('resolves with $name', async ({ reply, result }) => {
    const post = installChannel(() => reply);
    const { invoke } = await loadHost();
    await expect(invoke('get_os_info', { x: 1 })).resolves.toEqual(result);
    expect(JSON.parse(post.mock.calls[0][0] as string)).toEqual({ cmd: 'get_os_info', args: { x: 1 } });
  });

  it.each([
    { name: 'a rejection of the host', post: async () => JSON.stringify({ err: 'Command x not found' }), text: 'Command x not found' },
    { name: 'an Error of the channel', post: async () => Promise.reject(new Error('channel closed')), text: 'channel closed' },
    { name: 'an unreadable answer', post: async () => '{', text: "The host's answer to x cannot be read" },
  ])('rejects with a plain string for $name', async ({ post, text }) => {
    window.webkit = { messageHandlers: { kesmor: { postMessage: post } } };
    const { invoke } = await loadHost();
    const error = await invoke('x').catch((e: unknown) => e);
    expect(error).toBe(text);
  });

  it('rejects with a string when there is no host', async () => {
    const { invoke, HOST_UNAVAILABLE } = await loadHost();
    await expect(invoke('x')).rejects.toBe(HOST_UNAVAILABLE);
  });

  it('posts every string well-formed, so a text cut inside an emoji still arrives', async () => {
    const post = installChannel(() => ({ ok: 'id' }));
    const { invoke } = await loadHost();
    const cut = 'Olá 😀'.slice(0, 5);
    await invoke('log_event', { content: cut, nested: [{ ['k' + '\uDC00']: 'x\uD800y' }], whole: '😀' });

    const text = post.mock.calls[0][0] as string;
    // JSON.stringify alone would write the halves as \ud83d escapes, which the back end refuses.
    expect(text).not.toMatch(/\\ud[89a-f]/i);
    expect(JSON.parse(text).args).toEqual({ content: 'Olá \uFFFD', nested: [{ 'k\uFFFD': 'x\uFFFDy' }], whole: '😀' });
  });

  it.each([
    { name: 'a backslash written before "ud"', args: { path: 'C:\\ud800\\x', whole: '😀' } },
    { name: 'plain text', args: { content: 'Olá', list: [1, 'two'], nested: { a: null } } },
  ])('posts $name as it stands', async ({ args }) => {
    const post = installChannel(() => ({ ok: null }));
    const { invoke } = await loadHost();
    await invoke('log_event', args);
    expect(post.mock.calls[0][0]).toBe(JSON.stringify({ cmd: 'log_event', args }));
  });

  it('subscribes an event once and releases it with its last handler', async () => {
    const post = installChannel(() => ({ ok: null }));
    const { listen, deliver } = await loadHost();
    const seen: unknown[] = [];
    const [first, second] = await Promise.all([
      listen('tick', (e) => seen.push(['a', e.payload])),
      listen('tick', (e) => seen.push(['b', e.payload])),
    ]);
    deliver('tick', 1);
    deliver('other', 2);
    first();
    first();
    deliver('tick', 3);
    second();
    await Promise.resolve();
    const commands = post.mock.calls.map((call) => JSON.parse(call[0] as string));
    expect(commands).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'tick' } },
      { cmd: 'plugin:event|unlisten', args: { event: 'tick' } },
    ]);
    expect(seen).toEqual([['a', 1], ['b', 1], ['b', 3]]);
  });

  it('forgets a handler whose subscription was refused', async () => {
    installChannel(() => ({ err: 'Command plugin:event|listen not allowed by ACL' }));
    const { listen, deliver } = await loadHost();
    const handler = vi.fn();
    await expect(listen('tick', handler)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    deliver('tick', 1);
    expect(handler).not.toHaveBeenCalled();
  });

  it('runs a once handler a single time', async () => {
    installChannel(() => ({ ok: null }));
    const { once, deliver } = await loadHost();
    const handler = vi.fn();
    await once('tick', handler);
    deliver('tick', 1);
    deliver('tick', 2);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('is reachable as globalThis.__KESMOR_HOST__ with the window label', async () => {
    window.__KESMOR_WINDOW_LABEL__ = 'settings';
    const { host } = await loadHost();
    expect(window.__KESMOR_HOST__).toBe(host);
    expect(host.windowLabel()).toBe('settings');
    delete window.__KESMOR_WINDOW_LABEL__;
  });
});
