import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installedPlugin, loadFixture, useFakeRepository } from '$lib/services/plugin/testSupport';
import { settingsStore } from '$lib/stores/settings.svelte';
import type { Plugin, Skill } from '$lib/stores/settingsRecords';
import { toastStore } from '$lib/stores/toast.store.svelte';
import { sealed, useFakeHost } from '$lib/stores/testing/fakeHost';
import { resetSettings } from '$lib/stores/testing/settingsReset';
import PluginsTab from './PluginsTab.svelte';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);

const host = useFakeHost();

// Imports run against a real server: the waits and the tests allow for a loaded machine.
vi.setConfig({ testTimeout: 30_000 });
const until = <T>(check: () => T) => vi.waitFor(check, { timeout: 10_000 });
const site = useFakeRepository();

async function showTab({ plugins = [] as Plugin[], skills = [] as Skill[] } = {}) {
  site.addRepository('acme', 'market', loadFixture('market'));
  site.addRepository('acme', 'writer', loadFixture('writer'));
  host().seed({
    repository_endpoints: JSON.stringify(site.endpoints),
    plugins: JSON.stringify(plugins),
    skills: sealed(JSON.stringify(skills)),
  });
  resetSettings(settingsStore);
  await settingsStore.load();
  site.reset();
  render(PluginsTab);
}

const importDialog = () => screen.queryByRole('dialog', { name: /Import from GitHub|Edit/ });
const picker = () => screen.queryByRole('dialog', { name: /Marketplace|Add more items/ });
const toast = () => toastStore.toast;
// A test that saves waits for the save's end, so that none writes into the next test's file.
const saved = (count = 1) =>
  until(() => expect(host().emitted.filter((e) => e.event === 'settings-updated')).toHaveLength(count));

async function typeAddress(address: string) {
  await fireEvent.click(screen.getByRole('button', { name: 'Import Plugin' }));
  await fireEvent.input(screen.getByRole('textbox', { name: 'Import from GitHub' }), { target: { value: address } });
  await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
}

