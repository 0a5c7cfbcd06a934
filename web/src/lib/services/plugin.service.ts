// Installs plugins from public repositories and keeps their records: the
// manifest and tool-server file through the raw-file host, the listing
// through the trees API, then the skill, command, agent and hook files it
// names, several at a time. What a plugin brings is mirrored into the
// settings store's lists (skills, subagents, hooks, tool servers) under the
// plugin's manifest name, and the plugin record itself keeps everything that
// was read.
//
// Every fetched text is untrusted: requests are plain GETs through
// httpFetch with time limits, bodies are read within byte caps, texts are
// sanitised before they are kept, and mirrored tool servers and hooks start
// switched off, so nothing downloaded runs before the user switches it on.
//
// The store changes of one operation are built on copies of the lists and
// put in place at once; each operation then waits for the save and rejects
// with its error, so a caller shows success only once the records are stored.

import { t, type Translate } from '$lib/i18n';
import { failureText } from '$lib/services/ai/errors';
import type { RepositoryEndpoints } from '$lib/constants/repositories';
import { settingsStore } from '$lib/stores/settings.svelte';
import type {
  Hook,
  McpServer,
  Plugin,
  PluginAgent,
  PluginCommand,
  PluginHook,
  PluginManifest,
  PluginMcpConfig,
  PluginSkill,
  Skill,
  Subagent,
} from '$lib/stores/settingsRecords';
import type { ToastType } from '$lib/stores/toast.store.svelte';
import {
  httpFetch,
  httpRequest,
  readTextPrefix,
  readTextWithLimit,
  type HttpAnswer,
  type HttpRequestInit,
} from '$lib/utils/http';
import { sanitizeExternalContent } from '$lib/utils/promptSanitizer';
import {
  TEXT_CAP,
  TRUNCATION_MARKER,
  classifyPluginPath,
  cleanText,
  checkManifest,
  describeText,
  frontMatterDescription,
  isObject,
  nameFromFile,
  ownDescription,
  parseHooks,
  parseMcpServers,
  skillIdFromDirectory,
  skillIdFromName,
  skillNameFromDirectory,
  triggerFromText,
  validateUrl,
  type PluginFileKind,
} from './plugin/pluginFiles';
import { isSafePath, parseRepositoryAddress, rawFileUrl, treeListingUrl } from './plugin/repositoryAddress';

export { validateManifest, validateUrl } from './plugin/pluginFiles';

/** Longest wait for a response's headers. */
export const FETCH_TIMEOUT_MS = 15_000;
/** Longest pause while a body arrives. */
export const IDLE_TIMEOUT_MS = 15_000;
/** Longest time of one request from its start to the body's last byte. */
export const TOTAL_TIMEOUT_MS = 60_000;
/** Cap of a manifest, tool-server file, catalogue, skill, command or agent file. */
export const MAX_CONTENT_SIZE_BYTES = 500_000;
export const MAX_HOOKS_SIZE_BYTES = 100_000;
export const MAX_LISTING_SIZE_BYTES = 8 * 1024 * 1024;
/** Entries of the listing that are looked at, in listing order. */
export const MAX_TREE_SIZE = 5000;
/** Plugin files requested at the same time, by the importer and the marketplace. */
export const FILE_READS_AT_ONCE = 6;

export interface FetchLimits {
  headMs: number;
  idleMs: number;
  totalMs: number;
}

export const DEFAULT_FETCH_LIMITS: Readonly<FetchLimits> = {
  headMs: FETCH_TIMEOUT_MS,
  idleMs: IDLE_TIMEOUT_MS,
  totalMs: TOTAL_TIMEOUT_MS,
};

export interface FetchOptions {
  limits?: FetchLimits;
  /** Aborting it aborts the requests under way. */
  signal?: AbortSignal;
}

/** A fetched file that could not be used: its status (kept in `status`), or its announced size. */
export class FetchRefusedError extends Error {
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message);
    this.name = 'FetchRefusedError';
  }
}

