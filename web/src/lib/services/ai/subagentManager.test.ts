// @vitest-environment node
// Mentions, display names and delegated runs against the fake AI peer.

import { describe, expect, it, vi } from 'vitest';
import type { McpServer, Skill, Subagent } from '$lib/stores/settingsRecords';
import { AiService } from './ai';
import type { McpToolData } from './messageBuilder';
import { SecurityManager } from './securityManager.svelte';
import {
  getDisplayNameForSubagent,
  resolveSubagentFromMention,
  SubagentRunner,
  type SubagentDeps,
} from './subagentManager';
import { fakeSettings, useFakeAiPeer } from './testSupport';

const peer = useFakeAiPeer();
const PATH = '/v1/chat/completions';

function subagent(fields: Partial<Subagent> = {}): Subagent {
  return {
    id: 'sa-1',
    name: 'Financial Analyst',
    description: 'Reads numbers',
    provider: 'openai',
    model: 'gpt-sub',
    systemPrompt: '',
    mcpServerIds: [],
    skillIds: [],
    enabled: true,
    osIntegrationEnabled: false,
    webSearchEnabled: false,
    ...fields,
  };
}

const SERVERS: McpServer[] = [
  { id: 'srv-a', name: 'Alpha Docs', type: 'sse', url: 'http://a', enabled: true },
  { id: 'srv-b', name: 'Beta', type: 'sse', url: 'http://b', enabled: false },
];
const SKILLS: Skill[] = [
  { id: 'sk-1', name: 'Tone', description: 'Keeps a tone', enabled: true },
  { id: 'sk-2', name: 'Off', description: '', enabled: false },
];

describe('resolveSubagentFromMention', () => {
  const agents = [
    subagent({ id: 'off', name: 'Analyst', enabled: false }),
    subagent({ id: 'sa-1', mcpServerIds: ['srv-b', 'srv-a', 'gone'], skillIds: ['sk-2', 'sk-1', 'Tone'] }),
    subagent({ id: 'second', name: 'financial   analyst' }),
    subagent({ id: 'dotted', name: 'Dr. Who' }),
  ];

  it.each([
    { name: 'handle in any case, query after the blanks', text: '@FINANCIAL_analyst   how much?', id: 'sa-1', query: 'how much?' },
    { name: 'a query over several lines', text: '@financial_analyst line one\nline two', id: 'sa-1', query: 'line one\nline two' },
    { name: 'nothing after the handle', text: '@financial_analyst', id: null },
    { name: 'one blank after the handle', text: '@financial_analyst ', id: null },
    { name: 'a disabled subagent', text: '@analyst hi', id: null },
    { name: 'a name no mention can type', text: '@dr._who hi', id: null },
    { name: 'no mention', text: 'financial_analyst hi', id: null },
  ])('$name', ({ text, id, query }) => {
    const resolution = resolveSubagentFromMention(text, agents, SKILLS, SERVERS);
    expect(resolution?.subagent.id ?? null).toBe(id);
    if (resolution) expect(resolution.query).toBe(query);
  });

  it('gives its servers in the given order, enabled or not, and its enabled skills by id', () => {
    const resolution = resolveSubagentFromMention('@financial_analyst x', agents, SKILLS, SERVERS)!;
    expect(resolution).toMatchObject({ subagentName: 'Financial Analyst', selectedProvider: 'openai', selectedModel: 'gpt-sub' });
    expect(resolution.mcpServers.map((server) => server.id)).toEqual(['srv-a', 'srv-b']);
    expect(resolution.skills.map((skill) => skill.id)).toEqual(['sk-1']);
  });
});

describe('getDisplayNameForSubagent', () => {
  it.each([
    { name: 'no subagent', agent: undefined, label: 'subagent' },
    { name: 'no servers or skills', agent: subagent(), label: 'Financial Analyst' },
    { name: 'servers then skills by id or name', agent: subagent({ mcpServerIds: ['srv-b'], skillIds: ['Tone', 'sk-2'] }), label: 'Beta, Tone, Off' },
  ])('$name', ({ agent, label }) => {
    expect(getDisplayNameForSubagent(agent, SERVERS, SKILLS)).toBe(label);
  });
});

