// @vitest-environment node
// The tool loop with fake executors: routing and its error texts, answer
// order, consent, the iteration cap, pacing, sanitising and the management
// tools.

import { describe, expect, it, vi } from 'vitest';
import type { Skill, Subagent } from '$lib/stores/settingsRecords';
import { AiService } from './ai';
import { buildRequestTools, type McpToolData } from './messageBuilder';
import { SecurityManager } from './securityManager.svelte';
import { fakeSettings, useFakeAiPeer } from './testSupport';
import {
  executeToolLoop,
  defaultToolLoopDeps,
  type ToolCall,
  type ToolExecutionContext,
  type ToolLoopDeps,
  type ToolLoopSettings,
} from './toolExecutionEngine';
import type { AiMessage, AiResponse, AiToolCall } from './types';

const peer = useFakeAiPeer();

const SERVERS: McpToolData[] = [
  {
    server: { id: 'native_tools', name: 'Linux OS Integration' },
    tools: ['read_file', 'write_file', 'get_active_window', 'shell_bash', 'fail_tool', 'big_tool'].map((name) => ({ name: `native__${name}` })),
  },
  { server: { id: 'srv-1', name: 'Wiki Pages' }, tools: [{ name: 'publish' }] },
  { server: { id: 'srv-2', name: 'Files & Docs' }, tools: [{ name: 'read.file' }] },
  { server: { id: 'gone', name: 'Old Server' }, tools: [{ name: 'ping' }] },
  { server: { id: 'web_search', name: 'Web Search' }, tools: [{ name: 'web_search__searxng' }] },
];

const SKILL: Skill = { id: 'haiku', name: 'Haiku', description: 'Writes haiku', content: 'Five seven five.', enabled: true };
const SUBAGENT: Subagent = {
  id: 'sa',
  name: 'Research Bot',
  description: '',
  provider: 'openai',
  model: 'm',
  systemPrompt: '',
  mcpServerIds: ['srv-1'],
  skillIds: [],
  enabled: true,
  osIntegrationEnabled: true,
  webSearchEnabled: false,
};

function call(name: string, args: unknown = {}, id = `id-${name}`): AiToolCall {
  return { id, type: 'function', function: { name, arguments: typeof args === 'string' ? args : JSON.stringify(args) } };
}

interface Harness {
  context: ToolExecutionContext;
  deps: ToolLoopDeps;
  settings: ToolLoopSettings;
  shown: ToolCall[][];
  followUps: AiMessage[][];
  logged: { toolName: string; output: string; success: boolean }[];
  audit: Record<string, unknown>[];
}

