// What the skills screen shows and the ids it gives new skills.

import { cleanText } from '$lib/services/plugin/pluginFiles';
import type { Skill } from '$lib/stores/settingsRecords';

/**
 * The id of a new skill: its name lower-cased with each run of white space
 * as one "-" ("Git Assistant" gives "git-assistant"), then "-2", "-3"… when
 * a stored skill holds it already, so that one id never names two skills.
 */
export function newSkillId(name: string, skills: readonly Skill[]): string {
  const base = name.toLowerCase().replace(/\s+/g, '-');
  const taken = new Set(skills.map((skill) => skill.id));
  if (!taken.has(base)) return base;
  let n = 2;
  while (taken.has(`${base}-${n}`)) n += 1;
  return `${base}-${n}`;
}

/** The editor's content without its heading lines, trimmed. */
export function cleanSkillContent(content: string): string {
  return cleanText(content);
}

export interface PluginGroup {
  pluginName: string;
  skills: Skill[];
}

export interface SkillSections {
  /** Skills reserved to no subagent, in store order. */
  visible: Skill[];
  user: Skill[];
  groups: PluginGroup[];
}

export function skillSections(skills: readonly Skill[]): SkillSections {
  const visible = skills.filter((skill) => !skill.subagentId);
  const user = visible.filter((skill) => !skill.origin || skill.origin === 'user');
  const byPlugin = new Map<string, Skill[]>();
  for (const skill of visible) {
    if (skill.origin !== 'plugin' || !skill.pluginName) continue;
    const group = byPlugin.get(skill.pluginName) ?? [];
    group.push(skill);
    byPlugin.set(skill.pluginName, group);
  }
  return { visible, user, groups: [...byPlugin].map(([pluginName, skills]) => ({ pluginName, skills })) };
}

/** Every store skill of the plugin, those reserved to a subagent too. */
export function pluginSkills(skills: readonly Skill[], pluginName: string): Skill[] {
  return skills.filter((skill) => skill.origin === 'plugin' && skill.pluginName === pluginName);
}