function answer(content: string, calls: [string, string][] = []) {
  const tool_calls = calls.map(([name, args], n) => ({ id: `call_${n}`, type: 'function', function: { name, arguments: args } }));
  return { body: { choices: [{ message: { content, ...(tool_calls.length ? { tool_calls } : {}) } }] } };
}

const NATIVE: McpToolData = {
  server: { id: 'native_tools', name: 'Linux OS Integration' },
  tools: [
    { name: 'native__read_file', description: 'Reads a file whose description is longer than a hundred characters, all of it sent as it is.' },
    { name: 'native__write_file', description: 'Writes a file' },
  ],
};
const ALPHA: McpToolData = { server: { id: 'srv-a', name: 'Alpha Docs' }, tools: [{ name: 'search_files', description: 'a' }] };
const BETA: McpToolData = { server: { id: 'srv-b', name: 'Beta' }, tools: [{ name: 'search_files', description: 'b' }] };
const SEARCH: McpToolData = { server: { id: 'web_search', name: 'Web Search' }, tools: [{ name: 'web_search__searxng', description: 's' }] };

function makeRunner() {
  const settings = fakeSettings('groq', { openai: { apiKey: 'sk', baseUrl: `${peer.url}/v1`, model: 'gpt-default' } });
  const security = new SecurityManager();
  const deps: SubagentDeps = {
    createAiService: () => new AiService({ settings }),
    mcp: { callTool: vi.fn(async (id: string, name: string) => `${id}:${name}`), searchWeb: vi.fn(async () => []) },
    nativeTools: { execute: vi.fn(async (name: string) => `native ${name}`) },
    gate: { confirm: (...args) => security.requestToolConfirmation(...args), audit: { log: vi.fn(async () => {}) } },
  };
  return { runner: new SubagentRunner(deps), deps, security };
}

type Body = { model: string; tools?: { function: { name: string; description: string } }[]; messages: { role: string; content: string }[] };
const requestBody = (n: number) => peer.requestsTo('POST', PATH)[n].json as Body;

