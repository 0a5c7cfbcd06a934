// The hook editor's form: where it starts from, what it hands to the tab,
// and how the tab merges it into the stored hook.

import { CRON_PRESETS, CUSTOM_CRON } from '$lib/constants/cronPresets';
import { t } from '$lib/i18n';
import { parseCron } from '$lib/services/scheduler/cron';
import type { Hook, HookTrigger, Subagent } from '$lib/stores/settingsRecords';

export const EVERY_MINUTE = '* * * * *';

export interface HookForm {
  name: string;
  /** Carried through: the editor has no field for it. */
  description: string;
  prompt: string;
  triggerType: HookTrigger['type'];
  /** A preset's value, or "custom". */
  schedule: string;
  customExpression: string;
  /** '' for the main agent. */
  subagentId: string;
}

/** What the editor hands to the tab; a field left out is removed from the hook. */
export interface HookFormResult {
  name: string;
  description?: string;
  prompt: string;
  trigger: HookTrigger;
  subagentId?: string;
}

function isPreset(expression: string | undefined): expression is string {
  return expression !== undefined && expression !== CUSTOM_CRON && CRON_PRESETS.some((preset) => preset.value === expression);
}

export function initialHookForm(hook: Hook | null): HookForm {
  if (!hook) {
    return { name: '', description: '', prompt: '', triggerType: 'cron', schedule: CUSTOM_CRON, customExpression: EVERY_MINUTE, subagentId: '' };
  }
  const expression = hook.trigger?.cronExpression;
  const preset = hook.trigger?.type === 'cron' && isPreset(expression);
  return {
    name: hook.name ?? '',
    description: hook.description ?? '',
    prompt: hook.prompt ?? '',
    triggerType: hook.trigger?.type === 'manual' ? 'manual' : 'cron',
    schedule: preset ? expression : CUSTOM_CRON,
    customExpression: preset ? '' : expression || EVERY_MINUTE,
    subagentId: hook.subagentId ?? '',
  };
}

/**
 * Why the scheduler could not read the form's custom expression: the number
 * of its fields (0 when it is empty). Null when it reads it, or when the
 * form has no custom expression.
 */
export function cronFieldCount(form: HookForm): number | null {
  if (form.triggerType !== 'cron' || form.schedule !== CUSTOM_CRON) return null;
  if (parseCron(form.customExpression) !== null) return null;
  const trimmed = form.customExpression.trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}

/** The editor's result, or null while the name or the prompt is empty. */
export function hookFormResult(form: HookForm): HookFormResult | null {
  if (!form.name || !form.prompt) return null;
  const trigger: HookTrigger =
    form.triggerType === 'manual'
      ? { type: 'manual' }
      : { type: 'cron', cronExpression: form.schedule === CUSTOM_CRON ? form.customExpression : form.schedule };
  const result: HookFormResult = { name: form.name, prompt: form.prompt, trigger };
  if (form.description) result.description = form.description;
  if (form.subagentId) result.subagentId = form.subagentId;
  return result;
}

/** The stored hook with the result's fields; its id, switch and origin stay. */
export function mergeHook(hook: Hook, result: HookFormResult): Hook {
  const merged: Hook = { id: hook.id, enabled: hook.enabled, ...result };
  if (hook.origin !== undefined) merged.origin = hook.origin;
  if (hook.pluginName !== undefined) merged.pluginName = hook.pluginName;
  return merged;
}

export function newHook(result: HookFormResult, id: string): Hook {
  return { id, ...result, enabled: true, origin: 'user' };
}

/** A cron hook's schedule as its preset's label in the interface language, else its expression. */
export function scheduleLabel(hook: Hook): string {
  const expression = hook.trigger?.cronExpression ?? '';
  const preset = isPreset(expression) ? CRON_PRESETS.find((row) => row.value === expression) : undefined;
  return preset ? t(`hooks.cronDescriptions.${preset.key}`) : expression;
}

/** The name of the hook's subagent, or null for the main agent (or one that is gone). */
export function agentName(hook: Hook, subagents: readonly Subagent[]): string | null {
  if (!hook.subagentId) return null;
  return subagents.find((subagent) => subagent.id === hook.subagentId)?.name ?? null;
}
