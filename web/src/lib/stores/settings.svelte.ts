// The window's settings: every screen and service reads them here. They load
// from the settings file when the window starts, every save writes them all
// back and tells every window (this one too) to load them again.
//
// A stored value that cannot be read (the store refuses the read, it does not
// decrypt, it is not the JSON it should be) leaves its field as it was, and
// that field is not written back until it changes: a save never replaces a
// record it could not read with the defaults.

import { emit, listen, type UnlistenFn } from '$lib/host';
import { currentWindow } from '$lib/host/window';
import { LOCALE_STORAGE_KEY, normaliseLocale, setLocale, type Locale } from '$lib/i18n';
import {
  DEFAULT_PROVIDER_ID,
  PROVIDER_IDS,
  defaultProviderConfigs,
  type ProviderConfig,
} from '$lib/constants/providers';
import {
  DEFAULT_REPOSITORY_ENDPOINTS,
  REPOSITORY_ENDPOINTS_KEY,
  repositoryEndpointsFrom,
  type RepositoryEndpoints,
} from '$lib/constants/repositories';
import { sanitizeExternalContent, sanitizeMemoryContent, sanitizeSkillContent } from '$lib/utils/promptSanitizer';
import { toastStore, type ToastRecord, type ToastStore, type ToastType } from './toast.store.svelte';
import { secureStorage as windowSecureStorage, type SecureStorage } from './secureStorage';
import type { Hook, McpServer, Plugin, Skill, Subagent, UserMemory } from './settingsRecords';

export type { Hook, McpServer, Plugin, PluginCommand, Skill, Subagent, UserMemory } from './settingsRecords';
export type { ToastRecord, ToastType } from './toast.store.svelte';
export { CRON_PRESETS, type CronPreset } from '$lib/constants/cronPresets';

export const SETTINGS_UPDATED_EVENT = 'settings-updated';

/** Keys whose change in the shared local storage (by the other window) reloads the settings. */
export const SHARED_STORAGE_KEYS: ReadonlySet<string> = new Set([
  'skills',
  'mcp_servers',
  'ai_configs',
  'ai_selected_provider',
  'subagents',
]);

/**
 * Fragments of the lower-cased names of retired tool servers; a stored server
 * whose name holds one is dropped on load. "/shell-mcp" stands for the shell
 * server of that name under any personal scope.
 */
export const DEPRECATED_SERVERS: readonly string[] = [
  'web browser',
  'browser',
  '@modelcontextprotocol/server-puppeteer',
  'puppeteer',
  '@modelcontextprotocol/server-shell',
  '/shell-mcp',
  'local filesystem',
  'terminal shell',
];

const PLUGIN_SKILLS_HEADER = {
  en: '## Plugin Skills & Domain Knowledge',
  pt: '## Skills de Plugins e Conhecimento de Domínio',
} as const;

const DESCRIPTION_LIMIT = 500;

// Read together first, so that language, provider and content protection are
// in place before the slower encrypted reads finish.
const FIRST_GROUP = ['locale', 'ai_selected_provider', 'autostart', 'content_protection'] as const;
const SECOND_GROUP = [
  'ai_configs',
  'mcp_servers',
  'skills',
  'hooks',
  'subagents',
  'plugins',
  'memories',
  'validated_providers',
  'meeting_agent_id',
] as const;
// Written one after the other after `locale`.
const SAVE_ORDER = [
  'ai_selected_provider',
  'ai_configs',
  'mcp_servers',
  'skills',
  'hooks',
  'subagents',
  'plugins',
  'memories',
  'autostart',
  'content_protection',
  'validated_providers',
  'meeting_agent_id',
] as const;

type SettingsKey = 'locale' | (typeof SAVE_ORDER)[number];
type JsonKey = Exclude<(typeof SECOND_GROUP)[number], 'meeting_agent_id'>;

const UNREADABLE = Symbol('unreadable');
type ReadResult = string | null | typeof UNREADABLE;

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function everyObject(value: unknown): value is JsonObject[] {
  return Array.isArray(value) && value.every(isObject);
}

function browserStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

// The list with the fields merged into every entry of that id.
function mergedInto<T extends { id: string }>(list: T[], id: string, fields: Partial<T>): T[] {
  return list.map((entry) => (entry.id === id ? { ...entry, ...fields } : entry));
}

function withoutId<T extends { id: string }>(list: T[], id: string): T[] {
  return list.filter((entry) => entry.id !== id);
}

function everyProvider<T>(value: T): Record<string, T> {
  return Object.fromEntries(PROVIDER_IDS.map((id) => [id, value]));
}