function harness(first: AiToolCall[], options: { answers?: AiResponse[]; deps?: Partial<ToolLoopDeps>; abort?: AbortController } = {}): Harness {
  const { tools, routes } = buildRequestTools({ skills: [SKILL], servers: SERVERS, subagents: [SUBAGENT], management: true });
  const settings: ToolLoopSettings = {
    skills: [SKILL],
    subagents: [SUBAGENT],
    mcpServers: [{ id: 'srv-1', name: 'Wiki Pages', type: 'sse', url: 'http://localhost:1/sse', enabled: true }],
    hooks: [],
    configs: {},
    locale: 'en',
    save: vi.fn(async () => {}),
  };
  let calls: ToolCall[] = [];
  const shown: ToolCall[][] = [];
  const followUps: AiMessage[][] = [];
  const logged: Harness['logged'] = [];
  const audit: Record<string, unknown>[] = [];
  const answers = [...(options.answers ?? [])];
  const deps: ToolLoopDeps = {
    ...defaultToolLoopDeps,
    ai: {
      chat: vi.fn(async (messages: AiMessage[], _tools, _context, signal?: AbortSignal) => {
        if (signal?.aborted) throw new Error('REQUEST_CANCELLED');
        followUps.push(structuredClone(messages));
        return answers.shift() ?? { content: 'final' };
      }),
    },
    mcp: {
      callTool: vi.fn(async (serverId: string, toolName: string, args: Record<string, unknown>) => {
        if (toolName === 'native__fail_tool') throw 'Tool not registered: fail_tool. Contact support to add new tools.';
        if (toolName === 'native__big_tool') return 'z'.repeat(20_000);
        return `${serverId}:${toolName}:${JSON.stringify(args)}`;
      }),
      searchWeb: vi.fn(async (query: string, count?: number) => [{ title: query, url: 'https://example.org', count }]),
    },
    nativeTools: { execute: vi.fn(async () => 'ran') },
    system: {
      openAccessibilitySettings: vi.fn(async () => Promise.reject('Settings only supported on macOS')),
      openScreenRecordingSettings: vi.fn(async () => {}),
      openAutomationSettings: vi.fn(async () => {}),
    },
    confirm: vi.fn(async () => true),
    audit: { log: async (entry) => void audit.push(entry as Record<string, unknown>) },
    sleep: vi.fn(async () => {}),
    newId: () => 'new-id',
    delegateToSubagent: vi.fn(async (subagent: Subagent, task: string) => `${subagent.name} did ${task}`),
    ...options.deps,
  };
  const context: ToolExecutionContext = {
    currentMessages: [{ role: 'user', content: 'go' }],
    tools,
    routes,
    mcpToolsData: SERVERS.filter((entry) => entry.server.id !== 'gone'),
    ticketStore: {
      logToolCall: async (toolName, _input, output, _ms, success) => (logged.push({ toolName, output, success }), ''),
      logMessage: async () => '',
    },
    settingsStore: settings,
    abortController: options.abort ?? null,
    setToolCalls: (next) => {
      calls = next;
      shown.push(next);
    },
    getToolCalls: () => calls,
    initialAiResponse: { content: 'thinking', toolCalls: first },
  };
  return { context, deps, settings, shown, followUps, logged, audit };
}

const toolAnswers = (messages: AiMessage[]) => messages.filter((m) => m.role === 'tool').map((m) => m.content);

