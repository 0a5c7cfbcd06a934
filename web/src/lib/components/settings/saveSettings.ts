// Saving from a settings screen: a failed save is told to the user, and the
// caller learns whether the settings were stored.

import { t } from '$lib/i18n';
import { settingsStore, type SettingsStore } from '$lib/stores/settings.svelte';

/** The text of a failure: the host rejects with plain strings, the web tier with errors. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** False when the save failed; the user has then been shown why. */
export async function saveSettings(store: SettingsStore = settingsStore): Promise<boolean> {
  try {
    await store.save();
    return true;
  } catch (error) {
    showSaveFailure(error, store);
    return false;
  }
}

/** Tells the user that a save failed, and why. */
export function showSaveFailure(error: unknown, store: SettingsStore = settingsStore): void {
  console.error('[Settings] Save failed:', error);
  store.showToast(t('settings.saveFailed', { error: errorText(error) }), 'error');
}
