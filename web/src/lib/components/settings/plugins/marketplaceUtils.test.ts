// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { setLocale } from '$lib/i18n';
import { PluginService } from '$lib/services/plugin.service';
import { MemoryPluginStore, installedPlugin, loadFixture, useFakeRepository } from '$lib/services/plugin/testSupport';
import { generateMarketplace } from '../../../../../../testing/fake-repository/marketplaces.mjs';
import type { Plugin } from '$lib/stores/settingsRecords';
import {
  buildExistingSubPathsSet,
  buildSubAgentPluginMap,
  catalogueItems,
  classifyItem,
  getRepoName,
  importMarketplaceSelection,
  importedMessage,
  installedEntries,
  isRequiredByAgent,
  loadMarketplace,
  readCatalogue,
  repositoryRootPlugin,
  withDependencies,
  normalizeName,
  normalizeUrl,
  parseAgentDependencies,
  toggleMarketplaceItem,
  type MarketplaceItem,
} from './marketplaceUtils';

const PREFIX = 'https://repos.example/';
// Imports run against a real server: the tests allow for a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

function item(name: string, source: string, fields: Partial<MarketplaceItem> = {}): MarketplaceItem {
  return {
    name,
    source,
    type: classifyItem({ source }),
    selected: false,
    disabled: false,
    requiredSkills: [],
    requiredSubAgents: [],
    ...fields,
  };
}

const plugin = (fields: Partial<Plugin>) => installedPlugin({ sourceUrl: 'acme/market', ...fields });

describe('names and addresses', () => {
  it.each([
    { fn: 'normalizeName', input: '  Data-Tools   Kit ', expected: 'data tools kit' },
    { fn: 'getRepoName', input: '', expected: 'Unknown' },
    { fn: 'getRepoName', input: `${PREFIX}acme/market/tree/dev/x`, expected: 'acme/market' },
    { fn: 'getRepoName', input: 'acme/market', expected: 'acme/market' },
    { fn: 'normalizeUrl', input: `${PREFIX}acme/market/`, expected: 'acme/market' },
    { fn: 'normalizeUrl', input: 'acme/market//', expected: 'acme/market/' },
  ])('$fn($input)', ({ fn, input, expected }) => {
    const run = { normalizeName, getRepoName: (a: string) => getRepoName(a, PREFIX), normalizeUrl: (a: string) => normalizeUrl(a, PREFIX) }[fn]!;
    expect(run(input)).toBe(expected);
  });

  it.each([
    { source: './agent-plugins/x', type: 'agent' },
    { source: './agents/y', type: 'agent' },
    { source: './plugins/agents-helper', type: 'agent' },
    { source: './plugins/x', type: 'plugin' },
    { source: undefined, type: 'plugin' },
  ])('classifies $source as $type', ({ source, type }) => {
    expect(classifyItem({ source })).toBe(type);
  });
});

describe('agent dependencies', () => {
  it.each([
    {
      name: 'subagents from the tools line',
      text: '---\ntools: Read, agent__helper__*, mcp__files__*, agent__second\n---\n',
      expected: { requiredSkills: [], requiredSubAgents: ['helper', 'second'] },
    },
    {
      name: 'a tools line whose list starts on the next line',
      text: 'tools:\n agent__later__*\n',
      expected: { requiredSkills: [], requiredSubAgents: ['later'] },
    },
    {
      name: 'skills from the list after the heading',
      text: 'Body\n\n## Skills this agent uses\n\n`data-tools` · `charts`\n',
      expected: { requiredSkills: ['data-tools', 'charts'], requiredSubAgents: [] },
    },
    {
      name: 'a heading without an empty line after it',
      text: '## Skills this agent uses\n`data-tools`',
      expected: { requiredSkills: [], requiredSubAgents: [] },
    },
  ])('reads $name', ({ text, expected }) => {
    expect(parseAgentDependencies(text)).toEqual(expected);
  });
});

