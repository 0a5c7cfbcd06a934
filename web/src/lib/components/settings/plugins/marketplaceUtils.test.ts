// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PluginService } from '$lib/services/plugin.service';
import { MemoryPluginStore, installedPlugin, loadFixture, useFakeRepository } from '$lib/services/plugin/testSupport';
import type { Plugin } from '$lib/stores/settingsRecords';
import {
  buildExistingSubPathsSet,
  buildSubAgentPluginMap,
  catalogueItems,
  classifyItem,
  getRepoName,
  importMarketplaceSelection,
  importedParts,
  isRequiredByAgent,
  loadMarketplace,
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

  it('ticks and locks what the installed plugin holds', () => {
    const installed = plugin({
      subPath: 'plugins/x',
      subPaths: ['plugins/y'],
      skills: [{ id: 's', name: 'S', description: '', path: 'skills/charts/SKILL.md', content: '', enabled: true }],
      agents: [{ id: 'a', name: 'Data Helper', description: '', path: 'agents/data-helper.md', content: '' }],
    });
    expect([...buildExistingSubPathsSet(installed)]).toEqual(['plugins/x', 'plugins/y', 'skills/charts']);
    const items = catalogueItems(
      {
        plugins: [
          { name: 'x', source: './plugins/x' },
          { name: 'y', source: 'plugins/y' },
          { name: 'charts', source: './skills/charts' },
          { name: 'z', source: './plugins/z' },
          { name: 'data-helper', source: './agents/data-helper' },
        ],
      },
      installed,
    );
    expect(items?.map((i) => [i.name, i.selected, i.disabled])).toEqual([
      ['x', true, true],
      ['y', true, true],
      ['charts', true, true],
      ['z', false, false],
      ['data-helper', true, true],
    ]);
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

  const load = (address: string, plugins: Plugin[] = []) =>
    loadMarketplace({ address, installedAddress: address, dependencyAddress: address, plugins, endpoints: site.endpoints, fetch: service.fetchOptions });

  it('loads the catalogue and each agent file, one after the other', async () => {
    const loaded = await load(`${site.endpoints.sitePrefix}acme/market/`);
    expect(loaded?.existingPluginId).toBeNull();
    expect(loaded?.items.map((i) => [i.name, i.type, i.requiredSkills, i.requiredSubAgents])).toEqual([
      ['data-tools', 'plugin', [], []],
      ['charts', 'plugin', [], []],
      ['database', 'plugin', [], []],
      ['analyst', 'agent', ['data-tools', 'charts'], ['helper']],
      ['helper', 'agent', [], []],
    ]);
    expect(site.requested()).toEqual([
      '/raw/acme/market/main/.claude-plugin/marketplace.json',
      '/raw/acme/market/main/agent-plugins/analyst/agents/analyst.md',
      '/raw/acme/market/main/agent-plugins/helper/agents/helper.md',
    ]);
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

  it('finds the installed plugin of the repository by its address', async () => {
    const installed = plugin({ id: 'market-kit', sourceUrl: `${site.endpoints.sitePrefix}acme/market/`, subPath: 'plugins/data' });
    const loaded = await load('acme/market', [plugin({ id: 'other', sourceUrl: 'acme/else' }), installed]);
    expect(loaded?.existingPluginId).toBe('market-kit');
    expect(loaded?.items.filter((i) => i.disabled).map((i) => i.name)).toEqual(['data-tools']);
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
    expect(importedParts(counts)).toEqual(['1 plugins', '2 agents']);
    expect(progress).toEqual(['data-tools 1/3', 'analyst 2/3', 'helper 3/3']);
    expect(store.plugins.map((p) => [p.manifest.name, p.subPath])).toEqual([
      ['Data Tools', 'plugins/data'],
      ['Analyst', 'agent-plugins/analyst'],
      ['Helper', 'agent-plugins/helper'],
    ]);
    expect(store.mcpServers).toMatchObject([{ name: 'sqlite', type: 'stdio', url: 'uvx mcp-server-sqlite --db-path data.db', enabled: false }]);
    expect(store.hooks).toMatchObject([{ name: 'nightly-clean', enabled: false, pluginName: 'Data Tools' }]);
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
