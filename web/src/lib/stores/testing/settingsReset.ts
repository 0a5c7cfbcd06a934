// Puts a settings store back to the values it starts with, so that tests of
// the screens can share the window's store.

import { PROVIDER_IDS, defaultProviderConfigs } from '$lib/constants/providers';
import { DEFAULT_REPOSITORY_ENDPOINTS } from '$lib/constants/repositories';
import type { SettingsStore } from '../settings.svelte';

export function resetSettings(store: SettingsStore): void {
  store.forgetStoredValues();
  store.isAutostart = false;
  store.contentProtection = true;
  store.locale = 'en';
  store.selectedProvider = '';
  store.validatedProviders = Object.fromEntries(PROVIDER_IDS.map((id) => [id, false]));
  store.configs = defaultProviderConfigs();
  store.mcpServers = [];
  store.skills = [];
  store.hooks = [];
  store.subagents = [];
  store.plugins = [];
  store.memories = [];
  store.meetingAgentId = null;
  store.repositoryEndpoints = { ...DEFAULT_REPOSITORY_ENDPOINTS };
}
