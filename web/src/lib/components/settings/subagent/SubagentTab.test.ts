import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { aiService } from '$lib/services/ai/ai';
import { settingsStore } from '$lib/stores/settings.svelte';
import type { McpServer, Skill, Subagent } from '$lib/stores/settingsRecords';
import { sealed, useFakeHost } from '$lib/stores/testing/fakeHost';
import { resetSettings } from '$lib/stores/testing/settingsReset';
import { choiceLists } from './subagentForm';
import SubagentTab from './SubagentTab.svelte';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);

const host = useFakeHost();
const until = <T>(check: () => T) => vi.waitFor(check, { timeout: 10_000 });

const agent = (id: string, fields: Partial<Subagent> = {}): Subagent => ({
  id,
  name: `Agent ${id}`,
  description: '',
  provider: 'openai',
  model: 'gpt-x',
  systemPrompt: '',
  mcpServerIds: [],
  skillIds: [],
  enabled: true,
  osIntegrationEnabled: false,
  webSearchEnabled: false,
  origin: 'user',
  ...fields,
});
const skill = (id: string, fields: Partial<Skill> = {}): Skill => ({ id, name: `Skill ${id}`, description: '', enabled: true, ...fields });
const server = (id: string, fields: Partial<McpServer> = {}): McpServer => ({ id, name: `Server ${id}`, type: 'sse', url: 'http://x', enabled: true, ...fields });

async function showTab(data: { subagents?: Subagent[]; skills?: Skill[]; servers?: McpServer[]; openaiKey?: string } = {}) {
  host().seed({
    subagents: sealed(JSON.stringify(data.subagents ?? [])),
    skills: sealed(JSON.stringify(data.skills ?? [])),
    mcp_servers: sealed(JSON.stringify(data.servers ?? [])),
    ai_configs: sealed(JSON.stringify({ openai: { apiKey: data.openaiKey ?? '', baseUrl: '', model: '' } })),
  });
  resetSettings(settingsStore);
  await settingsStore.load();
  render(SubagentTab);
}