describe('routing', () => {
  it.each([
    { name: 'a native tool', called: 'native__read_file', answer: 'native_tools:native__read_file:{"path":"/a"}' },
    { name: 'an unprefixed native tool', called: 'get_active_window', answer: 'native_tools:native__get_active_window:{"path":"/a"}' },
    { name: 'a name not offered', called: 'read_file', answer: `{"error":"Tool 'read_file' not found"}` },
    { name: 'a server tool', called: 'wiki_pages__publish', answer: 'srv-1:publish:{"path":"/a"}' },
    { name: 'a renamed tool, routed back', called: 'files_docs__read_file', answer: 'srv-2:read.file:{"path":"/a"}' },
    { name: 'a server that is gone', called: 'old_server__ping', answer: '{"error":"Server old_server not found"}' },
    { name: "the executor's own failure", called: 'native__fail_tool', answer: '{"error":"Tool not registered: fail_tool. Contact support to add new tools."}' },
    { name: 'a skill', called: 'haiku', answer: '[Skill: "Haiku"]\nFive seven five.\n\nProsseguindo com as instruções acima.' },
    { name: 'a delegation to nobody', called: 'delegate_to_subagent', args: { subagent_name: 'ghost', task: 't' }, answer: 'Subagente "ghost" não encontrado ou task vazia.' },
    { name: 'a delegation', called: 'delegate_to_subagent', args: { subagent_name: 'research_bot', task: 't' }, answer: 'Research Bot did t' },
    { name: 'malformed arguments', called: 'native__read_file', args: '{"path":', answer: expect.stringMatching(/^\{"error":"Invalid JSON arguments: .+"\}$/) },
    { name: 'empty arguments', called: 'native__read_file', args: '', answer: 'native_tools:native__read_file:{}' },
    { name: 'a web search with a numeric text', called: 'web_search__searxng', args: { query: 'q', num_results: '3' }, answer: '[{"title":"q","url":"https://example.org","count":3}]' },
    { name: 'a web search without a count', called: 'web_search__searxng', args: { query: 'q', num_results: 'many' }, answer: '[{"title":"q","url":"https://example.org","count":10}]' },
  ])('$name', async ({ called, args, answer }) => {
    const h = harness([call(called, args ?? { path: '/a' })]);
    const result = await executeToolLoop(h.context, h.deps);
    expect(toolAnswers(result.finalMessages)).toEqual([answer]);
    expect(result.rawContent).toBe('final');
  });

  it('answers calls in call order whatever order they finish in, and shows each', async () => {
    let finishFirst: () => void = () => {};
    const h = harness([call('native__read_file', { path: '/slow' }, 'a'), call('wiki_pages__publish', {}, 'b')], {
      deps: {
        mcp: {
          searchWeb: vi.fn(),
          callTool: vi.fn(async (serverId: string) => {
            if (serverId === 'native_tools') {
              await new Promise<void>((resolve) => (finishFirst = resolve));
              return 'slow';
            }
            queueMicrotask(() => finishFirst());
            return 'fast';
          }),
        },
      },
    });
    const result = await executeToolLoop(h.context, h.deps);
    expect(result.finalMessages.slice(1).map((m) => [m.role, m.tool_call_id ?? '', m.content])).toEqual([
      ['assistant', '', 'thinking'],
      ['tool', 'a', 'slow'],
      ['tool', 'b', 'fast'],
    ]);
    expect(result.finalMessages[1].tool_calls?.map((c) => c.function.name)).toEqual(['native__read_file', 'wiki_pages__publish']);
    expect(h.shown.at(-1)).toEqual([
      { id: 'a', name: 'native__read_file', arguments: '{"path":"/slow"}', status: 'completed', result: 'slow' },
      { id: 'b', name: 'wiki_pages__publish', arguments: '{}', status: 'completed', result: 'fast' },
    ]);
    // The second call finished first.
    expect(h.shown.some((list) => list[0].status === 'executing' && list[1].status === 'completed')).toBe(true);
    expect(h.audit.filter((e) => e.type === 'tool_result').map((e) => e.toolName)).toEqual(['native__read_file', 'wiki_pages__publish']);
  });

  it('points at the permission settings a failure names, and still answers the error', async () => {
    const h = harness([call('native__fail_tool')], {
      deps: {
        mcp: { searchWeb: vi.fn(), callTool: vi.fn(async () => Promise.reject(new Error('Accessibility access is off'))) },
      },
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const result = await executeToolLoop(h.context, h.deps);
    expect(toolAnswers(result.finalMessages)).toEqual(['{"error":"Accessibility access is off"}']);
    expect(h.deps.system.openAccessibilitySettings).toHaveBeenCalledTimes(1);
    expect(h.deps.system.openAutomationSettings).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('[Spotlight] Failed to open accessibility settings:', 'Settings only supported on macOS'));
    expect(h.logged).toEqual([
      { toolName: 'fail_tool', output: '', success: true },
      { toolName: 'fail_tool', output: 'Error: Accessibility access is off', success: false },
    ]);
    warn.mockRestore();
  });

  it('shows a delegation under the subagent\'s label with the call\'s status', async () => {
    const h = harness([call('delegate_to_subagent', { subagent_name: 'research_bot', task: 'find it' }, 'd1')], {
      deps: { delegateToSubagent: vi.fn(async () => 'found it') },
    });
    Object.assign(h.settings.configs, { openai: { apiKey: '', baseUrl: 'http://localhost:1', model: '' } });
    const result = await executeToolLoop(h.context, h.deps);
    expect(toolAnswers(result.finalMessages)).toEqual(['found it']);
    expect(h.shown.at(-1)).toEqual([
      { id: 'd1', name: 'delegate_to_subagent', arguments: '{"subagent_name":"research_bot","task":"find it"}', status: 'completed', result: 'found it' },
      { id: 'd1', name: 'Wiki Pages', arguments: 'find it', status: 'completed', result: 'found it' },
    ]);
    expect(h.deps.delegateToSubagent).toHaveBeenCalledWith(SUBAGENT, 'find it', h.context.mcpToolsData, h.settings.mcpServers, h.settings.skills, 'http://localhost:1', 'en', undefined, undefined);
    expect(h.logged.map((entry) => [entry.toolName, entry.output])).toEqual([
      ['subagent:Research Bot', ''],
      ['subagent:Research Bot', 'found it'],
    ]);
  });

  it('cuts long results before they reach the model', async () => {
    const h = harness([call('native__big_tool')]);
    const result = await executeToolLoop(h.context, h.deps);
    expect(toolAnswers(result.finalMessages)[0]).toBe(`${'z'.repeat(10_000)}\n\n[Content truncated for security]`);
  });
});

describe('consent', () => {
  it('a denied call is not run and the model hears why', async () => {
    const h = harness([call('native__write_file', { path: '/a' }), call('native__read_file', { path: '/b' })], {
      deps: { confirm: vi.fn(async () => false) },
    });
    const result = await executeToolLoop(h.context, h.deps);
    expect(toolAnswers(result.finalMessages)).toEqual(['{"error":"Cancelled by user"}', 'native_tools:native__read_file:{"path":"/b"}']);
    expect(h.deps.confirm).toHaveBeenCalledTimes(1);
    expect(h.deps.mcp.callTool).toHaveBeenCalledTimes(1);
    expect(h.shown.at(-1)?.[0]).toMatchObject({ status: 'error', result: 'Cancelled by user' });
    expect(h.audit[0]).toMatchObject({ type: 'tool_call', toolName: 'native__write_file', riskLevel: 'write', approved: false });
  });

  it('a call not offered opens no dialog', async () => {
    const h = harness([call('native__delete_file', { path: '/' })]);
    const result = await executeToolLoop(h.context, h.deps);
    expect(toolAnswers(result.finalMessages)).toEqual([`{"error":"Tool 'native__delete_file' not found"}`]);
    expect(h.deps.confirm).not.toHaveBeenCalled();
    expect(h.deps.mcp.callTool).not.toHaveBeenCalled();
  });

  it('a cancel while the dialog is open denies the call and fails the follow-up', async () => {
    const manager = new SecurityManager();
    const abort = new AbortController();
    const h = harness([call('native__shell_bash', { command: 'ls' })], {
      abort,
      deps: { confirm: manager.requestToolConfirmation.bind(manager) },
    });
    const loop = executeToolLoop(h.context, h.deps);
    await vi.waitFor(() => expect(manager.dialog.show).toBe(true));
    abort.abort();
    await expect(loop).rejects.toThrow('REQUEST_CANCELLED');
    expect(h.deps.mcp.callTool).not.toHaveBeenCalled();
    expect(h.shown.at(-1)?.[0]).toMatchObject({ status: 'error', result: 'Cancelled by user' });
  });

  it.each([
    { name: 'reads only', calls: [call('native__read_file')], pause: undefined },
    { name: 'a write', calls: [call('native__read_file'), call('native__write_file')], pause: 500 },
    { name: 'a command', calls: [call('native__write_file'), call('native__shell_bash')], pause: 1000 },
  ])('paces after $name', async ({ calls, pause }) => {
    const h = harness(calls);
    await executeToolLoop(h.context, h.deps);
    if (pause === undefined) expect(h.deps.sleep).not.toHaveBeenCalled();
    else expect(h.deps.sleep).toHaveBeenCalledWith(pause);
  });
});

describe('iterations', () => {
  it('stops after five follow-ups and returns the last calls unrun', async () => {
    const again = (n: number): AiResponse => ({ content: `round ${n}`, toolCalls: [call('native__read_file', { n }, `c${n}`)] });
    const h = harness([call('native__read_file', { n: 0 }, 'c0')], { answers: [1, 2, 3, 4, 5].map(again) });
    const result = await executeToolLoop(h.context, h.deps);
    expect(h.followUps).toHaveLength(5);
    expect(result.aiResponse.toolCalls?.[0].id).toBe('c5');
    expect(result.rawContent).toBe('round 5');
    expect(h.shown.at(-1)?.map((c) => c.id)).toEqual(['c4']);
  });

  it('runs one e-mail per round and reports a draft that failed', async () => {
    const h = harness([call('send_email', { to: 'a@b.c', context: 'hi' }, 'm1'), call('send_email', { to: 'a@b.c', context: 'hi' }, 'm2')], {
      deps: { nativeTools: { execute: vi.fn(async () => Promise.reject('Unknown native tool: run_applescript')) } },
    });
    const result = await executeToolLoop(h.context, h.deps);
    expect(toolAnswers(result.finalMessages)).toEqual([
      '{"error":"Failed to open Mail.app: Unknown native tool: run_applescript"}',
      'Já processado. Ignorado.',
    ]);
    expect(h.shown.at(-1)?.map((c) => c.status)).toEqual(['error', 'completed']);
  });

  it('asks the peer again for follow-ups the cache would have answered', async () => {
    peer.reply('POST', '/v1/chat/completions', { body: { choices: [{ message: { content: 'first' } }] } });
    peer.reply('POST', '/v1/chat/completions', { body: { choices: [{ message: { content: 'second' } }] } });
    const ai = new AiService({ settings: fakeSettings('openai', { openai: { apiKey: 'k', baseUrl: `${peer.url}/v1`, model: 'g' } }) });
    for (const expected of ['first', 'second']) {
      const h = harness([call('native__read_file', { path: '/a' }, 'same')], { deps: { ai } });
      const result = await executeToolLoop(h.context, h.deps);
      expect(result.rawContent).toBe(expected);
    }
    expect(peer.requests).toHaveLength(2);
    const sent = peer.requests[1].json as { messages: { role: string; content: string }[] };
    expect(sent.messages.at(-1)).toMatchObject({ role: 'tool', content: 'native_tools:native__read_file:{"path":"/a"}' });
  });
});

describe('management tools', () => {
  it.each([
    { name: 'a skill', called: 'quilm__create_skill', args: { name: 'Tone', description: 'd', content: 'c' }, answer: 'Skill "Tone" criada com sucesso! ID: new-id', key: 'skills' as const },
    { name: 'a subagent', called: 'quilm__create_subagent', args: { name: 'Coder' }, answer: 'Subagente "Coder" criado com sucesso! ID: new-id', key: 'subagents' as const },
    { name: 'a cron hook', called: 'quilm__create_hook', args: { name: 'Daily', prompt: 'p', cronExpression: '0 9 * * 1-5' }, answer: 'Hook "Daily" agendado com sucesso para "0 9 * * 1-5"!', key: 'hooks' as const },
    { name: 'a manual hook', called: 'quilm__create_hook', args: { name: 'Now', prompt: 'p', triggerType: 'manual' }, answer: 'Hook manual "Now" criado com sucesso!', key: 'hooks' as const },
  ])('create $name after the save', async ({ called, args, answer, key }) => {
    const h = harness([call(called, args)]);
    const before = h.settings[key].length;
    const result = await executeToolLoop(h.context, h.deps);
    expect(toolAnswers(result.finalMessages)).toEqual([answer]);
    expect(h.settings[key]).toHaveLength(before + 1);
    expect(h.settings.save).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'a skill without a name', called: 'quilm__create_skill', args: { description: 'd' }, error: 'The argument \\"name\\" is required', key: 'skills' as const, fails: false },
    { name: 'a hook with a bad cron', called: 'quilm__create_hook', args: { name: 'H', cronExpression: '0 9 * *' }, error: 'Invalid cron expression \\"0 9 * *\\"', key: 'hooks' as const, fails: false },
    { name: 'a cron hook without an expression', called: 'quilm__create_hook', args: { name: 'H' }, error: 'Invalid cron expression \\"\\"', key: 'hooks' as const, fails: false },
    { name: 'a save that fails', called: 'quilm__create_skill', args: { name: 'S' }, error: 'The settings could not be saved: disk full', key: 'skills' as const, fails: true },
  ])('stores nothing for $name', async ({ called, args, error, key, fails }) => {
    const h = harness([call(called, args)]);
    if (fails) h.settings.save = vi.fn(async () => Promise.reject(new Error('disk full')));
    const before = h.settings[key].length;
    const result = await executeToolLoop(h.context, h.deps);
    expect(toolAnswers(result.finalMessages)).toEqual([`{"error":"${error}"}`]);
    expect(h.settings[key]).toHaveLength(before);
    expect(h.shown.at(-1)?.[0].status).toBe('error');
  });

  it('lists the stored resources', async () => {
    const h = harness([call('quilm__list_available_resources')]);
    h.settings.subagents = [];
    const result = await executeToolLoop(h.context, h.deps);
    expect(toolAnswers(result.finalMessages)).toEqual([
      '### MCP Servers:\n- Wiki Pages (ID: srv-1)\n\n### Skills:\n- Haiku (ID: haiku)\n\n### Subagents:\nNone',
    ]);
  });
});