export interface SettingsStoreOptions {
  storage?: SecureStorage;
  toasts?: ToastStore;
  localStorage?: () => Storage | undefined;
  /**
   * Loads at once and then follows the saves of every window. On by default
   * in a page; tests start their stores themselves.
   */
  autoStart?: boolean;
}

export class SettingsStore {
  isAutostart = $state(false);
  contentProtection = $state(true);
  locale = $state<Locale>('en');
  selectedProvider = $state('');
  validatedProviders = $state<Record<string, boolean>>(everyProvider(false));
  configs = $state<Record<string, ProviderConfig>>(defaultProviderConfigs());
  mcpServers = $state<McpServer[]>([]);
  skills = $state<Skill[]>([]);
  hooks = $state<Hook[]>([]);
  subagents = $state<Subagent[]>([]);
  plugins = $state<Plugin[]>([]);
  memories = $state<UserMemory[]>([]);
  meetingAgentId = $state<string | null>(null);
  /** Read on every load, never written: no screen sets it. */
  repositoryEndpoints = $state<RepositoryEndpoints>({ ...DEFAULT_REPOSITORY_ENDPOINTS });

  readonly enabledSkills = $derived(this.skills.filter((skill) => skill.enabled && !skill.subagentId));
  readonly enabledHooks = $derived(this.hooks.filter((hook) => hook.enabled));
  readonly enabledPlugins = $derived(this.plugins.filter((plugin) => plugin.enabled));

  /** Settles when the first load has ended and the store follows other windows' saves. */
  ready: Promise<void> = Promise.resolve();

  readonly #storage: SecureStorage;
  readonly #toasts: ToastStore;
  readonly #localStorage: () => Storage | undefined;
  // Keys read as unreadable, with the text their field held then; the field
  // is written back only once that text changes.
  readonly #held = new Map<SettingsKey, string>();
  // The text this store last read or wrote under each key. A reload leaves a
  // field alone while its key still holds that text: the field is then as new
  // as the stored value or newer (an edit made while the reload ran, which the
  // reload that follows the window's own save would otherwise undo).
  readonly #synced = new Map<SettingsKey, string | null>();
  // Writes are numbered as they start, and each key keeps the number of its
  // last. A read asked before a write of its key started may answer what the
  // key held before it, after the write has landed: a reload leaves such a
  // key to the write, whose value is as new as the store's or newer.
  #writesStarted = 0;
  readonly #lastWrite = new Map<SettingsKey, number>();
  #stopFollowing: (() => void) | null = null;

  constructor(options: SettingsStoreOptions = {}) {
    this.#storage = options.storage ?? windowSecureStorage;
    this.#toasts = options.toasts ?? toastStore;
    this.#localStorage = options.localStorage ?? browserStorage;
    if (options.autoStart ?? typeof window !== 'undefined') this.ready = this.start();
  }

  get toast(): ToastRecord {
    return this.#toasts.toast;
  }

  get currentConfig(): ProviderConfig {
    return this.configs[this.selectedProvider] ?? { apiKey: '', baseUrl: '', model: '' };
  }

  getCurrentConfig(): ProviderConfig {
    return this.currentConfig;
  }

  getSelectedProvider(): string {
    return this.selectedProvider;
  }

  get pluginsSystemPrompt(): string {
    return this.getPluginSkillsSystemPrompt();
  }

