// @vitest-environment node
import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { NativeToolCatalog } from '$lib/gateways/native-tools.gateway';
import type { McpServer } from '$lib/stores/settingsRecords';
import { useFakeAiPeer } from './testSupport';
import { McpService, splitCommandLine, webSearchServer, type McpHttpLimits, type McpServiceDeps } from './mcp.service';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);

const peer = useFakeAiPeer();

const CATALOG: NativeToolCatalog = {
  os: 'linux',
  tools: [{ name: 'read_file', description: 'Reads a file', inputSchema: { type: 'object' } }],
};

function server(fields: Partial<McpServer>): McpServer {
  return { id: 'id', name: 'Server', type: 'stdio', url: 'node server.mjs', enabled: true, origin: 'user', ...fields };
}

const answer = (result: unknown) => JSON.stringify({ jsonrpc: '2.0', id: 1, result });

interface Fakes {
  servers: McpServer[];
  storage: Record<string, string>;
  catalog: () => Promise<NativeToolCatalog>;
  execute: Mock<McpServiceDeps['nativeTools']['execute']>;
  search: Mock<McpServiceDeps['web']['search']>;
  jsonRpc: Mock<McpServiceDeps['bridge']['jsonRpc']>;
}

let fakes: Fakes;

function service(limits?: McpHttpLimits, now: () => number = () => 1_700_000_000_123): McpService {
  const deps: McpServiceDeps = {
    settings: {
      get mcpServers() {
        return fakes.servers;
      },
    },
    nativeTools: { getTools: () => fakes.catalog(), execute: fakes.execute },
    web: { search: fakes.search },
    bridge: { jsonRpc: fakes.jsonRpc },
    localStorage: () => ({ getItem: (key: string) => fakes.storage[key] ?? null }) as Storage,
    now,
    limits,
  };
  return new McpService(deps);
}

