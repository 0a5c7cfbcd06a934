import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getLocale, setLocale } from '$lib/i18n';
import { SecureStorage } from './secureStorage';
import { SettingsStore, settingsStore } from './settings.svelte';
import { ToastStore } from './toast.store.svelte';
import { sealed, useFakeHost } from './testing/fakeHost';
import type { InvokeArgs } from '$lib/host';
import type { Plugin, Skill, Subagent } from './settingsRecords';

vi.mock('$lib/host', async () => (await import('./testing/fakeHost')).fakeHostModule);

const host = useFakeHost();
const stores: SettingsStore[] = [];

// One window's store, as the page builds it, over the current fake host.
function windowStore(): SettingsStore {
  const local = () => localStorage;
  const store = new SettingsStore({
    storage: new SecureStorage({ localStorage: local }),
    toasts: new ToastStore(),
    localStorage: local,
    autoStart: false,
  });
  stores.push(store);
  return store;
}

async function loaded(): Promise<SettingsStore> {
  const store = windowStore();
  await store.load();
  return store;
}

const SAVED_KEYS = [
  'locale',
  'ai_selected_provider',
  'ai_configs',
  'mcp_servers',
  'skills',
  'hooks',
  'subagents',
  'plugins',
  'memories',
  'autostart',
  'content_protection',
  'validated_providers',
  'meeting_agent_id',
];

beforeAll(async () => {
  // The module's own store follows the first fake host; the tests build theirs.
  await settingsStore.ready;
  settingsStore.stop();
});

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  for (const store of stores.splice(0)) store.stop();
  vi.restoreAllMocks();
  setLocale('en');
});

describe('loading', () => {
  it.each([
    { name: 'an empty file', file: {}, locale: 'en', provider: 'groq', autostart: false, protection: true },
    {
      name: 'regional Portuguese and set flags',
      file: { locale: 'pt-BR', ai_selected_provider: 'openai', autostart: 'true', content_protection: 'false' },
      locale: 'pt',
      provider: 'openai',
      autostart: true,
      protection: false,
    },
    {
      name: 'texts that are not the flags',
      file: { locale: 'es', ai_selected_provider: '', autostart: 'TRUE', content_protection: 'no' },
      locale: 'en',
      provider: 'groq',
      autostart: false,
      protection: true,
    },
  ])('reads the plain keys of $name', async ({ file, locale, provider, autostart, protection }) => {
    host().seed(file);
    const store = await loaded();

    expect(store.locale).toBe(locale);
    expect(getLocale()).toBe(locale);
    expect(localStorage.getItem('locale')).toBe(locale);
    expect(store.selectedProvider).toBe(provider);
    expect(store.isAutostart).toBe(autostart);
    expect(store.contentProtection).toBe(protection);
    const protect = host().calls.find((call) => call.cmd === 'plugin:window|set_content_protected');
    expect(protect?.args).toEqual({ label: 'settings', value: protection });
  });

  it('goes on loading when content protection cannot be switched', async () => {
    host().seed({ ai_configs: sealed('{"openai":{"apiKey":"sk-1"}}') });
    host().fail('plugin:window|set_content_protected', 'content protection is not supported on X11');
    const store = await loaded();

    expect(store.configs.openai.apiKey).toBe('sk-1');
    expect(console.warn).toHaveBeenCalledWith('Failed to set content protection on load:', expect.any(String));
  });

  it('decrypts the lists and fills in what older records lack', async () => {
    host().seed({
      ai_configs: sealed(JSON.stringify({ openai: { apiKey: 'sk-1' }, nosuch: { apiKey: 'x' } })),
      mcp_servers: sealed(
        JSON.stringify([
          { id: 'a', name: 'Files', type: 'stdio', url: 'files-server' },
          { id: 'b', name: 'My LOCAL FileSystem', type: 'stdio', url: 'fs' },
          { id: 'c', name: 'Off', type: 'sse', url: 'http://localhost:9', enabled: false, origin: 'plugin' },
        ]),
      ),
      skills: sealed(JSON.stringify([{ id: 's', name: 'S', description: '', enabled: true }])),
      subagents: sealed(JSON.stringify([{ id: 'p', name: 'P', pluginName: 'kit', origin: 'user' }, { id: 'u', name: 'U' }])),
      plugins: JSON.stringify([{ manifest: { name: 'kit' }, commands: [], enabled: true }]),
      validated_providers: JSON.stringify({ openai: true }),
      meeting_agent_id: 'u',
    });
    const store = await loaded();

    expect(store.configs.openai).toEqual({ apiKey: 'sk-1', baseUrl: 'https://api.openai.com/v1', model: '', maxTokens: 4096 });
    expect(store.configs).not.toHaveProperty('nosuch');
    expect(store.mcpServers.map((s) => [s.id, s.enabled, s.origin])).toEqual([
      ['a', true, 'user'],
      ['c', false, 'plugin'],
    ]);
    expect(store.skills[0].origin).toBe('user');
    expect(store.subagents.map((s) => s.origin)).toEqual(['plugin', 'user']);
    expect(store.enabledPlugins.map((p) => p.manifest.name)).toEqual(['kit']);
    expect(store.isProviderValidated('openai')).toBe(true);
    expect(store.isProviderValidated('groq')).toBe(false);
    expect(store.meetingAgentId).toBe('u');
    // The retired server is gone from the file as well.
    expect(host().file.mcp_servers).toBe(sealed(JSON.stringify(store.mcpServers)));
  });

  it('reads a list stored before encryption and encrypts it at the next save', async () => {
    const plain = JSON.stringify([{ id: 'h', name: 'Daily', prompt: 'p', trigger: { type: 'manual' }, enabled: true }]);
    host().seed({ hooks: plain });
    const store = await loaded();
    expect(store.hooks.map((h) => h.id)).toEqual(['h']);

    await store.save();
    expect(host().file.hooks).toBe(sealed(plain));
  });

  it.each([
    { name: 'the empty text', stored: '', id: null },
    { name: 'an id', stored: 'sub-1', id: 'sub-1' },
  ])('reads a meeting agent of $name', async ({ stored, id }) => {
    host().seed({ meeting_agent_id: stored });
    expect((await loaded()).meetingAgentId).toBe(id);
  });
});

