// Helpers shared by the plugin tests: the fake repository site on loopback,
// and a settings store kept in memory that records its saves and toasts.

import { afterAll, beforeAll, beforeEach } from 'vitest';
import { DEFAULT_REPOSITORY_ENDPOINTS, type RepositoryEndpoints } from '$lib/constants/repositories';
import type { Hook, McpServer, Plugin, Skill, Subagent } from '$lib/stores/settingsRecords';
import type { ToastType } from '$lib/stores/toast.store.svelte';
import { startFakeRepository, type FakeRepository } from '../../../../../testing/fake-repository/server.mjs';
import type { PluginStore } from '../plugin.service';

export { loadFixture } from '../../../../../testing/fake-repository/server.mjs';
export type { FakeRepository } from '../../../../../testing/fake-repository/server.mjs';

/** One fake site for the test file; every test starts with an empty log and no faults. */
export function useFakeRepository(): FakeRepository {
  let current: FakeRepository | undefined;
  beforeAll(async () => {
    current = await startFakeRepository();
    // The first fetch of a process loads the HTTP client.
    await fetch(`${current.url}/warm-up`).then((r) => r.text());
  });
  afterAll(() => current?.close());
  beforeEach(() => current?.reset());
  return new Proxy({} as FakeRepository, {
    get: (_, key) => {
      if (!current) throw new Error('the fake repository starts in beforeAll');
      return Reflect.get(current, key);
    },
  });
}

export class MemoryPluginStore implements PluginStore {
  plugins: Plugin[] = [];
  skills: Skill[] = [];
  subagents: Subagent[] = [];
  hooks: Hook[] = [];
  mcpServers: McpServer[] = [];
  selectedProvider = 'openai';
  configs: Record<string, { model: string }> = { openai: { model: 'gpt-4o' }, groq: { model: '' } };
  repositoryEndpoints: RepositoryEndpoints = { ...DEFAULT_REPOSITORY_ENDPOINTS };
  saves = 0;
  /** When set, save rejects with it. */
  saveFailure: string | null = null;
  readonly toasts: { message: string; type: ToastType }[] = [];

  constructor(fields: Partial<MemoryPluginStore> = {}) {
    Object.assign(this, fields);
  }

  async save(): Promise<void> {
    await Promise.resolve();
    if (this.saveFailure) throw this.saveFailure;
    this.saves += 1;
  }

  showToast(message: string, type: ToastType = 'success'): void {
    this.toasts.push({ message, type });
  }
}

/** An installed plugin "Kit" with nothing in it but the fields given. */
export function installedPlugin(fields: Partial<Plugin> = {}): Plugin {
  return {
    id: 'kit',
    manifest: { id: 'kit', name: 'Kit', version: '1', description: 'A kit.' },
    skills: [],
    commands: [],
    agents: [],
    mcpServers: [],
    hooks: [],
    source: 'github',
    sourceUrl: 'acme/kit',
    subPath: '',
    installedAt: '2025-01-01T00:00:00.000Z',
    enabled: true,
    ...fields,
  };
}
