// A repository may be a marketplace: a catalogue on its main branch lists
// plugins and agents in sub-folders of the same repository. These helpers
// read the catalogue and the agents' dependencies, decide which entries are
// installed, required or ticked together, and import a selection through
// the plugin service. The catalogue is outside text: an entry whose name or
// source could leave its folder is skipped, and so is a second entry of one
// name in one tab.

import type { RepositoryEndpoints } from '$lib/constants/repositories';
import { failureText } from '$lib/services/ai/errors';
import {
  MAX_CONTENT_SIZE_BYTES,
  fetchJsonWithLimit,
  fetchTextWithLimit,
  type FetchOptions,
  type ImportProgress,
  type PluginService,
} from '$lib/services/plugin.service';
import { isObject } from '$lib/services/plugin/pluginFiles';
import {
  DEFAULT_BRANCH,
  isSafePath,
  isSafeSegment,
  rawFileUrl,
  withoutSitePrefix,
} from '$lib/services/plugin/repositoryAddress';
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
  const next = items.map((entry) => ({ ...entry }));
  const toggled = next[index];
  toggled.selected = !toggled.selected;
  if (toggled.type === 'agent' && toggled.selected) {
    const tick = (entry: MarketplaceItem | undefined) => {
      if (entry && !entry.selected && !entry.disabled) entry.selected = true;
    };
    for (const skill of toggled.requiredSkills) tick(pluginForSkill(next, skill));
    for (const name of toggled.requiredSubAgents) {
      tick(next.find((entry) => entry.type === 'agent' && squash(entry.name) === squash(name)));
    }
  }
  return next;
}

/** What an installed plugin already holds of its repository: sub-paths and skill folders. */
export function buildExistingSubPathsSet(plugin: Plugin | undefined): Set<string> {
  const set = new Set<string>();
  if (!plugin) return set;
  if (plugin.subPath) set.add(plugin.subPath);
  for (const subPath of plugin.subPaths ?? []) set.add(subPath);
  for (const skill of plugin.skills ?? []) {
    const segments = (skill.path ?? '').split('/');
    if (segments.length >= 2 && segments[0] === 'skills') set.add(segments.slice(0, 2).join('/'));
  }
  return set;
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

/** The needs of an agent entry, read from its file on the main branch; none when it cannot be read. */
export async function fetchAgentDependencies(
  item: MarketplaceItem,
  repoUrl: string,
  endpoints: RepositoryEndpoints,
  fetch: FetchOptions = {},
): Promise<AgentDependencies> {
  const repository = repositoryOf(repoUrl, endpoints.sitePrefix);
  if (!repository) return { requiredSkills: [], requiredSubAgents: [] };
  const path = [itemSubPath(item), 'agents', `${item.name}.md`].filter(Boolean).join('/');
  try {
    const url = rawFileUrl(endpoints, repository.owner, repository.repository, DEFAULT_BRANCH, path);
    return parseAgentDependencies(await fetchTextWithLimit(url, MAX_CONTENT_SIZE_BYTES, fetch));
  } catch (error) {
    console.warn('Failed to fetch agent dependencies:', item.name, failureText(error));
    return { requiredSkills: [], requiredSubAgents: [] };
  }
}

/**
 * The picker's rows of a catalogue, in its order, or null when the value is
 * no catalogue (no list under `plugins`).
 */
export function catalogueItems(catalogue: unknown, installed: Plugin | undefined): MarketplaceItem[] | null {
  if (!isObject(catalogue) || !Array.isArray(catalogue.plugins)) return null;
  const installedPaths = buildExistingSubPathsSet(installed);
  const installedAgents = new Set((installed?.agents ?? []).map((agent) => normalizeName(agent.name)));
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
    const isInstalled = type === 'plugin' ? installedPaths.has(subPath) : installedAgents.has(normalizeName(name));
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
  existingPluginId: string | null;
}

export interface LoadMarketplaceOptions {
  /** The repository whose catalogue is read. */
  address: string;
  /** The address an installed plugin of the repository was imported from. */
  installedAddress: string;
  /** The repository the agents' files are read from. */
  dependencyAddress: string;
  plugins: Plugin[];
  endpoints: RepositoryEndpoints;
  fetch?: FetchOptions;
}

/**
 * The catalogue of a repository with its installed entries and the agents'
 * needs, or null when the repository has none (or it cannot be read).
 */
export async function loadMarketplace(options: LoadMarketplaceOptions): Promise<LoadedMarketplace | null> {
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
  const installedKey = normalizeUrl(options.installedAddress, prefix);
  const installed = options.plugins.find((plugin) => normalizeUrl(plugin.sourceUrl ?? '', prefix) === installedKey);
  const items = catalogueItems(catalogue, installed);
  if (!items) return null;
  for (const item of items) {
    if (item.type !== 'agent') continue;
    Object.assign(item, await fetchAgentDependencies(item, options.dependencyAddress, endpoints, fetch));
  }
  return { items, existingPluginId: installed?.id ?? null };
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

/** The parts of the success toast: "2 plugins", "1 agents" (English in both languages). */
export function importedParts(counts: ImportedCounts): string[] {
  const parts: string[] = [];
  if (counts.plugins > 0) parts.push(`${counts.plugins} plugins`);
  if (counts.agents > 0) parts.push(`${counts.agents} agents`);
  return parts;
}