describe('delegateToSubagent', () => {
  it('offers web search, native tools, its servers, its skills, in that order, described whole', async () => {
    peer.reply('POST', PATH, answer('ok'));
    const { runner } = makeRunner();
    const agent = subagent({ webSearchEnabled: true, mcpServerIds: ['srv-a'], skillIds: ['Tone'] });
    await runner.delegate(agent, 'task', [NATIVE, ALPHA, BETA, SEARCH], SERVERS, SKILLS, '', 'pt-BR');
    const body = requestBody(0);
    expect(body.model).toBe('gpt-sub');
    expect(body.tools?.map((tool) => tool.function.name)).toEqual([
      'web_search__searxng',
      'native__read_file',
      'native__write_file',
      'alpha_docs__search_files',
      'sk-1',
    ]);
    expect(body.tools?.[1].function.description).toBe(NATIVE.tools[0].description);
    expect(body.messages[0].content).toMatch(/^Você é Financial Analyst\. Reads numbers\n\nIMPORTANTE: /);
    expect(body.messages[1]).toMatchObject({ role: 'user', content: 'task' });
  });

  it('makes three tool passes and returns the fourth answer, dropping its calls', async () => {
    const call = answer('', [['native__read_file', '{"path":"/a"}']]);
    peer.reply('POST', PATH, call, call, call, answer('final', [['native__read_file', '{}']]));
    const { runner, deps } = makeRunner();
    await expect(runner.delegate(subagent(), 'task', [NATIVE], [], [], '')).resolves.toBe('final');
    expect(peer.requestsTo('POST', PATH)).toHaveLength(4);
    expect(deps.nativeTools.execute).toHaveBeenCalledTimes(3);
    expect(deps.nativeTools.execute).toHaveBeenCalledWith('read_file', { path: '/a' });
    expect(deps.gate.audit.log).toHaveBeenCalledWith(expect.objectContaining({ type: 'tool_result', toolName: 'native__read_file', source: 'subagent:Financial Analyst' }));
  });

  it('routes each of two servers sharing a tool name to its own server', async () => {
    peer.reply('POST', PATH, answer('', [['beta__search_files', '{"q":1}'], ['alpha_docs__search_files', '']]), answer('done'));
    const { runner, deps, security } = makeRunner();
    const run = runner.delegate(subagent({ mcpServerIds: ['srv-a', 'srv-b'] }), 'task', [ALPHA, BETA], SERVERS, [], '');
    // A configured server's tool is a write, whatever its name: each one asks.
    for (const server of ['Beta', 'Alpha Docs']) {
      await vi.waitFor(() => expect(security.dialog).toMatchObject({ show: true, serverName: server }));
      security.confirmTool();
    }
    await run;
    expect(vi.mocked(deps.mcp.callTool).mock.calls).toEqual([
      ['srv-b', 'search_files', { q: 1 }],
      ['srv-a', 'search_files', {}],
    ]);
  });

  it.each([
    { name: 'a denied write', call: 'native__write_file', answer: false, reply: 'Error: Cancelled by user' },
    { name: 'an allowed write', call: 'native__write_file', answer: true, reply: 'native write_file' },
    { name: 'a tool not offered', call: 'native__delete_file', answer: null, reply: `{"error":"Tool 'native__delete_file' not found"}` },
  ])('$name', async ({ call, answer: allow, reply }) => {
    peer.reply('POST', PATH, answer('', [[call, '{}']]), answer('done'));
    const { runner, security } = makeRunner();
    const run = runner.delegate(subagent(), 'task', [NATIVE], [], [], '');
    if (allow !== null) {
      await vi.waitFor(() => expect(security.dialog.show).toBe(true));
      if (allow) security.confirmTool();
      else security.cancelTool();
    }
    await run;
    const tool = requestBody(1).messages.find((message) => message.role === 'tool');
    expect(tool?.content).toBe(reply);
  });

  it('asks for two concurrent delegations one after the other, so both can be confirmed', async () => {
    peer.replyAlways('POST', PATH, answer('done'));
    peer.reply('POST', PATH, answer('', [['native__write_file', '{"n":1}']]), answer('', [['native__write_file', '{"n":2}']]));
    const { runner, deps, security } = makeRunner();
    const first = runner.delegate(subagent(), 'one', [NATIVE], [], [], '');
    const second = runner.delegate(subagent({ name: 'Other' }), 'two', [NATIVE], [], [], '');
    for (let n = 0; n < 2; n++) {
      await vi.waitFor(() => expect(security.dialog.show).toBe(true));
      security.confirmTool();
    }
    await Promise.all([first, second]);
    expect(deps.nativeTools.execute).toHaveBeenCalledTimes(2);
  });

  it('rejects with a failed model call', async () => {
    peer.reply('POST', PATH, { status: 500, body: 'down' });
    const { runner } = makeRunner();
    await expect(runner.delegate(subagent(), 'task', [], [], [], '')).rejects.toThrow('openai request failed: 500');
  });

  it("hands an e-mail's draft to the executor and reports its answer", async () => {
    peer.reply(
      'POST',
      PATH,
      answer('', [['send_email', '{"to":"ana@example.com","context":"the report","subject":"Q\\"3"}']]),
      answer(' Dear Ana,\nhere it is. '),
      answer('sent'),
    );
    const { runner, deps, security } = makeRunner();
    vi.mocked(deps.nativeTools.execute).mockRejectedValueOnce('Unknown native tool: run_applescript');
    const run = runner.delegate(subagent({ skillIds: ['compose_and_send_email'] }), 'mail', [], [], [
      { id: 'compose_and_send_email', name: 'Mail', description: '', enabled: true },
    ], '');
    await vi.waitFor(() => expect(security.dialog.show).toBe(true));
    security.confirmTool();
    await run;
    const [name, args] = vi.mocked(deps.nativeTools.execute).mock.calls[0] as [string, { script: string; timeout: number }];
    expect(name).toBe('run_applescript');
    expect(args.timeout).toBe(30);
    expect(args.script).toContain('"Dear Ana," & return & "here it is."');
    expect(args.script).toContain('subject:"Q\\"3"');
    expect(requestBody(1).messages[1].content).toContain('- Tone: formal');
    const tool = requestBody(2).messages.find((message) => message.role === 'tool');
    expect(tool?.content).toBe('Erro ao abrir Mail.app: Unknown native tool: run_applescript');
  });
});