describe('a record that cannot be read', () => {
  const configs = sealed(JSON.stringify({ openai: { apiKey: 'sk-kept' } }));

  it.each([
    { name: 'does not decrypt', file: { ai_configs: 'v9:from-another-machine' }, refuse: false },
    { name: 'is refused by the store', file: { ai_configs: configs }, refuse: true },
    { name: 'is not JSON', file: { ai_configs: sealed('{"openai":') }, refuse: false },
    { name: 'is not an object', file: { ai_configs: sealed('[1]') }, refuse: false },
  ])('survives the next save when it $name', async ({ file, refuse }) => {
    host().seed({ ...file, skills: sealed('[]') });
    if (refuse) host().fail('plugin:store|get', (args) => (args.key === 'ai_configs' ? 'Store read failed' : undefined));
    const store = await loaded();
    expect(store.configs.openai.apiKey).toBe('');

    await store.save();
    expect(host().file.ai_configs).toBe(file.ai_configs);
    expect(host().writtenKeys()).toEqual(SAVED_KEYS.filter((key) => key !== 'ai_configs'));
    expect(host().emitted.map((e) => e.event)).toEqual(['settings-updated']);

    // Once the user sets a key, the new configuration is what gets stored.
    store.configs.openai.apiKey = 'sk-new';
    await store.save();
    expect(host().file.ai_configs).toBe(sealed(JSON.stringify(store.configs)));
  });

  it('counts a tool server without a name as unreadable, keeping the whole list', async () => {
    const servers = sealed(JSON.stringify([{ id: 'a', name: 'Files' }, { id: 'b' }]));
    host().seed({ mcp_servers: servers });
    const store = await loaded();
    expect(store.mcpServers).toEqual([]);

    await store.save();
    expect(host().file.mcp_servers).toBe(servers);
  });
});