  /** Loads, then reloads on every "settings-updated" and on shared-storage changes. */
  async start(): Promise<void> {
    try {
      await this.load();
    } catch (error) {
      console.error('[Settings] Failed to load settings:', error);
    }
    // Reloads run one at a time, so an earlier one never lands after a later
    // one; requests made while one runs become one more run after it.
    let running = false;
    let again = false;
    const reload = async (why: string) => {
      if (running) {
        again = true;
        return;
      }
      running = true;
      try {
        do {
          again = false;
          await this.load().catch((error) => console.error(`[Settings] Failed to reload settings after ${why}:`, error));
        } while (again);
      } finally {
        running = false;
      }
    };
    let unlisten: UnlistenFn | null = null;
    try {
      unlisten = await listen(SETTINGS_UPDATED_EVENT, () => reload(SETTINGS_UPDATED_EVENT));
    } catch (error) {
      console.error(`[Settings] Cannot listen to ${SETTINGS_UPDATED_EVENT}:`, error);
    }
    // Storage events come only from the other window's writes.
    const onStorage = (event: StorageEvent) => {
      if (event.key !== null && SHARED_STORAGE_KEYS.has(event.key)) reload(`a change of ${event.key}`);
    };
    if (typeof window !== 'undefined') window.addEventListener('storage', onStorage);
    this.#stopFollowing = () => {
      unlisten?.();
      if (typeof window !== 'undefined') window.removeEventListener('storage', onStorage);
    };
  }

  /**
   * Forgets what was last read and written, so that the next load sets every
   * field from the stored values (tests put the window's store back to its
   * first state with it).
   */
  forgetStoredValues(): void {
    this.#synced.clear();
  }

  /** Stops following other windows (tests end their stores with it). */
  stop(): void {
    this.#stopFollowing?.();
    this.#stopFollowing = null;
  }

  async load(): Promise<void> {
    await this.#storage.init();

    const firstAsked = this.#writesStarted;
    const [locale, provider, autostart, protection] = await Promise.all(FIRST_GROUP.map((key) => this.#read(key)));
    if (this.#changed('locale', locale, firstAsked)) this.locale = normaliseLocale(locale);
    this.#applyLocale();
    if (this.#changed('ai_selected_provider', provider, firstAsked)) this.selectedProvider = provider || DEFAULT_PROVIDER_ID;
    if (this.#changed('autostart', autostart, firstAsked)) this.isAutostart = autostart === 'true';
    if (this.#changed('content_protection', protection, firstAsked)) this.contentProtection = protection !== 'false';
    try {
      await currentWindow().setContentProtected(this.contentProtection);
    } catch (error) {
      console.warn('Failed to set content protection on load:', error);
    }

    const secondAsked = this.#writesStarted;
    const [values, endpoints] = await Promise.all([
      Promise.all(SECOND_GROUP.map((key) => this.#read(key))),
      this.#read(REPOSITORY_ENDPOINTS_KEY),
    ]);
    if (endpoints !== UNREADABLE) this.repositoryEndpoints = repositoryEndpointsFrom(endpoints);
    for (const [index, key] of SECOND_GROUP.entries()) {
      const value = values[index];
      if (this.#writtenSince(key, secondAsked)) continue;
      if (!this.#readable(key, value) || value === null || this.#synced.get(key) === value) continue;
      if (key === 'meeting_agent_id') {
        this.meetingAgentId = value || null;
        this.#synced.set(key, value);
        continue;
      }
      let parsed: unknown;
      try {
        parsed = JSON.parse(value);
      } catch {
        // The parser's message quotes the text, which may hold secrets.
        console.error(`[Settings] The stored ${key} is not valid JSON`);
        this.#hold(key);
        continue;
      }
      // Set first: #applyJson may store a corrected list, and its text then.
      this.#synced.set(key, value);
      const problem = await this.#applyJson(key, parsed);
      if (problem) {
        console.error(`[Settings] The stored ${key} cannot be used: ${problem}`);
        this.#hold(key);
        this.#synced.delete(key);
      }
    }
  }

  /**
   * Writes every setting, one key after the other, then tells every window.
   * A write that fails stops the save there and rejects with its error; no
   * event is sent then.
   */
  async save(): Promise<void> {
    await this.#write('locale');
    this.#applyLocale();
    for (const key of SAVE_ORDER) await this.#write(key);
    try {
      await emit(SETTINGS_UPDATED_EVENT);
    } catch (error) {
      console.warn(`[Settings] Could not send ${SETTINGS_UPDATED_EVENT}:`, error);
    }
  }

  isProviderValidated(provider: string): boolean {
    return this.validatedProviders[provider] === true;
  }

  /** Does not save. */
  setProviderValidated(provider: string, validated: boolean): void {
    this.validatedProviders[provider] = validated;
  }

  /** Writes `ai_selected_provider` alone; no event is sent. */
  async updateSelectedProvider(provider: string): Promise<void> {
    this.selectedProvider = provider;
    await this.#write('ai_selected_provider');
  }

  /** Does not save. */
  updateConfig(provider: string, config: ProviderConfig): void {
    this.configs[provider] = config;
  }

  // The subagent changes return their save, which callers await to tell a
  // failure; the list has changed either way.
  addSubagent(subagent: Subagent): Promise<void> {
    this.subagents = [...this.subagents, subagent];
    return this.save();
  }

  updateSubagent(id: string, fields: Partial<Subagent>): Promise<void> {
    this.subagents = mergedInto(this.subagents, id, fields);
    return this.save();
  }

  removeSubagent(id: string): Promise<void> {
    this.subagents = withoutId(this.subagents, id);
    return this.save();
  }

  addSkill(skill: Skill): void {
    this.skills = [...this.skills, skill];
    void this.save();
  }

  updateSkill(id: string, fields: Partial<Skill>): void {
    this.skills = mergedInto(this.skills, id, fields);
    void this.save();
  }

  removeSkill(id: string): void {
    this.skills = withoutId(this.skills, id);
    void this.save();
  }

  addHook(hook: Hook): void {
    this.hooks = [...this.hooks, hook];
    void this.save();
  }

  updateHook(id: string, fields: Partial<Hook>): void {
    this.hooks = mergedInto(this.hooks, id, fields);
    void this.save();
  }

  removeHook(id: string): void {
    this.hooks = withoutId(this.hooks, id);
    void this.save();
  }

  getSkillsForMainAgent(): Skill[] {
    return this.enabledSkills;
  }

  getSkillsByPlugin(pluginName: string): Skill[] {
    return this.skills.filter((skill) => skill.pluginName === pluginName);
  }

  getMcpServersByPlugin(pluginName: string): McpServer[] {
    return this.mcpServers.filter((server) => server.pluginName === pluginName);
  }

  showToast(message: string, type: ToastType = 'success'): void {
    this.#toasts.showToast(message, type);
  }

  getSkillsSystemPrompt(header: string, footer: string): string {
    const skills = this.enabledSkills;
    if (skills.length === 0) return '';
    const blocks = skills.map((skill) => {
      let block = `### Skill: ${skill.name}\n${sanitizeExternalContent(skill.description, DESCRIPTION_LIMIT)}`;
      if (skill.content) block += `\n${sanitizeSkillContent(skill.content)}`;
      return block;
    });
    return `${header}\n${blocks.join('\n\n')}${footer}`;
  }

  getPluginSkillsSystemPrompt(excludePluginName?: string): string {
    const plugins = this.enabledPlugins;
    if (plugins.length === 0) return '';
    let text = `\n\n${PLUGIN_SKILLS_HEADER[this.locale.startsWith('pt') ? 'pt' : 'en']}\n`;
    for (const plugin of plugins) {
      const name = plugin.manifest?.name;
      if (name === excludePluginName) continue;
      for (const skill of this.skills) {
        if (skill.pluginName !== name || !skill.enabled || skill.removed || skill.subagentId) continue;
        text += `### Skill: ${skill.name}\n${sanitizeExternalContent(skill.description, DESCRIPTION_LIMIT)}\n\n`;
        text += `${sanitizeSkillContent(skill.content ?? '')}\n\n`;
      }
    }
    return text;
  }

  getMemoriesSystemPrompt(header: string): string {
    const memories = this.memories.filter((memory) => memory.enabled !== false);
    if (memories.length === 0) return '';
    const lines = memories.map((memory) => `- [${memory.category}] ${sanitizeMemoryContent(memory.content)}`);
    return `${header}\n${lines.join('\n')}`;
  }

  // The value of a key, null when absent, UNREADABLE when the store refused.
  async #read(key: SettingsKey | typeof REPOSITORY_ENDPOINTS_KEY): Promise<ReadResult> {
    try {
      return await this.#storage.get(key);
    } catch (error) {
      console.error(`[Settings] Cannot read ${key}:`, error);
      return UNREADABLE;
    }
  }

  // True when the value can be used; an unreadable key is held as it is.
  #readable(key: SettingsKey, value: ReadResult): value is string | null {
    if (value === UNREADABLE) {
      this.#hold(key);
      return false;
    }
    this.#held.delete(key);
    return true;
  }

  // True when this store started a write of the key after the mark.
  #writtenSince(key: SettingsKey, mark: number): boolean {
    return (this.#lastWrite.get(key) ?? -1) >= mark;
  }

  // True when a readable value, read after the mark, differs from what this
  // store last read or wrote under the key and no write of the key started
  // since; it is then taken as the key's last seen text.
  #changed(key: SettingsKey, value: ReadResult, mark: number): value is string | null {
    if (this.#writtenSince(key, mark)) return false;
    if (!this.#readable(key, value) || (this.#synced.has(key) && this.#synced.get(key) === value)) return false;
    this.#synced.set(key, value);
    return true;
  }

  #hold(key: SettingsKey): void {
    this.#held.set(key, this.#serialise(key));
  }

  // Applies a parsed JSON value to its field; answers why it cannot, if so.
  async #applyJson(key: JsonKey, value: unknown): Promise<string | undefined> {
    switch (key) {
      case 'ai_configs': {
        if (!isObject(value)) return 'not an object';
        const configs = { ...this.configs };
        for (const [provider, stored] of Object.entries(value)) {
          if (provider in configs && isObject(stored)) configs[provider] = { ...configs[provider], ...stored };
        }
        this.configs = configs;
        return undefined;
      }
      case 'mcp_servers': {
        if (!everyObject(value) || !value.every((server) => typeof server.name === 'string')) {
          return 'a server without a name';
        }
        const servers = value.map((server) => ({
          ...server,
          enabled: server.enabled ?? true,
          origin: server.origin || 'user',
        })) as McpServer[];
        const kept = servers.filter((server) => !isDeprecatedServer(server.name));
        this.mcpServers = kept;
        if (kept.length < servers.length) await this.#rewriteServers(kept);
        return undefined;
      }
      case 'skills':
        if (!everyObject(value)) return 'not a list of skills';
        this.skills = value.map((skill) => ({ ...skill, origin: skill.origin || 'user' })) as Skill[];
        return undefined;
      case 'hooks':
        if (!everyObject(value)) return 'not a list of hooks';
        this.hooks = value as unknown as Hook[];
        return undefined;
      case 'subagents':
        if (!everyObject(value)) return 'not a list of subagents';
        this.subagents = value.map((subagent) => ({
          ...subagent,
          origin: subagent.pluginName ? 'plugin' : subagent.origin || 'user',
        })) as Subagent[];
        return undefined;
      case 'plugins':
        if (!everyObject(value)) return 'not a list of plugins';
        this.plugins = value.map((plugin) => ({ ...plugin })) as unknown as Plugin[];
        return undefined;
      case 'memories':
        if (!everyObject(value)) return 'not a list of memories';
        this.memories = value as unknown as UserMemory[];
        return undefined;
      case 'validated_providers': {
        if (!isObject(value)) return 'not an object';
        const flags = { ...this.validatedProviders };
        for (const [provider, flag] of Object.entries(value)) if (typeof flag === 'boolean') flags[provider] = flag;
        this.validatedProviders = flags;
        return undefined;
      }
    }
  }

  async #rewriteServers(servers: McpServer[]): Promise<void> {
    const text = JSON.stringify(servers);
    try {
      await this.#storage.set('mcp_servers', text);
      this.#synced.set('mcp_servers', text);
    } catch (error) {
      console.error('[Settings] Could not store the tool servers without the retired ones:', error);
    }
  }

  // The text a save writes under the key.
  #serialise(key: SettingsKey): string {
    switch (key) {
      case 'locale':
        return this.locale;
      case 'ai_selected_provider':
        return this.selectedProvider;
      case 'ai_configs':
        return JSON.stringify($state.snapshot(this.configs));
      case 'mcp_servers':
        return JSON.stringify($state.snapshot(this.mcpServers));
      case 'skills':
        return JSON.stringify($state.snapshot(this.skills));
      case 'hooks':
        return JSON.stringify($state.snapshot(this.hooks));
      case 'subagents':
        return JSON.stringify($state.snapshot(this.subagents));
      case 'plugins':
        return JSON.stringify($state.snapshot(this.plugins));
      case 'memories':
        return JSON.stringify($state.snapshot(this.memories));
      case 'autostart':
        return String(this.isAutostart);
      case 'content_protection':
        return String(this.contentProtection);
      case 'validated_providers':
        return JSON.stringify($state.snapshot(this.validatedProviders));
      case 'meeting_agent_id':
        return this.meetingAgentId ?? '';
    }
  }

  async #write(key: SettingsKey): Promise<void> {
    const text = this.#serialise(key);
    if (this.#held.get(key) === text) {
      console.warn(`[Settings] ${key} could not be read; its stored value is kept`);
      return;
    }
    this.#lastWrite.set(key, this.#writesStarted++);
    await this.#storage.set(key, text);
    this.#held.delete(key);
    this.#synced.set(key, text);
  }

  // The browser-local copy lets the next window start in this language.
  #applyLocale(): void {
    try {
      this.#localStorage()?.setItem(LOCALE_STORAGE_KEY, this.locale);
    } catch (error) {
      console.warn('[Settings] Could not keep the language in local storage:', error);
    }
    setLocale(this.locale);
  }
}

export function isDeprecatedServer(name: string): boolean {
  const lowered = name.toLowerCase();
  return DEPRECATED_SERVERS.some((fragment) => lowered.includes(fragment));
}

export const settingsStore = new SettingsStore();

// Each window's loaded settings, for the end-to-end tests. Every script of
// the page can already read them through the bridge.
declare global {
  interface Window {
    __KESMOR_SETTINGS__?: SettingsStore;
  }
}
if (typeof window !== 'undefined') window.__KESMOR_SETTINGS__ = settingsStore;