beforeEach(() => {
  toastStore.toast = { message: '', type: 'info', visible: false };
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('importing from the dialog', () => {
  it('opens the picker for a repository with a catalogue, in place of the dialog', async () => {
    await showTab();
    await typeAddress('acme/market');
    await until(() => expect(picker()).not.toBeNull());
    expect(importDialog()).toBeNull();
    expect(site.requested()[0]).toBe('/raw/acme/market/main/.claude-plugin/marketplace.json');
    const tabs = within(picker()!).getAllByRole('tab');
    expect(tabs.map((tab) => tab.textContent?.trim())).toEqual(['Plugins (3)', 'Agents (2)']);
    expect(settingsStore.plugins).toEqual([]);
  });

  it.each([
    { name: 'a tree address, without asking for a catalogue', address: 'acme/writer/tree/main', catalogue: false },
    { name: 'a repository without a catalogue', address: 'acme/writer', catalogue: true },
  ])('imports $name directly, then closes and empties the dialog', async ({ address, catalogue }) => {
    await showTab();
    await typeAddress(address);
    await until(() => expect(toast().message).toBe('Plugin imported successfully!'));
    expect(site.requested().some((url) => url.endsWith('/marketplace.json'))).toBe(catalogue);
    expect(importDialog()).toBeNull();
    expect(settingsStore.plugins.map((p) => p.manifest.name)).toEqual(['Writer Kit']);
    expect(JSON.parse(host().file.plugins as string)).toHaveLength(1);

    await fireEvent.click(screen.getByRole('button', { name: 'Import Plugin' }));
    expect((screen.getByRole('textbox', { name: 'Import from GitHub' }) as HTMLInputElement).value).toBe('');
  });

  it.each([
    { name: 'a repository without a manifest', address: 'acme/nothing', message: /^Error importing plugin: Could not find a valid plugin\.json\. Tried: / },
    { name: 'a one-part address', address: 'acme', message: /^Error importing plugin: Invalid repository address: acme$/ },
  ])('keeps the dialog open with the address after $name', async ({ address, message }) => {
    await showTab();
    await typeAddress(address);
    await until(() => expect(toast().type).toBe('error'));
    expect(toast().message).toMatch(message);
    expect((within(importDialog()!).getByRole('textbox', { name: 'Import from GitHub' }) as HTMLInputElement).value).toBe(address);
    expect(within(importDialog()!).getByRole('button', { name: 'Save' })).toHaveProperty('disabled', false);
    if (address === 'acme') expect(site.requested()).toEqual([]);
  });

  it('shows what the import is doing, and locks the save meanwhile', async () => {
    await showTab();
    site.fault('/raw/acme/writer/main/skills/style-guide/SKILL.md', { delayMs: 2000 });
    await typeAddress('acme/writer/tree/main');
    const status = await until(() => within(importDialog()!).getByRole('status'));
    await until(() => expect(status.textContent).toBe('Reading files: 5 of 6'));
    expect(within(importDialog()!).getByRole('button', { name: 'Importing...' })).toHaveProperty('disabled', true);
    await until(() => expect(toast().message).toBe('Plugin imported successfully!'));
  });

  it('tells which ticked entry is importing, then reports what was imported', async () => {
    await showTab();
    await typeAddress('acme/market');
    await until(() => expect(picker()).not.toBeNull());
    await fireEvent.click(within(picker()!).getByRole('tab', { name: 'Agents (2)' }));
    // Ticked before or after its file arrives, the agent brings what it needs.
    await fireEvent.click(within(picker()!).getByLabelText('analyst'));
    await until(() => expect(within(picker()!).getByText('2 plugins · 2 agents selected')).toBeTruthy());
    await until(() => expect(within(picker()!).getByRole('button', { name: 'Install Selected' })).toHaveProperty('disabled', false));
    expect(within(picker()!).getByText('Subagents: 1 (helper [data-tools])')).toBeTruthy();

    site.fault('/raw/acme/market/main/agent-plugins/analyst/.claude-plugin/plugin.json', { delayMs: 2000 });
    await fireEvent.click(within(picker()!).getByRole('button', { name: 'Install Selected' }));
    await until(() => expect(within(picker()!).getByRole('status').textContent).toMatch(/^Importing analyst \(3 of 4\)/));
    await until(() => expect(toast().message).toBe('2 plugins, 2 agents imported successfully!'));
    expect(picker()).toBeNull();
    expect(settingsStore.plugins.map((p) => p.manifest.name)).toEqual(['Data Tools', 'Charts', 'Analyst', 'Helper']);
  });

  it('locks the entries installed plugins came from, and installs the new ones as plugins of their own', async () => {
    await showTab({ plugins: [installedPlugin({ sourceUrl: 'acme/market', subPath: 'plugins/data' })] });
    await typeAddress('acme/market');
    await until(() => expect(picker()).not.toBeNull());
    const data = within(picker()!).getByLabelText('data-tools') as HTMLInputElement;
    expect([data.checked, data.disabled]).toEqual([true, true]);
    expect(within(picker()!).getByRole('heading', { name: 'Marketplace' })).toBeTruthy();

    await fireEvent.click(within(picker()!).getByLabelText('charts'));
    await until(() => expect(within(picker()!).getByRole('button', { name: 'Install Selected' })).toHaveProperty('disabled', false));
    await fireEvent.click(within(picker()!).getByRole('button', { name: 'Install Selected' }));
    await until(() => expect(toast().message).toBe('1 plugin imported successfully!'));
    expect(site.requested().some((url) => url.includes('/plugins/data/'))).toBe(false);
    expect(settingsStore.plugins.map((p) => [p.id, p.subPath, p.subPaths])).toEqual([
      ['kit', 'plugins/data', undefined],
      ['charts', 'plugins/charts', undefined],
    ]);
  });

  it('shows the catalogue at once, reading the agent files while it shows, six at a time', async () => {
    await showTab();
    for (const name of ['analyst', 'helper']) site.fault(`/raw/acme/market/main/agent-plugins/${name}/agents/${name}.md`, { delayMs: 1500 });
    await typeAddress('acme/market');
    await until(() => expect(picker()).not.toBeNull());
    expect(within(picker()!).getByRole('status').textContent?.trim()).toBe('Reading the agents: 0 of 2');
    expect(within(picker()!).getByRole('button', { name: 'Install Selected' })).toHaveProperty('disabled', true);
    await until(() => expect(within(picker()!).queryByRole('status')).toBeNull());
    expect(site.busiest).toBe(2);
    await fireEvent.click(within(picker()!).getByRole('tab', { name: 'Agents (2)' }));
    expect(within(picker()!).getByText('Subagents: 1 (helper [data-tools])')).toBeTruthy();
  });
});

describe('editing a plugin', () => {
  const fromMarket = (id: string, name: string, subPath: string) =>
    installedPlugin({ id, manifest: { id, name, version: '1', description: name }, sourceUrl: 'acme/market', subPath });

  it('adds to the plugin it was asked for, when two came from one repository', async () => {
    await showTab({ plugins: [fromMarket('data-tools', 'Data Tools', 'plugins/data'), fromMarket('charts', 'Charts', 'plugins/charts')] });
    await fireEvent.click(screen.getByRole('button', { name: 'Edit: Charts' }));
    await until(() => expect(picker()).not.toBeNull());
    expect(within(picker()!).getByRole('heading', { name: 'Add more items' })).toBeTruthy();
    const locked = within(picker()!)
      .getAllByRole('checkbox')
      .filter((box) => (box as HTMLInputElement).disabled)
      .map((box) => box.id);
    expect(locked).toEqual(['market-plugin-data-tools', 'market-plugin-charts']);

    await fireEvent.click(within(picker()!).getByLabelText('database'));
    await until(() => expect(within(picker()!).getByRole('button', { name: 'Add to Plugin' })).toHaveProperty('disabled', false));
    await fireEvent.click(within(picker()!).getByRole('button', { name: 'Add to Plugin' }));
    await until(() => expect(toast().message).toBe('1 plugin imported successfully!'));
    const byId = (id: string) => settingsStore.plugins.find((p) => p.id === id)!;
    expect(byId('charts').subPaths).toEqual(['plugins/database']);
    expect(byId('charts').skills.map((skill) => skill.name)).toEqual(['SQL']);
    expect(byId('data-tools')).toEqual(fromMarket('data-tools', 'Data Tools', 'plugins/data'));
    await saved(2);
  });
});

describe('installed plugins', () => {
  const skill = (id: string, fields: Partial<Plugin['skills'][number]> = {}) => ({
    id,
    name: id.toUpperCase(),
    description: `About ${id}`,
    path: `skills/${id}/SKILL.md`,
    content: '',
    enabled: true,
    ...fields,
  });
  const storeSkill = (id: string, fields: Partial<Skill> = {}): Skill => ({
    id,
    name: id.toUpperCase(),
    description: '',
    enabled: true,
    origin: 'plugin',
    pluginName: 'Kit',
    ...fields,
  });

  it('groups plugins by the address they came from, and folds a group', async () => {
    await showTab({
      plugins: [
        installedPlugin({ id: 'a', sourceUrl: 'acme/kit' }),
        installedPlugin({ id: 'b', sourceUrl: '' }),
        installedPlugin({ id: 'c', sourceUrl: 'PREFIX/acme/kit' }),
        installedPlugin({ id: 'd', sourceUrl: 'acme/kit' }),
      ].map((p) => ({ ...p, sourceUrl: p.sourceUrl.replace('PREFIX/', site.endpoints.sitePrefix) })),
    });
    const heads = screen.getAllByRole('button', { expanded: true });
    expect(heads.map((head) => head.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      'acme/kit 2 plugins Collapse',
      'unknown 1 plugin Collapse',
      'acme/kit 1 plugin Collapse',
    ]);
    await fireEvent.click(heads[0]);
    expect(heads[0].getAttribute('aria-expanded')).toBe('false');
    expect(heads[0].textContent).toContain('Expand');
    expect(screen.getAllByRole('switch')).toHaveLength(2);
  });

  it('counts the skills left, and brings a removed one back from the details', async () => {
    await showTab({
      plugins: [installedPlugin({ skills: [skill('a'), skill('b', { removed: true, enabled: false }), skill('c')] })],
      skills: [storeSkill('a'), storeSkill('c')],
    });
    const counter = () => screen.getByText('Skills').nextElementSibling?.textContent;
    expect(counter()).toBe('2');

    await fireEvent.click(screen.getByRole('button', { name: 'View Details: Kit' }));
    const details = screen.getByRole('dialog', { name: 'Kit' });
    expect(within(details).getByRole('heading', { name: 'Skills (3)' })).toBeTruthy();
    expect(within(details).getByText('removed by user')).toBeTruthy();
    await fireEvent.click(within(details).getByRole('button', { name: 'Enable: B' }));
    await saved();
    expect(counter()).toBe('3');
    expect(within(details).queryByText('removed by user')).toBeNull();
    expect(settingsStore.skills.at(-1)).toMatchObject({ id: 'b', enabled: false, origin: 'plugin', pluginName: 'Kit' });

    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('switches a plugin with its skills, and stores it', async () => {
    await showTab({ plugins: [installedPlugin()], skills: [storeSkill('a'), storeSkill('b', { enabled: false })] });
    const toggle = screen.getByRole('switch', { name: 'Kit' });
    await fireEvent.click(toggle);
    await until(() => expect(toggle.getAttribute('aria-checked')).toBe('false'));
    await fireEvent.click(toggle);
    await saved(2);
    expect(JSON.parse(host().file.plugins as string)[0].enabled).toBe(true);
    expect(settingsStore.skills.map((s) => s.enabled)).toEqual([true, true]);
  });

  it.each([
    { name: 'says so once it is stored', failure: undefined, message: 'Remove: Kit', stored: 0 },
    { name: 'shows why it could not be stored', failure: 'the disk is full', message: 'Could not save the settings: the disk is full', stored: 1 },
  ])('removes a plugin at once and $name', async ({ failure, message, stored }) => {
    await showTab({ plugins: [installedPlugin()], skills: [storeSkill('a')] });
    if (failure) host().fail('plugin:store|set', failure);
    await fireEvent.click(screen.getByRole('button', { name: 'Remove: Kit' }));
    await until(() => expect(toast().message).toBe(message));
    expect(JSON.parse(host().file.plugins as string)).toHaveLength(stored);
    expect(screen.getByText('No plugins installed via GitHub. Use the importer above.')).toBeTruthy();
  });

  it('opens an empty picker to edit a plugin whose repository has no catalogue', async () => {
    await showTab({ plugins: [installedPlugin({ sourceUrl: 'acme/writer' })] });
    await fireEvent.click(screen.getByRole('button', { name: 'Edit: Kit' }));
    await until(() => expect(picker()).not.toBeNull());
    expect(within(picker()!).getAllByRole('tab').map((tab) => tab.textContent?.trim())).toEqual(['Plugins (0)', 'Agents (0)']);
    await fireEvent.click(within(picker()!).getByRole('button', { name: 'Cancel' }));
    expect(picker()).toBeNull();
  });
});