/** A JSON file whose text does not parse. */
export class NotJsonError extends FetchRefusedError {
  constructor() {
    super('the answer is not JSON');
    this.name = 'NotJsonError';
  }
}

/**
 * A plain GET of the address (no credentials), within the time limits.
 * Refuses an address that is no absolute http or https address unrequested.
 */
export async function fetchWithTimeout(url: string, options: FetchOptions = {}): Promise<Response> {
  return httpFetch(checkedAddress(url), plainGet(options));
}

function checkedAddress(url: string): string {
  const address = validateUrl(url);
  if (address === null) throw new FetchRefusedError(`Invalid address: ${url}`);
  return address;
}

function plainGet({ limits = DEFAULT_FETCH_LIMITS, signal }: FetchOptions): HttpRequestInit {
  return {
    method: 'GET',
    credentials: 'omit',
    signal,
    timeoutMs: limits.headMs,
    idleTimeoutMs: limits.idleMs,
    totalTimeoutMs: limits.totalMs,
  };
}

// The same GET, its body left to the capped readers; refused unless successful.
async function fetchOk(url: string, options: FetchOptions): Promise<HttpAnswer> {
  const answer = await httpRequest(checkedAddress(url), plainGet(options));
  if (!answer.ok) {
    await answer.body?.cancel().catch(() => {});
    throw new FetchRefusedError(`HTTP ${answer.status}`, answer.status);
  }
  return answer;
}

/**
 * The text of a skill, command or agent file: refused on an unsuccessful
 * status or an announced length above the cap; a longer body is kept as
 * what came before the cap, with the truncation marker.
 */
export async function fetchTextWithLimit(
  url: string,
  cap: number = MAX_CONTENT_SIZE_BYTES,
  options: FetchOptions = {},
): Promise<string> {
  const response = await fetchOk(url, options);
  const announced = Number.parseInt(response.headers.get('content-length') ?? '', 10);
  if (Number.isFinite(announced) && announced > cap) {
    await response.body?.cancel().catch(() => {});
    throw new FetchRefusedError(`Content too large: ${announced} bytes`);
  }
  const { text, cut } = await readTextPrefix(response, cap);
  return cut ? text + TRUNCATION_MARKER : text;
}

/** A JSON file read whole within the cap; refused when larger. */
export async function fetchJsonWithLimit(url: string, cap: number, options: FetchOptions = {}): Promise<unknown> {
  const text = await readTextWithLimit(await fetchOk(url, options), cap);
  try {
    return JSON.parse(text);
  } catch {
    throw new NotJsonError();
  }
}

export type ImportPhase = 'manifest' | 'servers' | 'listing' | 'files' | 'saving';

export interface ImportProgress {
  phase: ImportPhase;
  /** Files read so far, during 'files'. */
  done: number;
  /** Files the listing named, from 'files' on. */
  total: number;
}

export interface ImportOptions {
  onProgress?: (progress: ImportProgress) => void;
}

/** What the service needs of the window's settings store. */
export interface PluginStore {
  plugins: Plugin[];
  skills: Skill[];
  subagents: Subagent[];
  hooks: Hook[];
  mcpServers: McpServer[];
  selectedProvider: string;
  configs: Record<string, { model: string }>;
  repositoryEndpoints: RepositoryEndpoints;
  save(): Promise<void>;
  showToast(message: string, type?: ToastType): void;
}

export interface PluginServiceDependencies {
  store: PluginStore;
  fetch?: FetchOptions;
  translate?: Translate;
  newId?: () => string;
  now?: () => Date;
}

interface ListedFile {
  kind: PluginFileKind;
  /** From the repository's root: what is requested. */
  path: string;
  /** From the plugin's root: what the records keep. */
  relativePath: string;
}

// A text file's sanitised text, and for a skill or command the text as it
// came, whose front matter is read before the sanitiser can change its YAML.
type FileBody = { text: string; raw?: string } | { hooks: PluginHook[] } | { error: unknown };

interface ReadFiles {
  skills: PluginSkill[];
  commands: PluginCommand[];
  agents: PluginAgent[];
  hooks: PluginHook[];
}

