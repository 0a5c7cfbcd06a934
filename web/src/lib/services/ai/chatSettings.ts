// What the chat client reads of the user's settings. The settings store of
// the window provides all of it; the chat client takes nothing else from it.

import { DEFAULT_PROVIDER_ID, type ProviderConfig } from '$lib/constants/providers';

export type ToastType = 'success' | 'error' | 'info';

export interface ChatSettings {
  /** The provider chosen in the settings (may be empty before the first load). */
  readonly selectedProvider: string;
  /** The stored configuration of each provider. */
  readonly configs: Readonly<Record<string, ProviderConfig | undefined>>;
  /** Shows a global notice. */
  showToast(message: string, type?: ToastType): void;
}

// Stands in for the window's settings store until that store is wired in as
// the default: nothing is configured, so every chat fails with the
// no-model text and no request leaves the window.
export const defaultChatSettings: ChatSettings = {
  selectedProvider: DEFAULT_PROVIDER_ID,
  configs: {},
  showToast(message, type = 'success') {
    console.info(`[toast:${type}] ${message}`);
  },
};