describe('saving', () => {
  it('writes every key in order, secrets encrypted, then tells every window', async () => {
    host().seed({ locale: 'en' });
    const settings = await loaded();
    const spotlight = windowStore();
    await spotlight.start();
    await settings.start();

    settings.configs.openai.apiKey = 'sk-secret';
    settings.selectedProvider = 'openai';
    settings.locale = 'pt';
    settings.isAutostart = true;
    await settings.save();

    expect(host().writtenKeys()).toEqual(SAVED_KEYS);
    expect(JSON.stringify(host().file)).not.toContain('sk-secret');
    expect(host().file).toMatchObject({
      locale: 'pt',
      ai_selected_provider: 'openai',
      ai_configs: sealed(JSON.stringify(settings.configs)),
      mcp_servers: sealed('[]'),
      plugins: '[]',
      autostart: 'true',
      content_protection: 'true',
      meeting_agent_id: '',
    });
    expect(localStorage.getItem('locale')).toBe('pt');
    expect(host().emitted.map((e) => e.event)).toEqual(['settings-updated']);
    await vi.waitFor(() => expect(spotlight.configs.openai.apiKey).toBe('sk-secret'));
    expect(spotlight.selectedProvider).toBe('openai');
  });

  it('stops at a write that fails, rejects with its text and tells no window', async () => {
    const store = await loaded();
    host().fail('plugin:store|save', (args) => (host().contents.skills ? 'Failed to save store: disk full' : undefined));

    await expect(store.save()).rejects.toBe('Failed to save store: disk full');
    expect(host().writtenKeys()).toEqual(SAVED_KEYS.slice(0, SAVED_KEYS.indexOf('skills') + 1));
    expect(host().file).not.toHaveProperty('skills');
    expect(host().emitted).toEqual([]);
  });

  it('without the settings file, keeps the plain keys before the first secret and refuses it', async () => {
    host().fail('plugin:store|load', 'Command plugin:store|load not allowed by ACL');
    const store = await loaded();
    store.selectedProvider = 'mistral';

    await expect(store.save()).rejects.toThrow(/^SECURE_STORE_UNAVAILABLE: /);
    expect(localStorage.getItem('ai_selected_provider')).toBe('mistral');
    expect(localStorage.getItem('autostart')).toBeNull();
    expect(host().emitted.map((e) => e.event)).toEqual(['secure-storage-unavailable']);
  });

  it('stores no meeting agent as the empty text, which the other window reads as none', async () => {
    host().seed({ meeting_agent_id: 'sub-1' });
    const settings = await loaded();
    const spotlight = windowStore();
    await spotlight.start();
    expect(spotlight.meetingAgentId).toBe('sub-1');

    settings.meetingAgentId = null;
    await settings.save();
    expect(host().file.meeting_agent_id).toBe('');
    await vi.waitFor(() => expect(spotlight.meetingAgentId).toBeNull());
  });

  it('writes the selected provider alone when it is updated', async () => {
    const store = await loaded();
    await store.updateSelectedProvider('deepseek');
    expect(host().writtenKeys()).toEqual(['ai_selected_provider']);
    expect(host().file.ai_selected_provider).toBe('deepseek');
    expect(host().emitted).toEqual([]);
  });

  it('saves in the background after adding, changing and removing a subagent', async () => {
    const store = await loaded();
    const subagent = { id: 'a', name: 'Writer', enabled: false } as Subagent;
    void store.addSubagent(subagent);
    void store.updateSubagent('a', { enabled: true });
    await vi.waitFor(() => expect(host().emitted).toHaveLength(2));
    expect(host().file.subagents).toBe(sealed(JSON.stringify([{ ...subagent, enabled: true }])));

    void store.removeSubagent('a');
    await vi.waitFor(() => expect(host().file.subagents).toBe(sealed('[]')));
  });
});

