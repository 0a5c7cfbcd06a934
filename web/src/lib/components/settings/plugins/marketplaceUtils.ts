// A repository may be a marketplace: a catalogue on its main branch lists
// plugins and agents in sub-folders of the same repository. These helpers
// read the catalogue and the agents' dependencies, decide which entries are
// installed, required or ticked together, and import a selection through
// the plugin service. The catalogue is outside text: an entry whose name or
// source could leave its folder is skipped, and so is a second entry of one
// name in one tab.

import type { RepositoryEndpoints } from '$lib/constants/repositories';
import { t, type Translate } from '$lib/i18n';
import { failureText } from '$lib/services/ai/errors';
import {
  FILE_READS_AT_ONCE,
  MAX_CONTENT_SIZE_BYTES,
  fetchJsonWithLimit,
  fetchTextWithLimit,
  inOrder,
  type FetchOptions,
  type ImportProgress,
  type PluginService,
} from '$lib/services/plugin.service';
import { isObject } from '$lib/services/plugin/pluginFiles';
import {
  DEFAULT_BRANCH,
  isSafePath,
  isSafeSegment,
  parseRepositoryAddress,
  rawFileUrl,
  withoutSitePrefix,
} from '$lib/services/plugin/repositoryAddress';
import { isAbortError } from '$lib/utils/http';
import type { Plugin, PluginAgent, PluginMcpConfig, PluginSkill } from '$lib/stores/settingsRecords';

export type MarketplaceTab = 'plugins' | 'agents';
export type MarketplaceItemType = 'plugin' | 'agent';

/** One row of the picker: the catalogue entry's members and the picker's own. */
export interface MarketplaceItem {
  name: string;
  /** Text or absent: an entry with another kind of source is skipped. */
  source?: string;
  description?: unknown;
  version?: unknown;
  category?: unknown;
  author?: unknown;
  keywords?: unknown;
  [member: string]: unknown;
  type: MarketplaceItemType;
  selected: boolean;
  /** Installed: the row cannot be ticked or unticked. */
  disabled: boolean;
  requiredSkills: string[];
  requiredSubAgents: string[];
}

export interface AgentDependencies {
  requiredSkills: string[];
  requiredSubAgents: string[];
}

export const MARKETPLACE_PATH = '.claude-plugin/marketplace.json';
const SKILLS_HEADING = '## Skills this agent uses\n\n';

export function normalizeName(name: string): string {
  return name.toLowerCase().replace(/-/g, ' ').replace(/\s+/g, ' ').trim();
}

/** "owner/repository" of an address, "Unknown" for none. */
export function getRepoName(address: string, sitePrefix: string): string {
  if (!address) return 'Unknown';
  return withoutSitePrefix(address, sitePrefix).split('/').slice(0, 2).join('/');
}

export function normalizeUrl(address: string, sitePrefix: string): string {
  return withoutSitePrefix(address, sitePrefix).replace(/\/$/, '');
}

/** Owner and repository of an address that names exactly those two, as safe segments. */
export function repositoryOf(address: string, sitePrefix: string): { owner: string; repository: string } | null {
  const parts = normalizeUrl(address, sitePrefix).split('/');
  if (parts.length !== 2 || !parts.every(isSafeSegment)) return null;
  return { owner: parts[0], repository: parts[1] };
}

export function classifyItem(entry: { source?: unknown }): MarketplaceItemType {
  const source = typeof entry.source === 'string' ? entry.source : '';
  return source.includes('agent-plugins') || source.includes('agents') ? 'agent' : 'plugin';
}

