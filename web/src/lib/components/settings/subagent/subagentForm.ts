// The subagent editor's form, the choices the tab hands it, its checks and
// the fields a save takes from it.

import { DEFAULT_PROVIDER_ID } from '$lib/constants/providers';
import type { McpServer, Skill, Subagent } from '$lib/stores/settingsRecords';

export interface SubagentFormData {
  name: string;
  description: string;
  model: string;
  provider: string;
  mcpServerIds: string[];
  skillIds: string[];
  systemPrompt: string;
  enabled: boolean;
  osIntegrationEnabled: boolean;
  webSearchEnabled: boolean;
  pluginName?: string;
}

/** The fields a save writes: never the plugin name or the origin. */
export type SubagentFields = Omit<SubagentFormData, 'pluginName'>;

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : []);

export function initialSubagentForm(subagent: Subagent | null): SubagentFormData {
  if (!subagent) {
    return {
      name: '',
      description: '',
      model: '',
      provider: DEFAULT_PROVIDER_ID,
      mcpServerIds: [],
      skillIds: [],
      systemPrompt: '',
      enabled: false,
      osIntegrationEnabled: false,
      webSearchEnabled: false,
    };
  }
  const form: SubagentFormData = {
    name: subagent.name ?? '',
    description: subagent.description ?? '',
    model: subagent.model ?? '',
    provider: subagent.provider || DEFAULT_PROVIDER_ID,
    mcpServerIds: [...texts(subagent.mcpServerIds)],
    skillIds: [...texts(subagent.skillIds)],
    systemPrompt: subagent.systemPrompt ?? '',
    enabled: subagent.enabled === true,
    osIntegrationEnabled: subagent.osIntegrationEnabled === true,
    webSearchEnabled: subagent.webSearchEnabled === true,
  };
  if (subagent.pluginName) form.pluginName = subagent.pluginName;
  return form;
}

/** The servers and skills a subagent may be given. */
export function choiceLists(
  subagent: Subagent | null,
  servers: readonly McpServer[],
  skills: readonly Skill[],
): { mcpServers: McpServer[]; skills: Skill[] } {
  const unreserved = skills.filter((skill) => !skill.pluginName && !skill.subagentId);
  const plugin = subagent?.pluginName;
  if (!plugin) return { mcpServers: servers.filter((server) => !server.pluginName), skills: unreserved };
  return {
    mcpServers: servers.filter((server) => server.pluginName === plugin),
    skills: [...skills.filter((skill) => skill.pluginName === plugin), ...unreserved],
  };
}

/** A skill a plugin reserved to this subagent: it cannot be taken away. */
export function isLocked(skill: Skill, subagentId: string | undefined): boolean {
  return subagentId !== undefined && skill.subagentId === subagentId;
}

/** The message key of the first check that fails, or null. */
export function validationError(form: SubagentFormData): string | null {
  if (!form.name) return 'subagents.validation.nameRequired';
  if (!form.model) return 'subagents.validation.modelRequired';
  return null;
}

export function subagentFields(form: SubagentFormData): SubagentFields {
  return {
    name: form.name,
    description: form.description,
    provider: form.provider,
    model: form.model,
    mcpServerIds: [...form.mcpServerIds],
    skillIds: [...form.skillIds],
    systemPrompt: form.systemPrompt,
    enabled: form.enabled,
    osIntegrationEnabled: form.osIntegrationEnabled,
    webSearchEnabled: form.webSearchEnabled,
  };
}

/** The MCP chip's count: its servers, and web search as one more. */
export function mcpCount(subagent: Subagent): number {
  return texts(subagent.mcpServerIds).length + (subagent.webSearchEnabled ? 1 : 0);
}