describe('ticking', () => {
  const analyst = item('analyst', './agent-plugins/analyst', { requiredSkills: ['data-tools', 'charts'], requiredSubAgents: ['Help-er'] });
  const items = [
    item('data', './plugins/data'),
    item('charts', './plugins/charts'),
    item('database', './plugins/database'),
    item('other', './plugins/other'),
    analyst,
    item('helper', './agent-plugins/helper', { requiredSubAgents: ['other'] }),
  ];

  it('ticks what a ticked agent requires, without following the required agents', () => {
    const ticked = toggleMarketplaceItem(items, analyst);
    expect(ticked.filter((i) => i.selected).map((i) => i.name)).toEqual(['data', 'charts', 'analyst', 'helper']);
    expect(items.every((i) => !i.selected)).toBe(true);
  });

  it('marks required the plugins the wider rule finds, ticked or not', () => {
    const ticked = toggleMarketplaceItem(items, analyst);
    expect(ticked.filter((i) => i.type === 'plugin' && isRequiredByAgent(i, ticked)).map((i) => i.name)).toEqual([
      'data',
      'charts',
      'database',
    ]);
    expect(items.some((i) => isRequiredByAgent(i, items))).toBe(false);
  });

  it('unticks an agent alone, and never changes an installed entry', () => {
    const ticked = toggleMarketplaceItem(items, analyst);
    const unticked = toggleMarketplaceItem(ticked, ticked[4]);
    expect(unticked.filter((i) => i.selected).map((i) => i.name)).toEqual(['data', 'charts', 'helper']);
    const locked = [item('x', './plugins/x', { disabled: true, selected: true })];
    expect(toggleMarketplaceItem(locked, locked[0])).toBe(locked);
  });

  it('leaves an installed requirement ticked and locked', () => {
    const withInstalled = items.map((i) => (i.name === 'data' ? { ...i, selected: true, disabled: true } : i));
    const ticked = toggleMarketplaceItem(withInstalled, withInstalled[4]);
    expect(ticked[0]).toMatchObject({ selected: true, disabled: true });
  });

  it('maps each agent to the plugin entry it belongs with', () => {
    const map = buildSubAgentPluginMap([
      item('data', './plugins/data'),
      item('Data-Agent', './plugins/data/agents'),
      item('loner', './agent-plugins/loner'),
    ]);
    // A plugin's first segment held anywhere in the agent's source counts too.
    expect(map).toEqual({ dataagent: 'data', loner: 'data' });
  });
});

describe('the catalogue', () => {
  it('builds rows in file order, skipping unusable entries and a second of one name in a tab', () => {
    const items = catalogueItems(
      {
        plugins: [
          { name: 'data', source: './plugins/data', version: '1', extra: 'kept' },
          { name: 'root' },
          { name: '../escape', source: './plugins/x' },
          { name: 'a/b', source: './plugins/x' },
          { name: 'climb', source: './plugins/../../x' },
          { name: 'object source', source: { repo: 'elsewhere/x' } },
          { name: 'data', source: './plugins/data-2' },
          { name: 'data', source: './agents/data' },
          'no object',
        ],
      },
      undefined,
    );
    expect(items?.map((i) => [i.name, i.type, i.source, i.extra])).toEqual([
      ['data', 'plugin', './plugins/data', 'kept'],
      ['root', 'plugin', undefined, undefined],
      ['data', 'agent', './agents/data', undefined],
    ]);
  });

  it.each([
    { name: 'no plugins member', catalogue: { name: 'x' }, expected: null },
    { name: 'plugins null', catalogue: { plugins: null }, expected: null },
    { name: 'plugins as empty text', catalogue: { plugins: '' }, expected: null },
    { name: 'an empty list', catalogue: { plugins: [] }, expected: [] },
  ])('answers $name with $expected', ({ catalogue, expected }) => {
    expect(catalogueItems(catalogue, undefined)).toEqual(expected);
  });

  it('ticks and locks the entries the installed plugins came from', () => {
    const skill = { id: 's', name: 'S', description: '', path: 'skills/charts/SKILL.md', content: '', enabled: true };
    const installed = plugin({
      subPath: 'plugins/x',
      subPaths: ['plugins/y'],
      skills: [skill],
      agents: [{ id: 'a', name: 'Data Helper', description: '', path: 'agents/data-helper.md', content: '' }],
    });
    // A plugin's skill folders are folders of the repository under its own.
    expect([...buildExistingSubPathsSet(installed)]).toEqual(['plugins/x', 'plugins/y', 'plugins/x/skills/charts']);
    const root = plugin({ id: 'root', subPath: '', skills: [skill] });
    const fromTree = plugin({ id: 'tree', sourceUrl: 'acme/market/tree/main/plugins/w', subPath: '' });
    const items = catalogueItems(
      {
        plugins: [
          { name: 'x', source: './plugins/x' },
          { name: 'y', source: 'plugins/y' },
          { name: 'charts', source: './skills/charts' },
          { name: 'z', source: './plugins/z' },
          { name: 'w', source: './plugins/w' },
          { name: 'data-helper', source: './agents/data-helper' },
        ],
      },
      installedEntries([installed, root, fromTree]),
    );
    expect(items?.map((i) => [i.name, i.selected, i.disabled])).toEqual([
      ['x', true, true],
      ['y', true, true],
      ['charts', true, true],
      ['z', false, false],
      ['w', true, true],
      ['data-helper', true, true],
    ]);
  });

  it('fills an agent\'s needs as its file arrives, ticking them when the agent is ticked already', () => {
    const items = [item('data', './plugins/data'), item('analyst', './agents/analyst'), item('helper', './agents/helper')];
    const needs = { requiredSkills: ['data-tools'], requiredSubAgents: ['helper'] };
    const unticked = withDependencies(items, items[1], needs);
    expect(unticked.map((i) => [i.name, i.selected, i.requiredSkills])).toEqual([
      ['data', false, []],
      ['analyst', false, ['data-tools']],
      ['helper', false, []],
    ]);
    const ticked = withDependencies(toggleMarketplaceItem(items, items[1]), items[1], needs);
    expect(ticked.map((i) => i.selected)).toEqual([true, true, true]);
    expect(items.map((i) => i.selected)).toEqual([false, false, false]);
  });
});

