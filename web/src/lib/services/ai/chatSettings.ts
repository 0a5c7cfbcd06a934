// What the chat client reads of the user's settings. The settings store of
// the window provides all of it; the chat client takes nothing else from it.

import type { ProviderConfig } from '$lib/constants/providers';
import { settingsStore } from '$lib/stores/settings.svelte';

export type ToastType = 'success' | 'error' | 'info';

export interface ChatSettings {
  /** The provider chosen in the settings (may be empty before the first load). */
  readonly selectedProvider: string;
  /** The stored configuration of each provider. */
  readonly configs: Readonly<Record<string, ProviderConfig | undefined>>;
  /** Shows a global notice. */
  showToast(message: string, type?: ToastType): void;
}

// The window's settings store.
export const defaultChatSettings: ChatSettings = settingsStore;