/** The entry's folder, the sub-path its import is given. */
export function itemSubPath(item: { source?: string }): string {
  return (item.source ?? '').replace(/^\.\//, '');
}

function lowerSource(item: { source?: string }): string {
  return itemSubPath(item).toLowerCase();
}

function beforeFirstDash(text: string): string {
  return text.split('-')[0];
}

/** The plugin item that a required skill name points at, by the ticking rule. */
function pluginForSkill(items: MarketplaceItem[], skill: string): MarketplaceItem | undefined {
  const lowered = skill.toLowerCase();
  const head = beforeFirstDash(lowered);
  return items.find((item) => {
    if (item.type !== 'plugin') return false;
    const source = lowerSource(item);
    return source.includes(lowered) || source.split('/').includes(head);
  });
}

/**
 * True when a ticked agent needs the plugin: its source holds a required
 * skill's name, or one of its segments holds the name's part before "-".
 */
export function isRequiredByAgent(item: MarketplaceItem, items: MarketplaceItem[]): boolean {
  const source = lowerSource(item);
  const segments = source.split('/');
  return items.some(
    (agent) =>
      agent.type === 'agent' &&
      agent.selected &&
      agent.requiredSkills.some((skill) => {
        const lowered = skill.toLowerCase();
        const head = beforeFirstDash(lowered);
        return source.includes(lowered) || segments.some((segment) => segment.includes(head));
      }),
  );
}

const squash = (name: string) => name.toLowerCase().replace(/-/g, '');

/**
 * Ticks or unticks an item; ticking an agent also ticks the plugins and
 * agents it requires (those agents' own needs are not followed). Installed
 * items do not change. Gives the new list.
 */
export function toggleMarketplaceItem(items: MarketplaceItem[], item: MarketplaceItem): MarketplaceItem[] {
  const index = items.indexOf(item);
  if (index < 0 || item.disabled) return items;
  // Rows that do not change keep their objects, so the picker redraws only the changed ones.
  const next = items.slice();
  const toggled = (next[index] = { ...item, selected: !item.selected });
  if (toggled.type === 'agent' && toggled.selected) tickNeeds(next, toggled);
  return next;
}

// Ticks, in the copied list, the plugins and agents a ticked agent requires.
function tickNeeds(next: MarketplaceItem[], agent: MarketplaceItem): void {
  const tick = (entry: MarketplaceItem | undefined) => {
    if (entry && !entry.selected && !entry.disabled) next[next.indexOf(entry)] = { ...entry, selected: true };
  };
  for (const skill of agent.requiredSkills) tick(pluginForSkill(next, skill));
  for (const name of agent.requiredSubAgents) {
    tick(next.find((entry) => entry.type === 'agent' && squash(entry.name) === squash(name)));
  }
}

/**
 * The list with an agent's needs, read from its file, set on its row; an
 * agent the user ticked before its file arrived gets its needs ticked now,
 * as if it had been ticked after.
 */
export function withDependencies(items: MarketplaceItem[], agent: MarketplaceItem, needs: AgentDependencies): MarketplaceItem[] {
  const index = items.findIndex((entry) => entry.type === 'agent' && entry.name === agent.name);
  if (index < 0) return items;
  const next = items.slice();
  const filled = (next[index] = { ...items[index], ...needs });
  if (filled.selected && !filled.disabled) tickNeeds(next, filled);
  return next;
}

/**
 * The folders of its repository that an installed plugin came from: its
 * own (the sub-path of its import, or of its address), those merged into
 * it, and the skill folders it holds.
 */
export function buildExistingSubPathsSet(plugin: Plugin | undefined, sitePrefix = ''): Set<string> {
  const set = new Set<string>();
  if (!plugin) return set;
  const root = pluginLocation(plugin, sitePrefix)?.subPath ?? plugin.subPath ?? '';
  if (root) set.add(root);
  for (const subPath of plugin.subPaths ?? []) set.add(subPath);
  for (const skill of plugin.skills ?? []) {
    const segments = (skill.path ?? '').split('/');
    if (segments.length < 2 || segments[0] !== 'skills') continue;
    const folder = segments.slice(0, 2).join('/');
    set.add(root ? `${root}/${folder}` : folder);
  }
  return set;
}

// Where an installed plugin was read from, or null when its address names no repository.
function pluginLocation(plugin: Plugin, sitePrefix: string) {
  try {
    return parseRepositoryAddress(plugin.sourceUrl ?? '', plugin.subPath ?? '', sitePrefix);
  } catch {
    return null;
  }
}

type Repository = { owner: string; repository: string };

// Repository names are compared as the site compares them, without regard to case.
function sameRepository(a: Repository, b: Repository): boolean {
  return a.owner.toLowerCase() === b.owner.toLowerCase() && a.repository.toLowerCase() === b.repository.toLowerCase();
}

/** The installed plugins that were read from the repository, in list order. */
export function pluginsOfRepository(plugins: Plugin[], repository: Repository, sitePrefix: string): Plugin[] {
  return plugins.filter((plugin) => {
    const location = pluginLocation(plugin, sitePrefix);
    return location !== null && sameRepository(location, repository);
  });
}

/**
 * The installed plugin that is the repository itself, read from its root:
 * the one that new entries of its catalogue join from the import dialog.
 * None when every plugin of the repository came from an entry's folder.
 */
export function repositoryRootPlugin(plugins: Plugin[], address: string, sitePrefix: string): Plugin | undefined {
  const repository = repositoryOf(address, sitePrefix);
  if (!repository) return undefined;
  return pluginsOfRepository(plugins, repository, sitePrefix).find((plugin) => pluginLocation(plugin, sitePrefix)?.subPath === '');
}

/** What the installed plugins of a repository hold of its catalogue. */
export interface InstalledEntries {
  /** The entry folders they came from. */
  paths: Set<string>;
  /** Their agents' names, by normalizeName. */
  agents: Set<string>;
}

export function installedEntries(plugins: Plugin[], sitePrefix = ''): InstalledEntries {
  const paths = new Set<string>();
  const agents = new Set<string>();
  for (const plugin of plugins) {
    for (const path of buildExistingSubPathsSet(plugin, sitePrefix)) paths.add(path);
    for (const agent of plugin.agents ?? []) agents.add(normalizeName(agent.name));
  }
  return { paths, agents };
}

/** For each agent, by its name lower-cased without "-", the plugin entry it belongs with. */
export function buildSubAgentPluginMap(items: MarketplaceItem[]): Record<string, string> {
  const map: Record<string, string> = {};
  const plugins = items.filter((item) => item.type === 'plugin');
  for (const agent of items) {
    if (agent.type !== 'agent') continue;
    const source = lowerSource(agent);
    const head = source.split('/')[0];
    const owner = plugins.find((plugin) => {
      const pluginHead = lowerSource(plugin).split('/')[0];
      return pluginHead === head || source.includes(pluginHead);
    });
    if (owner) map[squash(agent.name)] = owner.name;
  }
  return map;
}

/** Reads what an agent file says it needs: subagents from its tools line, skills from its list. */
export function parseAgentDependencies(text: string): AgentDependencies {
  const requiredSubAgents: string[] = [];
  const tools = /^tools:\s*(.*)$/m.exec(text);
  for (const part of tools ? tools[1].split(',') : []) {
    const trimmed = part.trim();
    if (trimmed.startsWith('agent__')) requiredSubAgents.push(trimmed.replace('agent__', '').replace('__*', ''));
  }
  const requiredSkills: string[] = [];
  const at = text.indexOf(SKILLS_HEADING);
  if (at >= 0) {
    for (const piece of text.slice(at + SKILLS_HEADING.length).split('·')) {
      const name = piece.trim().replace(/^`/, '').replace(/`$/, '');
      // An empty piece would name every plugin.
      if (name) requiredSkills.push(name);
    }
  }
  return { requiredSkills, requiredSubAgents };
}

const NO_DEPENDENCIES: AgentDependencies = { requiredSkills: [], requiredSubAgents: [] };

/** The needs of an agent entry, read from its file on the main branch; none when it cannot be read. */
export async function fetchAgentDependencies(
  item: MarketplaceItem,
  repoUrl: string,
  endpoints: RepositoryEndpoints,
  fetch: FetchOptions = {},
): Promise<AgentDependencies> {
  const repository = repositoryOf(repoUrl, endpoints.sitePrefix);
  if (!repository) return NO_DEPENDENCIES;
  const path = [itemSubPath(item), 'agents', `${item.name}.md`].filter(Boolean).join('/');
  try {
    const url = rawFileUrl(endpoints, repository.owner, repository.repository, DEFAULT_BRANCH, path);
    return parseAgentDependencies(await fetchTextWithLimit(url, MAX_CONTENT_SIZE_BYTES, fetch));
  } catch (error) {
    // A read given up because the picker closed is no failure of the file.
    if (!isAbortError(error)) console.warn('Failed to fetch agent dependencies:', item.name, failureText(error));
    return NO_DEPENDENCIES;
  }
}

/**
 * Reads the file of every agent row, six at a time as the importer reads a
 * plugin's files, and hands each row's needs to onRead as they arrive.
 */
export async function readAgentDependencies(
  items: readonly MarketplaceItem[],
  repoUrl: string,
  endpoints: RepositoryEndpoints,
  fetch: FetchOptions,
  onRead: (agent: MarketplaceItem, needs: AgentDependencies) => void,
): Promise<void> {
  const agents = items.filter((item) => item.type === 'agent');
  await inOrder(agents, FILE_READS_AT_ONCE, async (agent) => {
    const needs = await fetchAgentDependencies(agent, repoUrl, endpoints, fetch);
    if (!fetch.signal?.aborted) onRead(agent, needs);
  });
}

/**
 * The picker's rows of a catalogue, in its order, or null when the value is
 * no catalogue (no list under `plugins`).
 */
export function catalogueItems(catalogue: unknown, installed: InstalledEntries | undefined): MarketplaceItem[] | null {
  if (!isObject(catalogue) || !Array.isArray(catalogue.plugins)) return null;
  const installedPaths = installed?.paths ?? new Set<string>();
  const installedAgents = installed?.agents ?? new Set<string>();
  const seen = { plugin: new Set<string>(), agent: new Set<string>() };
  const items: MarketplaceItem[] = [];
  for (const entry of catalogue.plugins) {
    if (!isObject(entry)) continue;
    const { name, source } = entry;
    if (typeof name !== 'string' || !isSafeSegment(name)) {
      console.warn(`[Marketplace] An entry named ${JSON.stringify(name)} is skipped: its name is no plain file name`);
      continue;
    }
    if (source !== undefined && (typeof source !== 'string' || (itemSubPath({ source }) !== '' && !isSafePath(itemSubPath({ source }))))) {
      console.warn(`[Marketplace] The entry ${name} is skipped: its source is no folder of the repository`);
      continue;
    }
    const type = classifyItem(entry);
    if (seen[type].has(name)) {
      console.warn(`[Marketplace] A second ${type} entry named ${name} is skipped`);
      continue;
    }
    seen[type].add(name);
    const subPath = itemSubPath({ source: source as string | undefined });
    // An agent entry installed as a plugin of its own is found by its folder.
    const isInstalled =
      installedPaths.has(subPath) || (type === 'agent' && installedAgents.size > 0 && installedAgents.has(normalizeName(name)));
    items.push({
      ...entry,
      name,
      source: source as string | undefined,
      type,
      selected: isInstalled,
      disabled: isInstalled,
      requiredSkills: [],
      requiredSubAgents: [],
    });
  }
  return items;
}

export interface LoadedMarketplace {
  items: MarketplaceItem[];
  /** The installed plugin that new items are merged into, or null. */
  existingPluginId: string | null;
}

export interface LoadMarketplaceOptions {
  /** The repository whose catalogue is read. */
  address: string;
  /** The plugin new items are merged into: the one being edited, or none. */
  target: Plugin | undefined;
  /** The repository the agents' files are read from. */
  dependencyAddress: string;
  plugins: Plugin[];
  endpoints: RepositoryEndpoints;
  fetch?: FetchOptions;
}

/**
 * The rows of a repository's catalogue, each entry that an installed
 * plugin of the repository came from ticked and locked, before any agent
 * file is read; null when the repository has none (or it cannot be read).
 */
export async function readCatalogue(options: LoadMarketplaceOptions): Promise<LoadedMarketplace | null> {
  const { endpoints, fetch = {} } = options;
  const prefix = endpoints.sitePrefix;
  const repository = repositoryOf(options.address, prefix);
  if (!repository) return null;
  let catalogue: unknown;
  try {
    const url = rawFileUrl(endpoints, repository.owner, repository.repository, DEFAULT_BRANCH, MARKETPLACE_PATH);
    catalogue = await fetchJsonWithLimit(url, MAX_CONTENT_SIZE_BYTES, fetch);
  } catch (error) {
    console.warn('Marketplace fetching failed', failureText(error));
    return null;
  }
  const installed = installedEntries(pluginsOfRepository(options.plugins, repository, prefix), prefix);
  const items = catalogueItems(catalogue, installed);
  if (!items) return null;
  return { items, existingPluginId: options.target?.id ?? null };
}

/** The catalogue's rows with every agent's needs read, as the picker has them once it is filled. */
export async function loadMarketplace(options: LoadMarketplaceOptions): Promise<LoadedMarketplace | null> {
  const loaded = await readCatalogue(options);
  if (!loaded) return null;
  let items = loaded.items;
  await readAgentDependencies(items, options.dependencyAddress, options.endpoints, options.fetch ?? {}, (agent, needs) => {
    items = withDependencies(items, agent, needs);
  });
  return { ...loaded, items };
}

export interface SelectionProgress {
  item: MarketplaceItem;
  /** 1 for the first ticked entry. */
  index: number;
  count: number;
  file: ImportProgress | null;
}

export interface SelectionImport {
  items: MarketplaceItem[];
  address: string;
  /** The installed plugin of the repository, into which new items are merged. */
  existing: Plugin | undefined;
  service: Pick<PluginService, 'importFromGithub' | 'mergePluginItems'>;
  onProgress?: (progress: SelectionProgress) => void;
}

export interface ImportedCounts {
  plugins: number;
  agents: number;
}

/**
 * Imports the ticked entries that are not installed yet, plugins first, one
 * after the other; with an installed plugin of the repository, the new
 * items of each are merged into it. Stops at the first failure, keeping
 * what was imported before it.
 */
export async function importMarketplaceSelection(selection: SelectionImport): Promise<ImportedCounts> {
  const { address, existing, service } = selection;
  const ticked = (type: MarketplaceItemType) =>
    selection.items.filter((item) => item.type === type && item.selected && !item.disabled);
  const queue = [...ticked('plugin'), ...ticked('agent')];
  const counts: ImportedCounts = { plugins: 0, agents: 0 };

  const known = {
    skills: new Set((existing?.skills ?? []).map((skill) => normalizeName(skill.name))),
    agents: new Set((existing?.agents ?? []).map((agent) => normalizeName(agent.name))),
    servers: new Set((existing?.mcpServers ?? []).map((server) => server.name.toLowerCase())),
  };
  const newSkills = (skills: PluginSkill[] | undefined) => (skills ?? []).filter((s) => !known.skills.has(normalizeName(s.name)));
  const newAgents = (agents: PluginAgent[] | undefined) => (agents ?? []).filter((a) => !known.agents.has(normalizeName(a.name)));
  const newServers = (servers: PluginMcpConfig[] | undefined) =>
    (servers ?? []).filter((s) => !known.servers.has(s.name.toLowerCase()));

  for (const [index, item] of queue.entries()) {
    const report = (file: ImportProgress | null) =>
      selection.onProgress?.({ item, index: index + 1, count: queue.length, file });
    report(null);
    const subPath = itemSubPath(item);
    const plugin = await service.importFromGithub(address, subPath, false, { onProgress: report });
    if (!existing) {
      counts[item.type === 'plugin' ? 'plugins' : 'agents'] += 1;
      continue;
    }
    const skills = newSkills(plugin.skills);
    const servers = newServers(plugin.mcpServers);
    if (item.type === 'plugin') {
      if (skills.length === 0 && servers.length === 0) continue;
      await service.mergePluginItems(existing.id, skills, [], servers, subPath);
      counts.plugins += 1;
    } else {
      const agents = newAgents(plugin.agents);
      if (agents.length === 0) continue;
      await service.mergePluginItems(existing.id, skills, agents, servers, subPath);
      counts.agents += 1;
    }
  }
  return counts;
}

/** The success toast's text ("2 plugins, 1 agent imported successfully!"), or null when nothing was imported. */
export function importedMessage(counts: ImportedCounts, translate: Translate = t): string | null {
  const parts: string[] = [];
  if (counts.plugins > 0) parts.push(translate('plugins.importedPlugins', { count: counts.plugins }));
  if (counts.agents > 0) parts.push(translate('plugins.importedAgents', { count: counts.agents }));
  if (parts.length === 0) return null;
  return translate('plugins.importedSuccess', { count: counts.plugins + counts.agents, items: parts.join(', ') });
}