export class PluginService {
  readonly #store: PluginStore;
  readonly #fetch: FetchOptions;
  readonly #t: Translate;
  readonly #newId: () => string;
  readonly #now: () => Date;

  constructor(dependencies: PluginServiceDependencies) {
    this.#store = dependencies.store;
    this.#fetch = dependencies.fetch ?? {};
    this.#t = dependencies.translate ?? t;
    this.#newId = dependencies.newId ?? (() => crypto.randomUUID());
    this.#now = dependencies.now ?? (() => new Date());
  }

  /** How this service fetches, for the marketplace's reads of the same repositories. */
  get fetchOptions(): FetchOptions {
    return this.#fetch;
  }

  /**
   * Reads the plugin at the address (and sub-path) and installs it. Rejects
   * with "Invalid repository address: …" before any request when the address
   * names no repository, with the manifest's or the listing's failure, or
   * with the save's error; nothing is changed unless the files were read.
   * The listed files are read a few at a time; a file that cannot be read
   * is skipped with a warning, and the records follow the listing's order.
   */
  async importFromGithub(repoUrl: string, subPath = '', isUpdate = false, options: ImportOptions = {}): Promise<Plugin> {
    const report = options.onProgress ?? (() => {});
    const endpoints = this.#store.repositoryEndpoints;
    const { owner, repository, branch, subPath: root } = parseRepositoryAddress(repoUrl, subPath, endpoints.sitePrefix);
    const fileUrl = (path: string) => rawFileUrl(endpoints, owner, repository, branch, path);
    const inRoot = (path: string) => (root ? `${root}/${path}` : path);

    report({ phase: 'manifest', done: 0, total: 0 });
    const manifest = await this.#readManifest([fileUrl(inRoot('.claude-plugin/plugin.json')), fileUrl(inRoot('plugin.json'))]);
    report({ phase: 'servers', done: 0, total: 0 });
    const mcpServers = await this.#readServers(fileUrl(inRoot('.mcp.json')));
    report({ phase: 'listing', done: 0, total: 0 });
    const files = await this.#listFiles(treeListingUrl(endpoints, owner, repository, branch), root);

    const total = files.length;
    let done = 0;
    report({ phase: 'files', done, total });
    const bodies = await inOrder(files, FILE_READS_AT_ONCE, async (file) => {
      const body = await this.#readBody(file, fileUrl(file.path));
      report({ phase: 'files', done: ++done, total });
      return body;
    });
    const read: ReadFiles = { skills: [], commands: [], agents: [], hooks: [] };
    for (const [index, file] of files.entries()) this.#addFile(file, bodies[index], manifest, read);

    const plugin = this.#commitImport(manifest, read, mcpServers, repoUrl, subPath, isUpdate);
    report({ phase: 'saving', done: files.length, total: files.length });
    await this.#store.save();
    return plugin;
  }

  /** Removes the plugin, every plugin of its id, and everything mirrored under its name. */
  async uninstall(pluginId: string): Promise<void> {
    const store = this.#store;
    const plugin = store.plugins.find((p) => p.id === pluginId);
    if (!plugin) return;
    const name = plugin.manifest?.name;
    const mine = (record: { pluginName?: string }) => typeof name === 'string' && record.pluginName === name;
    const removedAgents = new Set(store.subagents.filter(mine).map((s) => s.id));
    store.skills = store.skills
      .filter((skill) => !mine(skill))
      // A skill kept (another plugin's, or the user's) may have been reserved
      // to one of the removed subagents; it would stay hidden for good.
      .map((skill) => (skill.subagentId && removedAgents.has(skill.subagentId) ? withoutReservation(skill) : skill));
    store.mcpServers = store.mcpServers.filter((server) => !mine(server));
    store.subagents = store.subagents.filter((subagent) => !mine(subagent));
    store.hooks = store.hooks.filter((hook) => !mine(hook));
    store.plugins = store.plugins.filter((p) => p.id !== pluginId);
    await store.save();
    store.showToast(`${this.#t('common.remove')}: ${name}`, 'info');
  }

