// The records kept in the settings file's lists, as the settings store loads
// and saves them. Each list is stored whole as JSON text.

export type Origin = 'user' | 'plugin';

/** A configured tool server (key `mcp_servers`). */
export interface McpServer {
  id: string;
  name: string;
  type: 'sse' | 'stdio';
  /** sse: the endpoint; stdio: the command line. */
  url: string;
  enabled: boolean;
  origin?: Origin;
  pluginName?: string;
  headers?: Record<string, string>;
  env?: Record<string, string>;
}

/** A skill (key `skills`). */
export interface Skill {
  id: string;
  name: string;
  description: string;
  content?: string;
  enabled: boolean;
  origin?: Origin;
  pluginName?: string;
  /** A skill reserved to a subagent is no skill of the main agent. */
  subagentId?: string;
  removed?: boolean;
}

/** A subagent (key `subagents`). */
export interface Subagent {
  id: string;
  name: string;
  description: string;
  provider: string;
  model: string;
  systemPrompt: string;
  mcpServerIds: string[];
  skillIds: string[];
  enabled: boolean;
  osIntegrationEnabled: boolean;
  webSearchEnabled: boolean;
  origin?: Origin;
  pluginName?: string;
}

export interface HookTrigger {
  type: 'cron' | 'manual';
  cronExpression?: string;
}

/** A scheduled or manual prompt (key `hooks`). */
export interface Hook {
  id: string;
  name: string;
  description?: string;
  prompt: string;
  trigger: HookTrigger;
  subagentId?: string;
  enabled: boolean;
  origin?: Origin;
  pluginName?: string;
}

export interface PluginAuthor {
  name: string;
  email?: string;
}

/** A plugin's manifest as the importer validated it. */
export interface PluginManifest {
  id: string;
  name: string;
  version: string;
  description: string;
  author?: string | PluginAuthor;
  repository?: string;
  keywords?: string[];
  category?: string;
}

/** A skill file of a plugin; the store's `Skill` is its mirrored copy. */
export interface PluginSkill {
  id: string;
  name: string;
  description: string;
  /** Relative to the plugin's root: "skills/<directory>/SKILL.md". */
  path: string;
  content: string;
  /** While removed, the flag the store's copy had when it was removed. */
  enabled: boolean;
  removed?: boolean;
}

/** A slash command of a plugin. */
export interface PluginCommand {
  id: string;
  name: string;
  description: string;
  path: string;
  content: string;
}

/** An agent definition of a plugin; the store's `Subagent` is its mirrored copy. */
export interface PluginAgent {
  id: string;
  name: string;
  description: string;
  path: string;
  content: string;
  requiredPluginName?: string;
}

/** A tool-server entry of a plugin; the store's `McpServer` is its mirrored copy. */
export interface PluginMcpConfig {
  name: string;
  type: 'sse' | 'stdio';
  /** sse: the endpoint; stdio: the command line. */
  url: string;
}

/** A hook entry of a plugin, as read; the store's `Hook` is its mirrored copy. */
export interface PluginHook {
  name: string;
  description: string;
  /** "cron", "cron:<expression>" or anything else for a manual hook. */
  trigger: string;
  prompt: string;
}

/**
 * An imported plugin (key `plugins`, stored unencrypted). Its mirrored
 * components carry its manifest name as `pluginName`. Records are read as
 * stored, so a reader copes with a missing list.
 */
export interface Plugin {
  id: string;
  manifest: PluginManifest;
  skills: PluginSkill[];
  commands: PluginCommand[];
  agents: PluginAgent[];
  mcpServers: PluginMcpConfig[];
  hooks: PluginHook[];
  source: 'github';
  /** The repository address exactly as it was typed. */
  sourceUrl: string;
  subPath: string;
  /** Further sub-paths merged into this plugin, each once. */
  subPaths?: string[];
  /** ISO 8601 in UTC. */
  installedAt: string;
  enabled: boolean;
}

/** A memory typed by the user in the settings (key `memories`). */
export interface UserMemory {
  id: string;
  content: string;
  category: string;
  /** ISO 8601 text in UTC. */
  createdAt: string;
  /** Absent on a new entry; only false switches the memory off. */
  enabled?: boolean;
}