beforeEach(() => {
  fakes = {
    servers: [],
    storage: {},
    catalog: async () => CATALOG,
    execute: vi.fn<McpServiceDeps['nativeTools']['execute']>(async () => 'native answer'),
    search: vi.fn<McpServiceDeps['web']['search']>(async () => '[{"title":"T","url":"http://a"}]'),
    jsonRpc: vi.fn<McpServiceDeps['bridge']['jsonRpc']>(async () => answer({ tools: [{ name: 'echo', description: 'e', inputSchema: {} }] })),
  };
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('getTools', () => {
  it('puts the native server first, then the enabled servers in order, and lists a failing stdio server without tools', async () => {
    fakes.servers = [
      server({ id: 'a', name: 'A' }),
      server({ id: 'off', name: 'Off', enabled: false }),
      server({ id: 'unset', name: 'Unset', enabled: undefined as unknown as boolean }),
      server({ id: 'b', name: 'B', url: 'broken' }),
    ];
    fakes.jsonRpc.mockImplementation(async (program: string) => {
      if (program === 'broken') throw 'Timeout waiting for MCP response';
      return answer({ tools: [{ name: 'echo', description: 'e', inputSchema: {}, annotations: { x: 1 } }] });
    });

    const found = await service().getTools();

    expect(found.map((entry) => [entry.server.id, entry.server.name, entry.tools.map((tool) => tool.name)])).toEqual([
      ['native_tools', 'Linux OS Integration', ['native__read_file']],
      ['a', 'A', ['echo']],
      ['b', 'B', []],
    ]);
    expect(found[0].server).toEqual({ id: 'native_tools', name: 'Linux OS Integration', type: 'sse', url: '', enabled: true });
    expect(found[0].tools[0]).toEqual({ name: 'native__read_file', description: 'Reads a file', inputSchema: { type: 'object' } });
    expect(found[1].tools[0].annotations).toEqual({ x: 1 });
  });

  it.each([
    { name: 'switched off', storage: { os_integration_enabled: 'false' }, catalog: async () => CATALOG },
    { name: 'an empty catalogue', storage: {}, catalog: async () => ({ os: 'linux', tools: [] }) },
    { name: 'a failing catalogue', storage: {}, catalog: async () => Promise.reject('no tools') },
  ] as { name: string; storage: Record<string, string>; catalog: () => Promise<NativeToolCatalog> }[]
  )('leaves the native server out with $name', async ({ storage, catalog }) => {
    fakes.storage = storage;
    fakes.catalog = catalog;
    expect(await service().getTools()).toEqual([]);
  });

  it('asks the back end for its native catalogue until one answer is good, and then no more', async () => {
    let asked = 0;
    fakes.catalog = async () => (++asked === 1 ? Promise.reject('the back end is busy') : CATALOG);
    const mcp = service();
    const names = async () => (await mcp.getTools()).map((entry) => entry.server.id);

    expect(await names()).toEqual([]);
    expect(await Promise.all([names(), names()])).toEqual([['native_tools'], ['native_tools']]);
    expect(await names()).toEqual(['native_tools']);
    expect(asked).toBe(2);
  });

  it('leaves out an HTTP server that fails', async () => {
    peer.reply('POST', '/rpc', { status: 500 });
    fakes.storage = { os_integration_enabled: 'false' };
    fakes.servers = [server({ id: 'h', type: 'sse', url: `${peer.url}/sse` }), server({ id: 's' })];
    expect((await service().getTools()).map((entry) => entry.server.id)).toEqual(['s']);
  });
});

describe('discovery beside the request', () => {
  // A bridge that answers each stdio server by its program: "silent" never
  // answers (the bridge gives up after its 10 s), any other lists one tool
  // named after the program and the number of its discovery.
  let asked: string[];
  let held: Map<string, () => void>;
  beforeEach(() => {
    vi.useFakeTimers();
    fakes.storage = { os_integration_enabled: 'false' };
    asked = [];
    held = new Map();
    fakes.jsonRpc.mockImplementation((program: string) => {
      asked.push(program);
      const list = answer({ tools: [{ name: `${program}${asked.filter((p) => p === program).length}` }] });
      if (program === 'silent') return new Promise((_, reject) => setTimeout(() => reject('Timeout waiting for MCP response'), 10_000));
      if (program.startsWith('held')) return new Promise((resolve) => held.set(program, () => resolve(list)));
      return Promise.resolve(list);
    });
    return () => vi.useRealTimers();
  });

  // Resolves with the list, or with 'pending' when it needs more time than the fake clock has moved.
  async function settle<T>(promise: Promise<T>, ms = 0): Promise<T | 'pending'> {
    let value: T | 'pending' = 'pending';
    void promise.then((v) => (value = v));
    await vi.advanceTimersByTimeAsync(ms);
    return value;
  }

  const names = (found: Awaited<ReturnType<McpService['getTools']>> | 'pending') =>
    found === 'pending' ? found : found.map((entry) => [entry.server.id, entry.tools.map((tool) => tool.name)]);

  it('a silent server holds up only its first discovery, which asks the servers side by side', async () => {
    fakes.servers = [server({ id: 'q', url: 'silent' }), server({ id: 's', url: 'silent --again' }), server({ id: 'a', url: 'fast' })];
    const mcp = service(undefined, () => Date.now());

    const first = mcp.getTools();
    expect(await settle(first, 9_999)).toBe('pending');
    expect(names(await settle(first, 1))).toEqual([['q', []], ['s', []], ['a', ['fast1']]]);
    expect(asked).toEqual(['silent', 'silent', 'fast']);

    // At once, without asking the failed ones again within the minute; the
    // answering one is asked afresh beside the request.
    expect(names(await settle(mcp.getTools()))).toEqual([['q', []], ['s', []], ['a', ['fast1']]]);
    expect(asked).toEqual(['silent', 'silent', 'fast', 'fast']);
    expect(names(await settle(mcp.getTools()))).toEqual([['q', []], ['s', []], ['a', ['fast2']]]);

    // A minute after the failure they are asked again, and still nobody waits.
    await vi.advanceTimersByTimeAsync(60_000);
    asked = [];
    expect(names(await settle(mcp.getTools()))).toEqual([['q', []], ['s', []], ['a', ['fast3']]]);
    expect(asked).toEqual(['silent', 'silent', 'fast']);
  });

  it('answers the last good list while a fresh discovery runs, and the fresh one after it', async () => {
    fakes.servers = [server({ id: 'h', url: 'held' })];
    const mcp = service(undefined, () => Date.now());
    const first = mcp.getTools();
    held.get('held')!();
    expect(names(await settle(first))).toEqual([['h', ['held1']]]);

    expect(names(await settle(mcp.getTools()))).toEqual([['h', ['held1']]]);
    expect(names(await settle(mcp.getTools()))).toEqual([['h', ['held1']]]);
    expect(asked).toEqual(['held', 'held']);
    held.get('held')!();
    await vi.advanceTimersByTimeAsync(0);
    expect(names(await settle(mcp.getTools()))).toEqual([['h', ['held2']]]);
  });

  it('asks a changed configuration afresh and waits for it; a new name alone changes nothing', async () => {
    fakes.servers = [server({ id: 'q', url: 'silent' })];
    const mcp = service(undefined, () => Date.now());
    await settle(mcp.getTools(), 10_000);
    fakes.servers = [server({ id: 'q', name: 'Renamed', url: 'silent' })];
    await settle(mcp.getTools());
    expect(asked).toEqual(['silent']);

    fakes.servers = [server({ id: 'q', url: 'held-changed' })];
    const changed = mcp.getTools();
    expect(await settle(changed)).toBe('pending');
    held.get('held-changed')!();
    expect(names(await settle(changed))).toEqual([['q', ['held-changed1']]]);
    expect(asked).toEqual(['silent', 'held-changed']);
  });
});

describe('the HTTP transport', () => {
  beforeEach(() => (fakes.storage = { os_integration_enabled: 'false' }));

  it('posts the exact request to /rpc in place of /sse, with the server headers over its own', async () => {
    peer.reply('POST', '/rpc/x', { body: answer({ tools: [{ name: 't', description: '', inputSchema: {} }] }) });
    peer.reply('POST', '/rpc/x', { body: answer({ content: [{ type: 'text', text: 'done' }] }) });
    fakes.servers = [
      server({
        id: 'h',
        type: 'sse',
        url: `${peer.url}/sse/x`,
        headers: { 'content-type': 'application/json; charset=utf-8', Authorization: 'Bearer k' },
      }),
    ];
    const mcp = service();

    expect((await mcp.getTools())[0].tools.map((tool) => tool.name)).toEqual(['t']);
    expect(await mcp.callTool('h', 't', { a: [1] })).toEqual({ content: [{ type: 'text', text: 'done' }] });

    const [list, call] = peer.requests;
    expect(list.body).toBe('{"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}}');
    expect(call.body).toBe('{"jsonrpc":"2.0","id":1700000000123,"method":"tools/call","params":{"name":"t","arguments":{"a":[1]}}}');
    expect(call.headers['content-type']).toBe('application/json; charset=utf-8');
    expect(call.headers.authorization).toBe('Bearer k');
    expect(call.headers.accept).toBe('application/json, text/event-stream');
  });

  it.each([
    { name: 'an error status', reply: { status: 503, body: 'down' }, error: 'HTTP 503: Service Unavailable' },
    { name: 'a JSON-RPC error', reply: { body: { jsonrpc: '2.0', id: 1, error: { code: -1, message: 'no such tool' } } }, error: 'JSON-RPC error: no such tool' },
    { name: 'a body that is no JSON', reply: { body: 'oops' }, error: /JSON/ },
  ])('fails a call with $name', async ({ reply, error }) => {
    peer.reply('POST', '/mcp', reply);
    fakes.servers = [server({ id: 'h', type: 'sse', url: `${peer.url}/mcp` })];
    await expect(service().callTool('h', 't', {})).rejects.toThrow(error);
  });

  it('reads the answer of a server that answers with an event stream', async () => {
    const event = `event: message\ndata: ${answer({ content: [] })}\n\n`;
    peer.reply('POST', '/mcp', { headers: { 'Content-Type': 'text/event-stream' }, body: event });
    fakes.servers = [server({ id: 'h', type: 'sse', url: `${peer.url}/mcp` })];
    expect(await service().callTool('h', 't', {})).toEqual({ content: [] });
  });

  it('gives up on a server that hangs, and closes the connection', async () => {
    peer.reply('POST', '/mcp', { hang: true });
    fakes.servers = [server({ id: 'h', type: 'sse', url: `${peer.url}/mcp` })];
    const limits = { listTimeoutMs: 300, callTimeoutMs: 300, idleTimeoutMs: 300, maxBodyBytes: 1000 };
    await expect(service(limits).callTool('h', 't', {})).rejects.toThrow(/timed out/);
    await expect(peer.requests[0].closed).resolves.toBe(true);
  });

  it('refuses an answer larger than its limit', async () => {
    peer.reply('POST', '/mcp', { body: answer({ text: 'x'.repeat(2000) }) });
    fakes.servers = [server({ id: 'h', type: 'sse', url: `${peer.url}/mcp` })];
    const limits = { listTimeoutMs: 5000, callTimeoutMs: 5000, idleTimeoutMs: 5000, maxBodyBytes: 1000 };
    await expect(service(limits).callTool('h', 't', {})).rejects.toThrow('larger than 1000 bytes');
  });
});

describe('the stdio transport', () => {
  it.each([
    { name: 'a quoted name with a blank', line: 'npx -y "my server"', program: 'npx', args: ['-y', 'my server'] },
    { name: 'adjacent pieces kept apart', line: 'node --opt="a b"', program: 'node', args: ['--opt=', 'a b'] },
    { name: 'single quotes', line: "uvx 'a b' c", program: 'uvx', args: ['a b', 'c'] },
    { name: 'a quote that closes nothing', line: 'node x"y', program: 'node', args: ['x', 'y'] },
    { name: 'blanks alone', line: '   ', program: '', args: [] },
  ])('splits $name', ({ line, program, args }) => {
    expect(splitCommandLine(line)).toEqual({ program, args });
  });

  it('hands the bridge the program, its arguments, the request and the environment', async () => {
    fakes.servers = [server({ id: 's', url: 'npx -y "my server"', env: { TOKEN: 't' } }), server({ id: 'plain' })];
    fakes.jsonRpc.mockResolvedValue(answer({ content: [] }));
    await service().callTool('s', 'echo', { text: 'hi' });
    await service().callTool('plain', 'echo', {});
    expect(fakes.jsonRpc.mock.calls).toEqual([
      ['npx', ['-y', 'my server'], '{"jsonrpc":"2.0","id":1700000000123,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}}', { TOKEN: 't' }],
      ['node', ['server.mjs'], expect.any(String), null],
    ]);
  });

  const long = 'y'.repeat(300);
  it.each([
    { name: 'a log line before the answer', output: `starting\n${answer({ ok: 1 })}\n`, result: { ok: 1 } },
    { name: 'a log line with a brace', output: `{starting\n${answer({ ok: 1 })}\n`, error: /^JSON parse error: .*\. Output: \{starting/ },
    { name: 'a second message after the answer', output: `${answer({ ok: 1 })}\n${answer({ ok: 2 })}\n`, error: /^JSON parse error: / },
    { name: 'no JSON at all', output: 'only words\n', error: 'No JSON found in output: only words\n' },
    { name: 'an error object', output: '{"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}}', error: 'Method not found' },
    { name: 'a result of 0', output: answer(0), error: 'Unknown MCP error' },
    { name: 'an empty result text', output: answer(''), error: 'Unknown MCP error' },
  ])('reads $name', async ({ output, result, error }) => {
    fakes.servers = [server({ id: 's' })];
    fakes.jsonRpc.mockResolvedValue(output);
    const call = service().callTool('s', 'echo', {});
    if (error) await expect(call).rejects.toThrow(error);
    else expect(await call).toEqual(result);
  });

  it('cuts the output of a parse error to 200 characters', async () => {
    fakes.servers = [server({ id: 's' })];
    fakes.jsonRpc.mockResolvedValue(`{"a":${long}`);
    const failure = (await service().callTool('s', 'echo', {}).catch((e: Error) => e)) as Error;
    expect(failure.message.split('. Output: ')[1]).toBe(`{"a":${long}`.slice(0, 200));
  });

  it("fails with the bridge's own text", async () => {
    fakes.servers = [server({ id: 's' })];
    fakes.jsonRpc.mockRejectedValue('Failed to spawn process: No such file or directory');
    await expect(service().callTool('s', 'echo', {})).rejects.toThrow('Failed to spawn process: No such file or directory');
  });
});

describe('callTool', () => {
  it.each(['native__read_file', 'read_file'])('runs the native tool for %s', async (name) => {
    expect(await service().callTool('native_tools', name, { path: '/tmp/a' })).toBe('native answer');
    expect(fakes.execute).toHaveBeenCalledWith('read_file', { path: '/tmp/a' });
  });

  it("passes on the native executor's failure", async () => {
    fakes.execute.mockRejectedValue('Tool not registered: x. Contact support to add new tools.');
    await expect(service().callTool('native_tools', 'x', {})).rejects.toBe('Tool not registered: x. Contact support to add new tools.');
  });

  it('runs the web search through the back end', async () => {
    expect(webSearchServer().tools.map((tool) => tool.name)).toEqual(['web_search__searxng']);
    expect(await service().callTool('web_search', 'web_search__searxng', { query: 'news', num_results: '5' })).toEqual([
      { title: 'T', url: 'http://a' },
    ]);
    expect(fakes.search).toHaveBeenCalledWith('news', 5);
  });

  it('finds a tool of a server whose id is gone on the first server that lists it', async () => {
    fakes.storage = { os_integration_enabled: 'false' };
    fakes.servers = [server({ id: 'one', url: 'one' }), server({ id: 'two', url: 'two' })];
    fakes.jsonRpc.mockImplementation(async (program: string, _args: string[], requestJson: string) => {
      if (requestJson.includes('tools/list')) return answer({ tools: program === 'two' ? [{ name: 'wanted' }] : [] });
      return answer({ from: program });
    });
    expect(await service().callTool('gone', 'wanted', {})).toEqual({ from: 'two' });
  });

  it.each([
    { name: 'an unknown id', servers: [], id: 'gone', error: 'MCP server "gone" not found' },
    { name: 'a disabled server', servers: [server({ id: 's', name: 'Mine', enabled: false })], id: 's', error: 'MCP server "Mine" is disabled' },
    {
      name: 'an unknown transport',
      servers: [server({ id: 's', type: 'ws' as McpServer['type'] })],
      id: 's',
      error: 'Transport type "ws" not supported',
    },
  ])('fails for $name', async ({ servers, id, error }) => {
    fakes.storage = { os_integration_enabled: 'false' };
    fakes.servers = servers;
    await expect(service().callTool(id, 'echo', {})).rejects.toThrow(error);
  });

  it('runs a tool of a server whose enabled is missing', async () => {
    fakes.servers = [server({ id: 's', enabled: undefined as unknown as boolean })];
    fakes.jsonRpc.mockResolvedValue(answer({ ran: true }));
    expect(await service().callTool('s', 'echo', {})).toEqual({ ran: true });
  });
});

describe('searchWeb', () => {
  it('passes on the failure of the back end', async () => {
    fakes.search.mockRejectedValue('Search failed: HTTP 502');
    await expect(service().searchWeb('q')).rejects.toBe('Search failed: HTTP 502');
    expect(fakes.search).toHaveBeenCalledWith('q', 10);
  });
});
