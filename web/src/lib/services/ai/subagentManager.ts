// Subagents as the chat sees them: who an @-mention names, and the label of
// a delegation. Running a delegated task is not built yet.

import type { McpServer, Skill, Subagent } from '$lib/stores/settingsRecords';
import type { McpToolData } from './messageBuilder';

export interface SubagentResolution {
  /** The subagent's name as stored. */
  subagentName: string;
  subagent: Subagent;
  /** The request without the mention. */
  query: string;
  selectedProvider: string;
  selectedModel: string;
  /** The given servers whose id the subagent lists, in the given order. */
  mcpServers: McpServer[];
  /** The given enabled skills whose id the subagent lists, in the given order. */
  skills: Skill[];
}

const MENTION = /^@([A-Za-z0-9_-]+)\s+([\s\S]+)$/;

function handle(name: string): string {
  return name.toLowerCase().replace(/\s+/g, '_');
}

function ids(list: unknown): string[] {
  return Array.isArray(list) ? list.filter((id): id is string => typeof id === 'string') : [];
}

/** The enabled subagent an "@handle request" names, or null. */
export function resolveSubagentFromMention(
  currentQuery: string,
  subagents: readonly Subagent[],
  skills: readonly Skill[],
  mcpServers: readonly McpServer[],
): SubagentResolution | null {
  const match = MENTION.exec(currentQuery);
  if (!match) return null;
  const typed = match[1].toLowerCase();
  const subagent = subagents.find((candidate) => candidate?.enabled && typeof candidate.name === 'string' && handle(candidate.name) === typed);
  if (!subagent) return null;
  const serverIds = ids(subagent.mcpServerIds);
  const skillIds = ids(subagent.skillIds);
  return {
    subagentName: subagent.name,
    subagent,
    query: match[2],
    selectedProvider: subagent.provider,
    selectedModel: subagent.model,
    mcpServers: mcpServers.filter((server) => serverIds.includes(server.id)),
    skills: skills.filter((skill) => skill.enabled && skillIds.includes(skill.id)),
  };
}

/** The label of a delegation: the subagent's servers and skills, else its name, else "subagent". */
export function getDisplayNameForSubagent(
  subagent: Subagent | null | undefined,
  mcpServers: readonly McpServer[],
  skills: readonly Skill[],
): string {
  if (!subagent) return 'subagent';
  const serverIds = ids(subagent.mcpServerIds);
  const skillIds = ids(subagent.skillIds);
  const names = [
    ...mcpServers.filter((server) => serverIds.includes(server.id)).map((server) => server.name),
    ...skills.filter((skill) => skillIds.includes(skill.id) || skillIds.includes(skill.name)).map((skill) => skill.name),
  ];
  return names.length > 0 ? names.join(', ') : subagent.name;
}

export async function delegateToSubagent(
  _subagent: Subagent,
  _task: string,
  _allMcpTools: readonly McpToolData[],
  _mcpServers: readonly McpServer[],
  _skills: readonly Skill[],
  _baseUrl: string,
  _locale?: string,
  _systemPromptOverride?: string,
): Promise<string> {
  throw new Error('Subagent delegation is not built yet');
}
