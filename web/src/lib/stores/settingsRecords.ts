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

export interface PluginCommand {
  name: string;
  description: string;
  content: string;
}

/**
 * An imported plugin (key `plugins`). The importer owns the rest of the
 * record; the settings store reads only these fields and keeps the others.
 */
export interface Plugin {
  manifest: { name: string; [field: string]: unknown };
  commands: PluginCommand[];
  enabled: boolean;
  [field: string]: unknown;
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
