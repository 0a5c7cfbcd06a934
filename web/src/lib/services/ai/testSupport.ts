// Helpers shared by the chat client's tests: a settings object that points
// providers at the fake peer, and the peer itself.

import { afterAll, beforeAll, beforeEach } from 'vitest';
import type { ProviderConfig } from '$lib/constants/providers';
import { startFakeAiPeer, type FakeAiPeer } from '../../../../../testing/fake-ai-peer/peer.mjs';
import type { ChatSettings } from './chatSettings';
import { clearAnswerCache } from './semanticCache';

export { byteChunks, ndjsonLines, sseEvents } from '../../../../../testing/fake-ai-peer/peer.mjs';

/**
 * Starts one fake peer for the test file and gives every test a clean one
 * (no scripted replies, no recorded requests) and an empty answer cache.
 */
export function useFakeAiPeer(): FakeAiPeer {
  let current: FakeAiPeer | undefined;
  beforeAll(async () => {
    current = await startFakeAiPeer();
    // The first fetch of a process loads the HTTP client, which can take
    // longer than a test's short time limit on a busy machine.
    await fetch(`${current.url}/warm-up`).then((r) => r.text());
  });
  afterAll(() => current?.close());
  beforeEach(() => {
    current?.reset();
    clearAnswerCache();
  });
  return new Proxy({} as FakeAiPeer, {
    get: (_, key) => {
      if (!current) throw new Error('the fake peer starts in beforeAll');
      return Reflect.get(current, key);
    },
  });
}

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
