// Helpers shared by the chat client's tests: a settings object that points
// providers at the fake peer, and the peer itself.

import type { ProviderConfig } from '$lib/constants/providers';
import type { ChatSettings } from './chatSettings';

export {
  byteChunks,
  ndjsonLines,
  sseEvents,
  startFakeAiPeer,
} from '../../../../../testing/fake-ai-peer/peer.mjs';

export interface FakeSettings extends ChatSettings {
  selectedProvider: string;
  configs: Record<string, ProviderConfig | undefined>;
  toasts: { message: string; type?: string }[];
}

export function fakeSettings(selectedProvider: string, configs: Record<string, Partial<ProviderConfig>>): FakeSettings {
  const toasts: FakeSettings['toasts'] = [];
  return {
    selectedProvider,
    configs: Object.fromEntries(
      Object.entries(configs).map(([id, c]) => [id, { apiKey: '', baseUrl: '', model: '', ...c }]),
    ),
    toasts,
    showToast(message, type) {
      toasts.push({ message, type });
    },
  };
}