describe('following the other window', () => {
  it.each([
    { key: 'skills', reloads: true },
    { key: 'ai_selected_provider', reloads: true },
    { key: 'hook_results', reloads: false },
  ])('reloads on a shared-storage change of $key: $reloads', async ({ key, reloads }) => {
    const store = windowStore();
    await store.start();
    host().contents.ai_selected_provider = 'xai';

    window.dispatchEvent(new StorageEvent('storage', { key }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    await vi.waitFor(() => expect(store.selectedProvider).toBe(reloads ? 'xai' : 'groq'));
  });

  it('keeps an edit made while its own save is reloading, and takes what the other window saves', async () => {
    const [saving, other] = [windowStore(), windowStore()];
    await Promise.all([saving.start(), other.start()]);

    saving.configs.groq.apiKey = 'gsk_first';
    await saving.save();
    // The user goes on typing while both windows reload.
    saving.configs.groq.apiKey = 'gsk_first_and_more';
    await vi.waitFor(() => expect(other.configs.groq.apiKey).toBe('gsk_first'));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(saving.configs.groq.apiKey).toBe('gsk_first_and_more');

    other.selectedProvider = 'xai';
    await other.save();
    await vi.waitFor(() => expect(saving.selectedProvider).toBe('xai'));
    expect(saving.configs.groq.apiKey).toBe('gsk_first_and_more');
  });

  it('lets no earlier reload land after a later one', async () => {
    const store = windowStore();
    await store.start();
    const keyOf = (apiKey: string) => sealed(JSON.stringify({ openai: { apiKey } }));
    // The first reload's read of the configurations answers late, with what the store held then.
    let release = () => {};
    const late = new Promise<void>((resolve) => (release = resolve));
    const invoke = host().invoke;
    let first = true;
    host().invoke = async <T,>(cmd: string, args?: InvokeArgs): Promise<T> => {
      const answer = await invoke<T>(cmd, args);
      if (cmd === 'plugin:store|get' && args?.key === 'ai_configs' && first) {
        first = false;
        await late;
      }
      return answer;
    };

    host().contents.ai_configs = keyOf('sk-old');
    host().deliver('settings-updated');
    await vi.waitFor(() => expect(first).toBe(false));
    host().contents.ai_configs = keyOf('sk-new');
    host().deliver('settings-updated');
    await new Promise((resolve) => setTimeout(resolve, 10));
    release();

    await vi.waitFor(() => expect(store.configs.openai.apiKey).toBe('sk-new'));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(store.configs.openai.apiKey).toBe('sk-new');
  });

  it('keeps what it saved over a reload whose read was asked before the save', async () => {
    const store = windowStore();
    await store.start();
    store.configs.groq.apiKey = 'gsk_saved';
    await store.save();
    await new Promise((resolve) => setTimeout(resolve, 10));
    // Every read of the configurations answers what was stored when it was
    // asked, once let go.
    const held: (() => void)[] = [];
    const invoke = host().invoke;
    host().invoke = async <T,>(cmd: string, args?: InvokeArgs): Promise<T> => {
      const answer = await invoke<T>(cmd, args);
      if (cmd === 'plugin:store|get' && args?.key === 'ai_configs') await new Promise<void>((resolve) => held.push(resolve));
      return answer;
    };

    // The other window's save starts a reload; the user types and leaves the
    // field, whose save lands before the reload's read answers.
    host().deliver('settings-updated');
    await vi.waitFor(() => expect(held).toHaveLength(1));
    store.configs.groq.apiKey = 'gsk_typed';
    await store.save();
    held.shift()!();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(store.configs.groq.apiKey).toBe('gsk_typed');

    // Leaving the field again stores what it shows.
    await store.save();
    for (const release of held.splice(0)) release();
    const stored = String(host().contents.ai_configs).slice(sealed('').length);
    expect(JSON.parse(Buffer.from(stored, 'base64').toString('utf8')).groq.apiKey).toBe('gsk_typed');
  });

  it('stops reloading once stopped', async () => {
    const store = windowStore();
    await store.start();
    store.stop();
    host().contents.locale = 'pt';
    host().deliver('settings-updated');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.locale).toBe('en');
  });
});

describe('prompt texts', () => {
  const skill = (fields: Partial<Skill>): Skill => ({ id: 'x', name: 'X', description: 'd', enabled: true, ...fields });
  const plugin = (name: string, enabled = true) => ({ manifest: { name }, commands: [], enabled }) as unknown as Plugin;

  it.each([
    { name: 'leaves out switched-off memories', enabled: [undefined, false], text: 'H\n- [Work] first' },
    { name: 'is empty when every memory is off', enabled: [false, false], text: '' },
  ])('the memory text $name', ({ enabled, text }) => {
    const store = windowStore();
    store.memories = [
      { id: '1', content: 'first', category: 'Work', createdAt: '', enabled: enabled[0] },
      { id: '2', content: 'second', category: 'Personal', createdAt: '', enabled: enabled[1] },
    ];
    expect(store.getMemoriesSystemPrompt('H')).toBe(text);
  });

  it('lists the main agent skills between header and footer', () => {
    const store = windowStore();
    store.skills = [
      skill({ name: 'Git', description: 'Commits', content: 'Use git' }),
      skill({ name: 'Reserved', subagentId: 'a' }),
      skill({ name: 'Off', enabled: false }),
      skill({ name: 'Bare', description: 'No body' }),
    ];
    expect(store.getSkillsSystemPrompt('HEAD', '|END')).toBe(
      'HEAD\n### Skill: Git\nCommits\nUse git\n\n### Skill: Bare\nNo body|END',
    );
    expect(windowStore().getSkillsSystemPrompt('HEAD', 'END')).toBe('');
  });

  it('lists the skills of enabled plugins, leaving out the one named', () => {
    const store = windowStore();
    store.plugins = [plugin('kit'), plugin('off', false)];
    store.skills = [
      skill({ name: 'A', description: 'da', content: 'ca', pluginName: 'kit' }),
      skill({ name: 'Gone', pluginName: 'kit', removed: true }),
      skill({ name: 'B', pluginName: 'off' }),
    ];
    expect(store.pluginsSystemPrompt).toBe('\n\n## Plugin Skills & Domain Knowledge\n### Skill: A\nda\n\nca\n\n');
    expect(store.getPluginSkillsSystemPrompt('kit')).toBe('\n\n## Plugin Skills & Domain Knowledge\n');
    store.locale = 'pt';
    expect(store.getPluginSkillsSystemPrompt('kit')).toBe('\n\n## Skills de Plugins e Conhecimento de Domínio\n');
    store.plugins = [];
    expect(store.pluginsSystemPrompt).toBe('');
  });
});

it('shows its notices through the window toast', () => {
  const toasts = new ToastStore();
  const store = new SettingsStore({ toasts, autoStart: false });
  store.showToast('Saved');
  expect(store.toast).toEqual({ message: 'Saved', type: 'success', visible: true });
  expect(toasts.toast).toBe(store.toast);
});