  /**
   * Switches the plugin; its skills follow it both ways, its tool servers
   * only off (they are switched on one by one on the servers screen).
   */
  async togglePlugin(pluginId: string): Promise<void> {
    const store = this.#store;
    const plugin = store.plugins.find((p) => p.id === pluginId);
    if (!plugin) return;
    const enabled = !plugin.enabled;
    const name = plugin.manifest?.name;
    const mirrored = (record: { origin?: string; pluginName?: string }) =>
      typeof name === 'string' && record.origin === 'plugin' && record.pluginName === name;
    store.plugins = store.plugins.map((p) => (p === plugin ? { ...p, enabled } : p));
    store.skills = store.skills.map((skill) => (mirrored(skill) ? { ...skill, enabled } : skill));
    if (!enabled) store.mcpServers = store.mcpServers.map((server) => (mirrored(server) ? { ...server, enabled } : server));
    await store.save();
  }

  /**
   * Adds items read from another sub-path of the same repository to an
   * installed plugin, and mirrors those the store lacks. Items are compared
   * with what the plugin held before the call.
   */
  async mergePluginItems(
    pluginId: string,
    newSkills: PluginSkill[],
    newAgents: PluginAgent[],
    newMcpServers: PluginMcpConfig[],
    newSubPath?: string,
  ): Promise<void> {
    const store = this.#store;
    const index = store.plugins.findIndex((p) => p.id === pluginId);
    if (index < 0) return;
    const original = store.plugins[index];
    const pluginName = original.manifest.name;
    const lowered = (items: { name: string }[] | undefined) => new Set((items ?? []).map((item) => item.name.toLowerCase()));
    const knownSkills = lowered(original.skills);
    const knownAgents = lowered(original.agents);
    const knownServers = lowered(original.mcpServers);

    const plugin: Plugin = {
      ...original,
      skills: [...(original.skills ?? [])],
      agents: [...(original.agents ?? [])],
      mcpServers: [...(original.mcpServers ?? [])],
    };
    if (newSubPath) {
      const subPaths = [...(original.subPaths ?? [])];
      if (!subPaths.includes(newSubPath)) subPaths.push(newSubPath);
      plugin.subPaths = subPaths;
    }
    const skills = [...store.skills];
    const subagents = [...store.subagents];
    const servers = [...store.mcpServers];

    for (const skill of newSkills) {
      if (knownSkills.has(skill.name.toLowerCase())) continue;
      plugin.skills.push(skill);
      if (skills.some((s) => s.name === skill.name)) continue;
      skills.push({
        id: skillIdFromName(skill.name),
        name: skill.name,
        description: sanitizeExternalContent(skill.description, 500),
        content: sanitizeExternalContent(skill.content ?? '', TEXT_CAP),
        enabled: true,
        origin: 'plugin',
        pluginName,
      });
    }
    for (const agent of newAgents) {
      if (knownAgents.has(agent.name.toLowerCase())) continue;
      plugin.agents.push(agent);
      if (subagents.some((s) => s.name === agent.name)) continue;
      const subagent = this.#mirroredSubagent(agent, agent.id || this.#newId(), newSkills, pluginName);
      subagents.push(subagent);
      reserveSkills(skills, newSkills, subagent.id);
    }
    for (const config of newMcpServers) {
      if (knownServers.has(config.name.toLowerCase())) continue;
      plugin.mcpServers.push(config);
      if (!servers.some((s) => s.name === config.name)) servers.push(this.#mirroredServer(config, pluginName));
    }

    store.skills = skills;
    store.subagents = subagents;
    store.mcpServers = servers;
    store.plugins = store.plugins.map((p, i) => (i === index ? plugin : p));
    await store.save();
  }

  /**
   * Takes skills out of the store, marking them removed (with the flag they
   * had) in the plugin's record so that they can be restored.
   */
  async removePluginSkills(ids: string[], pluginName: string): Promise<void> {
    const store = this.#store;
    const wanted = new Set(ids);
    const index = store.plugins.findIndex((p) => p.manifest?.name === pluginName);
    if (index >= 0) {
      const plugin = store.plugins[index];
      const skills = (plugin.skills ?? []).map((skill) => {
        if (!wanted.has(skill.id)) return skill;
        const stored = store.skills.find((s) => s.id === skill.id);
        return { ...skill, enabled: stored ? stored.enabled : skill.enabled, removed: true };
      });
      store.plugins = store.plugins.map((p, i) => (i === index ? { ...plugin, skills } : p));
    }
    store.skills = store.skills.filter((skill) => !wanted.has(skill.id));
    await store.save();
  }

  /** Puts a removed plugin skill back, with the flag it had, reserved to no subagent. */
  async restorePluginSkill(id: string, pluginName: string): Promise<void> {
    const store = this.#store;
    const index = store.plugins.findIndex((p) => p.manifest?.name === pluginName);
    if (index < 0) return;
    const plugin = store.plugins[index];
    const skill = (plugin.skills ?? []).find((s) => s.id === id);
    if (!skill) return;
    const skills = plugin.skills.map((s) => (s === skill ? { ...s, removed: false } : s));
    store.plugins = store.plugins.map((p, i) => (i === index ? { ...plugin, skills } : p));
    if (!store.skills.some((s) => s.id === id)) {
      store.skills = [
        ...store.skills,
        {
          id: skill.id,
          name: skill.name,
          description: skill.description,
          content: skill.content,
          enabled: skill.enabled,
          origin: 'plugin',
          pluginName,
        },
      ];
    }
    await store.save();
  }

  // The first usable manifest of the addresses; else the failure names,
  // for each address, what was wrong with its file.
  async #readManifest(addresses: string[]): Promise<PluginManifest> {
    const problems: string[] = [];
    for (const address of addresses) {
      let problem: string;
      try {
        const checked = checkManifest(await fetchJsonWithLimit(address, MAX_CONTENT_SIZE_BYTES, this.#fetch));
        if ('manifest' in checked) return checked.manifest;
        problem = checked.problem;
      } catch (error) {
        problem = manifestReadProblem(error);
      }
      console.warn(`[PluginService] No manifest at ${address}: ${problem}`);
      problems.push(`${address} (${problem})`);
    }
    throw new Error(`Could not find a valid plugin.json. Tried: ${problems.join(', ')}`);
  }

  async #readServers(address: string): Promise<PluginMcpConfig[]> {
    try {
      return parseMcpServers(await fetchJsonWithLimit(address, MAX_CONTENT_SIZE_BYTES, this.#fetch));
    } catch (error) {
      console.warn(`Failed to load .mcp.json: ${failureText(error)}`);
      return [];
    }
  }

  // The plugin's files of the listing, in listing order. A listing that
  // cannot be had fails the import: installing a plugin without its files
  // would report success for what did not happen.
  async #listFiles(address: string, root: string): Promise<ListedFile[]> {
    let listing: unknown;
    try {
      listing = await fetchJsonWithLimit(address, MAX_LISTING_SIZE_BYTES, this.#fetch);
    } catch (error) {
      throw new Error(`Could not list the repository: ${failureText(error)}`);
    }
    if (!isObject(listing) || !Array.isArray(listing.tree)) {
      throw new Error('Could not list the repository: the answer holds no file list');
    }
    const prefix = root ? `${root}/` : '';
    const files: ListedFile[] = [];
    for (const entry of listing.tree.slice(0, MAX_TREE_SIZE)) {
      if (!isObject(entry) || entry.type !== 'blob') continue;
      if (typeof entry.path !== 'string') {
        console.warn('[PluginService] A listed file without a path is skipped');
        continue;
      }
      if (!entry.path.startsWith(prefix)) continue;
      const relativePath = entry.path.slice(prefix.length);
      const kind = classifyPluginPath(relativePath);
      if (!kind) continue;
      if (!isSafePath(entry.path)) {
        console.warn(`[PluginService] The listed path ${JSON.stringify(entry.path)} is skipped: it is no plain path`);
        continue;
      }
      files.push({ kind, path: entry.path, relativePath });
    }
    return files;
  }

  // The fetched body of a listed file: its sanitised text, or the hooks it
  // holds; or the failure, which skips the file.
  async #readBody(file: ListedFile, address: string): Promise<FileBody> {
    try {
      if (file.kind === 'hook') {
        return { hooks: parseHooks(await fetchJsonWithLimit(address, MAX_HOOKS_SIZE_BYTES, this.#fetch)) };
      }
      const text = await fetchTextWithLimit(address, MAX_CONTENT_SIZE_BYTES, this.#fetch);
      const body: FileBody = { text: sanitizeExternalContent(text, TEXT_CAP) };
      if (file.kind === 'skill' || file.kind === 'command') body.raw = text;
      return body;
    } catch (error) {
      return { error };
    }
  }

  // The records of one read file, added in listing order so that ids and
  // warnings follow the listing whatever order the reads ended in.
  #addFile(file: ListedFile, body: FileBody, manifest: PluginManifest, read: ReadFiles): void {
    if ('error' in body) {
      const what =
        file.kind === 'hook' ? 'Failed to parse hooks:' : `[PluginService] Failed to fetch ${file.kind}:`;
      console.warn(what, file.path, failureText(body.error));
      return;
    }
    if ('hooks' in body) {
      read.hooks.push(...body.hooks);
      return;
    }
    const segments = file.relativePath.split('/');
    switch (file.kind) {
      case 'skill': {
        const directory = segments[1];
        const content = cleanText(body.text);
        read.skills.push({
          id: skillIdFromDirectory(directory),
          name: skillNameFromDirectory(directory),
          description: describedFile(file.path, body.raw ?? body.text, content, `Domain knowledge for ${directory}`),
          path: file.relativePath,
          content,
          enabled: true,
        });
        return;
      }
      case 'command': {
        const name = nameFromFile(segments[1]);
        const content = cleanText(body.text);
        read.commands.push({
          id: this.#newId(),
          name,
          description: describedFile(file.path, body.raw ?? body.text, content, `Slash command /${name}`),
          path: file.relativePath,
          content,
        });
        return;
      }
      case 'agent': {
        const name = nameFromFile(segments[1]);
        read.agents.push({
          id: this.#newId(),
          name,
          description: frontMatterDescription(body.text) ?? `Agent: ${name}`,
          path: file.relativePath,
          content: body.text,
          requiredPluginName: manifest.name,
        });
        return;
      }
    }
  }

  // Steps that change the store, all on copies put in place together: no
  // other code sees a half-registered plugin.
  #commitImport(
    manifest: PluginManifest,
    read: ReadFiles,
    mcpServers: PluginMcpConfig[],
    repoUrl: string,
    subPath: string,
    isUpdate: boolean,
  ): Plugin {
    const store = this.#store;
    const pluginName = manifest.name;
    const hooks = [...store.hooks];
    const skills = [...store.skills];
    const subagents = [...store.subagents];
    const servers = [...store.mcpServers];

    for (const hook of read.hooks) {
      if (hooks.some((h) => h.name === hook.name && h.pluginName === pluginName)) continue;
      const record: Hook = {
        id: this.#newId(),
        name: hook.name,
        prompt: hook.prompt,
        trigger: triggerFromText(hook.trigger),
        enabled: false,
        origin: 'plugin',
        pluginName,
      };
      if (hook.description) record.description = hook.description;
      hooks.push(record);
    }
    const skillNames = new Set(skills.map((s) => s.name));
    for (const skill of read.skills) {
      if (skillNames.has(skill.name)) continue;
      skillNames.add(skill.name);
      const { id, name, description, content } = skill;
      skills.push({ id, name, description, content, enabled: true, origin: 'plugin', pluginName });
    }
    for (const agent of read.agents) {
      let used = subagents.find((s) => s.name === agent.name);
      if (!used) {
        used = this.#mirroredSubagent(agent, this.#newId(), read.skills, pluginName);
        subagents.push(used);
      }
      reserveSkills(skills, read.skills, used.id);
    }
    const plugin: Plugin = {
      id: manifest.id,
      manifest,
      skills: read.skills,
      commands: read.commands,
      agents: read.agents,
      mcpServers,
      hooks: read.hooks,
      source: 'github',
      sourceUrl: repoUrl,
      subPath,
      installedAt: this.#now().toISOString(),
      enabled: true,
    };
    for (const config of mcpServers) {
      if (!servers.some((s) => s.name === config.name)) servers.push(this.#mirroredServer(config, pluginName));
    }
    // A second import of an installed plugin replaces its record as an
    // update does, so no two plugins share an id.
    const replaces = isUpdate || store.plugins.some((p) => p.manifest?.id === manifest.id);
    const plugins = replaces
      ? store.plugins.filter((p) => p.manifest?.id !== manifest.id && p.manifest?.name !== manifest.name)
      : [...store.plugins];
    plugins.push(plugin);

    store.hooks = hooks;
    store.skills = skills;
    store.subagents = subagents;
    store.mcpServers = servers;
    store.plugins = plugins;
    return plugin;
  }

  #mirroredSubagent(agent: PluginAgent, id: string, skills: PluginSkill[], pluginName: string): Subagent {
    const provider = this.#store.selectedProvider || 'groq';
    return {
      id,
      name: agent.name,
      description: agent.description,
      model: this.#store.configs[provider]?.model ?? '',
      provider,
      mcpServerIds: [],
      skillIds: skills.map((skill) => skill.id),
      systemPrompt: agent.content,
      enabled: true,
      osIntegrationEnabled: false,
      webSearchEnabled: false,
      origin: 'plugin',
      pluginName,
    };
  }

  #mirroredServer(config: PluginMcpConfig, pluginName: string): McpServer {
    return {
      id: this.#newId(),
      name: config.name,
      type: config.type,
      url: config.url,
      // Downloaded servers run only once the user has switched them on.
      enabled: false,
      origin: 'plugin',
      pluginName,
    };
  }
}

/**
 * The results of read for each item, in the items' order, with at most
 * limit reads under way at once. read must not reject.
 */
export async function inOrder<T, R>(
  items: readonly T[],
  limit: number,
  read: (item: T) => Promise<R>,
): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const index = next++;
      results[index] = await read(items[index]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}

// What was wrong with a manifest file that could not be read as JSON.
function manifestReadProblem(error: unknown): string {
  if (error instanceof NotJsonError) return 'not JSON';
  if (error instanceof FetchRefusedError && error.status === 404) return 'missing';
  return `unreadable: ${failureText(error)}`;
}

// A skill's or command's description: its front matter's, else one drawn
// from its text (the text after a readable front matter), else the fallback.
function describedFile(path: string, raw: string, content: string, fallback: string): string {
  const read = ownDescription(raw);
  if (read.description !== null) return read.description;
  if (read.warning) console.warn(`[PluginService] The front matter of ${path} is not read (${read.warning}): its description is drawn from its text`);
  const text = read.body === undefined ? content : cleanText(sanitizeExternalContent(read.body, TEXT_CAP));
  return text ? describeText(text) : fallback;
}

function withoutReservation(skill: Skill): Skill {
  const { subagentId: _, ...rest } = skill;
  return rest;
}

// Reserves to the subagent, in the working list, the first store skill of
// each plugin skill's id or name, unless it is reserved already.
function reserveSkills(skills: Skill[], pluginSkills: PluginSkill[], subagentId: string): void {
  for (const pluginSkill of pluginSkills) {
    const index = skills.findIndex((s) => s.id === pluginSkill.id || s.name === pluginSkill.name);
    if (index >= 0 && !skills[index].subagentId) skills[index] = { ...skills[index], subagentId };
  }
}

export const pluginService = new PluginService({ store: settingsStore });