const saves = () => host().emitted.filter((e) => e.event === 'settings-updated').length;
const stored = () => JSON.parse(Buffer.from((host().contents.subagents as string).slice(3), 'base64').toString()) as Subagent[];

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('choice lists', () => {
  const skills = [
    skill('mine'),
    skill('reserved', { subagentId: 'p' }),
    skill('kit', { pluginName: 'Kit' }),
    skill('kit-own', { pluginName: 'Kit', subagentId: 'p' }),
    skill('other', { pluginName: 'Other' }),
  ];
  const servers = [server('user'), server('kit', { pluginName: 'Kit' }), server('other', { pluginName: 'Other' })];

  it.each([
    { name: 'a new subagent', subagent: null, servers: ['user'], skills: ['mine'] },
    { name: 'a user subagent', subagent: agent('u'), servers: ['user'], skills: ['mine'] },
    { name: "a plugin's subagent", subagent: agent('p', { pluginName: 'Kit' }), servers: ['kit'], skills: ['kit', 'kit-own', 'mine'] },
  ])('for $name', ({ subagent, servers: serverIds, skills: skillIds }) => {
    const lists = choiceLists(subagent, servers, skills);
    expect(lists.mcpServers.map((entry) => entry.id)).toEqual(serverIds);
    expect(lists.skills.map((entry) => entry.id)).toEqual(skillIds);
  });

  it("locks a plugin's skill reserved to the subagent", async () => {
    await showTab({
      subagents: [agent('p', { pluginName: 'Kit', origin: 'plugin', skillIds: ['kit-own', 'kit'] })],
      skills,
      servers,
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Edit: Agent p' }));
    const group = screen.getByRole('group', { name: 'Skills' });
    expect(within(group).getByText('Plugin skills are automatically included and cannot be removed')).toBeTruthy();
    expect((within(group).getByRole('checkbox', { name: /Skill kit-own/ }) as HTMLInputElement).disabled).toBe(true);
    expect(within(group).queryByRole('button', { name: 'Remove: Skill kit-own' })).toBeNull();
    expect(within(group).getByRole('button', { name: 'Remove: Skill kit' })).toBeTruthy();
  });
});

describe('the rows', () => {
  it('show origin, counts with web search as one MCP, model and description', async () => {
    await showTab({
      subagents: [
        agent('a', { skillIds: ['s'], mcpServerIds: ['m'], webSearchEnabled: true, description: 'Does a' }),
        agent('b', { origin: 'plugin', pluginName: 'Kit', skillIds: ['s', 't'], model: '', enabled: false }),
      ],
    });
    const [a, b] = screen.getAllByTestId('subagent-row');
    expect(within(a).getByText('User')).toBeTruthy();
    expect(within(a).getByText('1 Skill')).toBeTruthy();
    expect(within(a).getByText('2 MCP')).toBeTruthy();
    expect(within(a).getByText('Does a')).toBeTruthy();
    expect(within(b).getByText('Kit')).toBeTruthy();
    expect(within(b).getByText('2 Skills')).toBeTruthy();
    expect(within(b).getByText('...')).toBeTruthy();
    expect(within(b).getByRole('switch').getAttribute('title')).toBe('Enable');
  });

  it('switches and deletes at once, and tells a failed save', async () => {
    await showTab({ subagents: [agent('a'), agent('b')] });
    await fireEvent.click(within(screen.getAllByTestId('subagent-row')[0]).getByRole('switch'));
    await until(() => expect(saves()).toBe(1));
    expect(stored()[0].enabled).toBe(false);
    host().fail('plugin:store|save', 'disk full');
    await fireEvent.click(screen.getByRole('button', { name: 'Remove: Agent b' }));
    await until(() => expect(settingsStore.toast.message).toContain('disk full'));
    expect(settingsStore.subagents.map((entry) => entry.id)).toEqual(['a']);
  });
});

describe('the editor', () => {
  it('checks the name before the model, and a provider without a key offers no model', async () => {
    await showTab();
    await fireEvent.click(screen.getByRole('button', { name: /New Subagent/ }));
    expect(screen.getByText('Configure API Key in Settings > AI to load models')).toBeTruthy();
    const save = within(screen.getByRole('dialog')).getByRole('button', { name: 'New Subagent' });
    await fireEvent.click(save);
    expect(screen.getByRole('alert').textContent).toBe('Name is required');
    await fireEvent.input(screen.getByLabelText('Subagent Name'), { target: { value: 'Writer' } });
    await fireEvent.click(save);
    expect(screen.getByRole('alert').textContent).toBe('Select a model');
    expect(saves()).toBe(0);
  });

  it('makes a new subagent disabled, with the model chosen from the provider list', async () => {
    const fetchModels = vi.spyOn(aiService, 'fetchModels').mockResolvedValue(['gpt-a', 'gpt-b']);
    await showTab({ openaiKey: 'sk' });
    await fireEvent.click(screen.getByRole('button', { name: /New Subagent/ }));
    await fireEvent.change(screen.getByLabelText('Provider'), { target: { value: 'openai' } });
    await until(() => expect(screen.getByLabelText('Model')).toBeTruthy());
    expect(fetchModels).toHaveBeenLastCalledWith('openai');
    await fireEvent.input(screen.getByLabelText('Subagent Name'), { target: { value: 'Writer' } });
    await fireEvent.change(screen.getByLabelText('Model'), { target: { value: 'gpt-b' } });
    await fireEvent.click(screen.getByRole('switch', { name: 'Web Search' }));
    await fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'New Subagent' }));
    await until(() => expect(saves()).toBe(1));
    expect(stored()).toEqual([
      {
        id: expect.stringMatching(/^[0-9a-f-]{36}$/),
        name: 'Writer',
        description: '',
        provider: 'openai',
        model: 'gpt-b',
        mcpServerIds: [],
        skillIds: [],
        systemPrompt: '',
        enabled: false,
        osIntegrationEnabled: false,
        webSearchEnabled: true,
      },
    ]);
  });

  it('merges into the stored subagent, keeping its id, origin and plugin, its stored model and lost picks', async () => {
    await showTab({ subagents: [agent('p', { origin: 'plugin', pluginName: 'Kit', skillIds: ['gone'], model: 'kept-model' })] });
    await fireEvent.click(screen.getByRole('button', { name: 'Edit: Agent p' }));
    await fireEvent.input(screen.getByLabelText('Description'), { target: { value: 'New words' } });
    await fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Save' }));
    await until(() => expect(saves()).toBe(1));
    expect(stored()[0]).toMatchObject({
      id: 'p',
      origin: 'plugin',
      pluginName: 'Kit',
      description: 'New words',
      model: 'kept-model',
      skillIds: ['gone'],
    });
  });
});