describe('the success toast', () => {
  it.each([
    { locale: 'en', counts: { plugins: 1, agents: 0 }, text: '1 plugin imported successfully!' },
    { locale: 'en', counts: { plugins: 0, agents: 3 }, text: '3 agents imported successfully!' },
    { locale: 'en', counts: { plugins: 2, agents: 1 }, text: '2 plugins, 1 agent imported successfully!' },
    { locale: 'pt', counts: { plugins: 1, agents: 0 }, text: '1 plugin importado com sucesso!' },
    { locale: 'pt', counts: { plugins: 0, agents: 1 }, text: '1 agente importado com sucesso!' },
    { locale: 'pt', counts: { plugins: 2, agents: 1 }, text: '2 plugins, 1 agente importados com sucesso!' },
    { locale: 'pt', counts: { plugins: 0, agents: 0 }, text: null },
  ])('says $text in $locale', ({ locale, counts, text }) => {
    setLocale(locale);
    onTestFinished(() => void setLocale('en'));
    expect(importedMessage(counts)).toBe(text);
  });
});

describe('against the repository site', () => {
  const site = useFakeRepository();
  let store: MemoryPluginStore;
  let service: PluginService;

  beforeEach(() => {
    site.addRepository('acme', 'market', loadFixture('market'));
    store = new MemoryPluginStore({ repositoryEndpoints: site.endpoints });
    service = new PluginService({ store, fetch: { limits: { headMs: 2000, idleMs: 2000, totalMs: 5000 } } });
  });

  const load = (address: string, plugins: Plugin[] = [], target?: Plugin) =>
    loadMarketplace({ address, target, dependencyAddress: address, plugins, endpoints: site.endpoints, fetch: service.fetchOptions });

  it('loads the catalogue and each agent file', async () => {
    const loaded = await load(`${site.endpoints.sitePrefix}acme/market/`);
    expect(loaded?.existingPluginId).toBeNull();
    expect(loaded?.items.map((i) => [i.name, i.type, i.requiredSkills, i.requiredSubAgents])).toEqual([
      ['data-tools', 'plugin', [], []],
      ['charts', 'plugin', [], []],
      ['database', 'plugin', [], []],
      ['analyst', 'agent', ['data-tools', 'charts'], ['helper']],
      ['helper', 'agent', [], []],
    ]);
    expect(site.requested()[0]).toBe('/raw/acme/market/main/.claude-plugin/marketplace.json');
    expect(site.requested().slice(1).sort()).toEqual([
      '/raw/acme/market/main/agent-plugins/analyst/agents/analyst.md',
      '/raw/acme/market/main/agent-plugins/helper/agents/helper.md',
    ]);
  });

  it('reads the agent files six at a time, never more', async () => {
    const catalogue = { plugins: Array.from({ length: 20 }, (_, i) => ({ name: `a${i}`, source: `./agents/a${i}` })) };
    const files: Record<string, string> = { '.claude-plugin/marketplace.json': JSON.stringify(catalogue) };
    for (let i = 0; i < 20; i++) files[`agents/a${i}/agents/a${i}.md`] = `tools: agent__a${(i + 1) % 20}__*`;
    site.addRepository('acme', 'crowd', files);
    // Each file waits, so that every read the picker allows is open at once.
    for (let i = 0; i < 20; i++) site.fault(`/raw/acme/crowd/main/agents/a${i}/agents/a${i}.md`, { delayMs: 400 });
    const loaded = await load('acme/crowd');
    expect(loaded?.items.map((i) => i.requiredSubAgents)).toEqual(Array.from({ length: 20 }, (_, i) => [`a${(i + 1) % 20}`]));
    expect(site.requested()).toHaveLength(21);
    expect(site.busiest).toBe(6);
  });

  it.each([
    { name: 'a failed catalogue', fault: { status: 404 } },
    { name: 'a catalogue that is no JSON', fault: { badJson: true } },
    { name: 'a catalogue above 500,000 bytes', fault: { chunkedChars: 500_001 } },
    { name: 'a catalogue without plugins', fault: { body: '{"name":"x"}' } },
  ])('answers null for $name', async ({ fault }) => {
    site.fault('/raw/acme/market/main/.claude-plugin/marketplace.json', fault);
    await expect(load('acme/market')).resolves.toBeNull();
  });

  it.each([
    { name: 'one part', address: 'acme' },
    { name: 'a tree address', address: 'acme/market/tree/main' },
    { name: 'a ".." repository', address: 'acme/..' },
  ])('asks for nothing with $name', async ({ address }) => {
    await expect(load(address)).resolves.toBeNull();
    expect(site.requested()).toEqual([]);
  });

  it('gives an agent whose file is missing no dependencies', async () => {
    site.fault('/raw/acme/market/main/agent-plugins/analyst/agents/analyst.md', { status: 500 });
    const loaded = await load('acme/market');
    expect(loaded?.items[3]).toMatchObject({ name: 'analyst', requiredSkills: [], requiredSubAgents: [] });
  });

  it('locks the entries that plugins of the repository came from, and merges only into the target', async () => {
    const data = plugin({ id: 'data', sourceUrl: `${site.endpoints.sitePrefix}acme/market/`, subPath: 'plugins/data' });
    const charts = plugin({ id: 'charts', sourceUrl: 'acme/market', subPath: 'plugins/charts' });
    const plugins = [plugin({ id: 'other', sourceUrl: 'acme/else', subPath: 'plugins/database' }), data, charts];
    const edited = await readCatalogue({ address: 'acme/market', target: charts, dependencyAddress: 'acme/market', plugins, endpoints: site.endpoints });
    expect(edited?.existingPluginId).toBe('charts');
    expect(edited?.items.filter((i) => i.disabled).map((i) => i.name)).toEqual(['data-tools', 'charts']);
    // Only the catalogue: the agents' files are read apart.
    expect(site.requested()).toEqual(['/raw/acme/market/main/.claude-plugin/marketplace.json']);

    const typed = await readCatalogue({ address: 'acme/market', target: undefined, dependencyAddress: 'acme/market', plugins, endpoints: site.endpoints });
    expect(typed?.existingPluginId).toBeNull();
    expect(repositoryRootPlugin(plugins, 'acme/market', site.endpoints.sitePrefix)).toBeUndefined();
    const root = plugin({ id: 'root', sourceUrl: `${site.endpoints.sitePrefix}acme/market`, subPath: '' });
    expect(repositoryRootPlugin([...plugins, root], 'acme/market', site.endpoints.sitePrefix)?.id).toBe('root');
  });

  it('imports the ticked entries, plugins first, skipping installed ones', async () => {
    const loaded = (await load('acme/market'))!;
    let items = toggleMarketplaceItem(loaded.items, loaded.items[3]);
    items = items.map((i) => (i.name === 'charts' ? { ...i, disabled: true } : i));
    const progress: string[] = [];
    const counts = await importMarketplaceSelection({
      items,
      address: 'acme/market',
      existing: undefined,
      service,
      onProgress: ({ item, index, count, file }) => file === null && progress.push(`${item.name} ${index}/${count}`),
    });
    expect(counts).toEqual({ plugins: 1, agents: 2 });
    expect(progress).toEqual(['data-tools 1/3', 'analyst 2/3', 'helper 3/3']);
    expect(store.plugins.map((p) => [p.manifest.name, p.subPath])).toEqual([
      ['Data Tools', 'plugins/data'],
      ['Analyst', 'agent-plugins/analyst'],
      ['Helper', 'agent-plugins/helper'],
    ]);
    expect(store.mcpServers).toMatchObject([{ name: 'sqlite', type: 'stdio', url: 'uvx mcp-server-sqlite --db-path data.db', enabled: false }]);
    expect(store.hooks).toMatchObject([{ name: 'nightly-clean', enabled: false, pluginName: 'Data Tools' }]);
  });

  it('installs every entry of a marketplace shaped like the public ones', async () => {
    // Manifests with long descriptions, skills with front matter, commands,
    // agents, and hooks files in the object-of-events form.
    site.addRepository('acme', 'toolkit', generateMarketplace({ plugins: 6, agents: 8, longDescriptionEvery: 3 }));
    const loaded = (await load('acme/toolkit'))!;
    const items = loaded.items.map((i) => ({ ...i, selected: true }));
    const counts = await importMarketplaceSelection({ items, address: 'acme/toolkit', existing: undefined, service });
    expect(counts).toEqual({ plugins: 6, agents: 8 });
    expect(store.plugins).toHaveLength(14);
    expect(store.plugins.filter((p) => p.manifest.description.endsWith('…'))).toHaveLength(4);
    expect(store.plugins[0].skills.map((s) => s.description)).toEqual([
      'Checks business analytics checks work before it ships and says what to fix first.',
      'Checks business analytics report work before it ships: it lists what to fix first, and why.',
      'Checks business analytics review work before it ships. Lists what to fix first.',
    ]);
  });

  it('merges the new items of each entry into the installed plugin', async () => {
    const existing = plugin({
      id: 'kit',
      sourceUrl: 'acme/market',
      skills: [{ id: 'charts', name: 'CHARTS', description: '', path: 'skills/charts/SKILL.md', content: '', enabled: true }],
    });
    store.plugins = [existing];
    const loaded = (await load('acme/market', store.plugins))!;
    const items = loaded.items.map((i) => (['data-tools', 'charts', 'helper'].includes(i.name) ? { ...i, selected: true } : i));

    const counts = await importMarketplaceSelection({ items, address: 'acme/market', existing, service });
    expect(counts).toEqual({ plugins: 1, agents: 1 });
    const kit = store.plugins.find((p) => p.id === 'kit')!;
    expect(kit.skills.map((s) => s.name)).toEqual(['CHARTS', 'DATA TOOLS']);
    expect(kit.agents.map((a) => a.name)).toEqual(['helper']);
    expect(kit.mcpServers.map((s) => s.name)).toEqual(['sqlite']);
    expect(kit.subPaths).toEqual(['plugins/data', 'agent-plugins/helper']);
  });

  it('stops at a failed import, keeping what came before', async () => {
    site.fault('/raw/acme/market/main/plugins/charts/plugin.json', { status: 500 });
    const loaded = (await load('acme/market'))!;
    const items = loaded.items.map((i) => ({ ...i, selected: true }));
    await expect(importMarketplaceSelection({ items, address: 'acme/market', existing: undefined, service })).rejects.toThrow(
      'Could not find a valid plugin.json',
    );
    expect(store.plugins.map((p) => p.manifest.name)).toEqual(['Data Tools']);
  });
});
