import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '$lib/i18n';
import { settingsStore } from '$lib/stores/settings.svelte';
import type { McpServer } from '$lib/stores/settingsRecords';
import { sealed, useFakeHost } from '$lib/stores/testing/fakeHost';
import { resetSettings } from '$lib/stores/testing/settingsReset';
import { useFakeAiPeer } from '$lib/services/ai/testSupport';
import McpTab from './McpTab.svelte';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);

const host = useFakeHost();
const peer = useFakeAiPeer();

const USER: McpServer = {
  id: 'u1',
  name: 'Remote Tools',
  type: 'sse',
  url: 'http://localhost:1/sse',
  enabled: true,
  origin: 'user',
  headers: { Authorization: 'Bearer k' },
};
const PLUGIN: McpServer = {
  id: 'p1',
  name: 'Repo Tools',
  type: 'stdio',
  url: 'npx -y repo-tools',
  enabled: false,
  origin: 'plugin',
  pluginName: 'repo-plugin',
  env: { TOKEN: 't' },
};
// Loading drops such a server, but a list set while the window runs may hold one.
const HIDDEN: McpServer = { ...USER, id: 'h1', name: 'Terminal Shell' };

async function showTab(servers: McpServer[] = [USER, PLUGIN]) {
  host().seed({ mcp_servers: sealed(JSON.stringify(servers)) });
  resetSettings(settingsStore);
  await settingsStore.load();
  host().calls.length = 0;
  render(McpTab);
}

// The servers as the settings file holds them after the save that follows.
async function stored(): Promise<McpServer[]> {
  await vi.waitFor(() => expect(host().emitted.map((e) => e.event)).toContain('settings-updated'));
  const text = host().contents.mcp_servers as string;
  return JSON.parse(Buffer.from(text.slice(3), 'base64').toString('utf8'));
}

const row = (name: string) => screen.getByText(name).closest('li') as HTMLElement;
const dialog = () => screen.getByRole('dialog');
const saveButton = () => within(dialog()).getByRole('button', { name: 'Save' });

async function fill(fields: { name?: string; url?: string; type?: 'SSE (Remote)' | 'Stdio (Local)' }) {
  if (fields.type) await fireEvent.click(within(dialog()).getByRole('button', { name: fields.type }));
  if (fields.name !== undefined) await fireEvent.input(screen.getByLabelText('Name'), { target: { value: fields.name } });
  if (fields.url !== undefined) {
    const field = screen.queryByLabelText('Server URL') ?? screen.getByLabelText('Command');
    await fireEvent.input(field, { target: { value: fields.url } });
  }
}

async function advanced(label: string, text: string) {
  await fireEvent.click(within(dialog()).getByRole('tab', { name: 'Advanced Settings' }));
  await fireEvent.input(screen.getByLabelText(label), { target: { value: text } });
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  setLocale('en');
});

describe('the server list', () => {
  it('shows every server but the retired ones, with its origin, plugin and address', async () => {
    await showTab([USER, PLUGIN]);
    settingsStore.mcpServers = [USER, HIDDEN, PLUGIN];
    await tick();

    expect(screen.getAllByRole('listitem')).toHaveLength(2);
    expect(within(row('Remote Tools')).getByText('User')).toBeTruthy();
    expect(within(row('Remote Tools')).getByText('http://localhost:1/sse')).toBeTruthy();
    expect(within(row('Repo Tools')).getByText('Plugin')).toBeTruthy();
    expect(within(row('Repo Tools')).getByText('repo-plugin')).toBeTruthy();
    expect(row('Repo Tools').classList.contains('off')).toBe(true);
    expect(within(row('Repo Tools')).getByRole('switch').getAttribute('aria-checked')).toBe('false');
  });

  it('shows the empty state when nothing is listed', async () => {
    await showTab([]);
    expect(screen.getByText('No active MCP servers')).toBeTruthy();
    settingsStore.mcpServers = [HIDDEN];
    await tick();
    expect(screen.getByText('No active MCP servers')).toBeTruthy();
    expect(settingsStore.mcpServers).toHaveLength(1);
  });

  it('switches a server and saves', async () => {
    await showTab();
    await fireEvent.click(within(row('Repo Tools')).getByRole('switch'));
    expect((await stored()).map((s) => [s.id, s.enabled])).toEqual([
      ['u1', true],
      ['p1', true],
    ]);
  });

  it('deletes a server at once, a plugin one too, and saves', async () => {
    await showTab();
    await fireEvent.click(within(row('Repo Tools')).getByRole('button', { name: 'Remove Repo Tools' }));
    expect((await stored()).map((s) => s.id)).toEqual(['u1']);
    expect(screen.queryByText('Repo Tools')).toBeNull();
  });
});

describe('the server dialog', () => {
  it('adds a stdio server with its environment, without a reachability test', async () => {
    await showTab([]);
    await fireEvent.click(screen.getByRole('button', { name: 'New Server' }));
    expect(within(dialog()).getByText('New MCP Server')).toBeTruthy();
    await fill({ type: 'Stdio (Local)', name: 'Local', url: 'node server.mjs' });
    await advanced('Environment Variables (JSON)', '{"API_KEY": "abc"}');
    await fireEvent.click(saveButton());

    const [added] = await stored();
    expect(added).toEqual({
      id: expect.stringMatching(/^[0-9a-f-]{36}$/),
      name: 'Local',
      type: 'stdio',
      url: 'node server.mjs',
      env: { API_KEY: 'abc' },
      enabled: true,
      origin: 'user',
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(peer.requests).toHaveLength(0);
  });

  it('adds an HTTP server that answers the HEAD request', async () => {
    peer.reply('HEAD', '/mcp', { status: 200 });
    await showTab([]);
    await fireEvent.click(screen.getByRole('button', { name: 'New Server' }));
    await fill({ name: 'Remote', url: `${peer.url}/mcp` });
    await fireEvent.click(saveButton());

    const [added] = await stored();
    expect([added.type, added.url, added.headers]).toEqual(['sse', `${peer.url}/mcp`, undefined]);
    expect(peer.requests.map((r) => `${r.method} ${r.path}`)).toEqual(['HEAD /mcp']);
  });

  it.each([
    { name: 'a 405 status', reply: { status: 405 } },
    { name: 'a 500 status', reply: { status: 500 } },
  ])('refuses an HTTP server answering with $name', async ({ reply }) => {
    peer.reply('HEAD', '/mcp', reply);
    await showTab([]);
    await fireEvent.click(screen.getByRole('button', { name: 'New Server' }));
    await fill({ name: 'Remote', url: `${peer.url}/mcp` });
    await fireEvent.click(saveButton());

    expect(await within(dialog()).findByText('Could not reach the server. Check the URL and try again.')).toBeTruthy();
    expect(settingsStore.mcpServers).toEqual([]);
    expect(host().commands('plugin:store|set')).toEqual([]);
  });

  it('refuses an address where nothing listens', async () => {
    await showTab([]);
    await fireEvent.click(screen.getByRole('button', { name: 'New Server' }));
    await fill({ name: 'Remote', url: 'http://127.0.0.1:9/mcp' });
    await fireEvent.click(saveButton());
    expect(await within(dialog()).findByText(/Could not reach the server/)).toBeTruthy();
  });

  it('gives up on a server that does not answer after five seconds', async () => {
    peer.reply('HEAD', '/mcp', { hang: true });
    await showTab([]);
    await fireEvent.click(screen.getByRole('button', { name: 'New Server' }));
    await fill({ name: 'Remote', url: `${peer.url}/mcp` });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await fireEvent.click(saveButton());
    await vi.waitFor(() => expect(peer.requests).toHaveLength(1), { interval: 5 });

    expect(within(dialog()).getByRole('button', { name: 'Testing connection...' })).toHaveProperty('disabled', true);
    expect(within(dialog()).getByRole('button', { name: 'Cancel' })).toHaveProperty('disabled', true);
    await vi.advanceTimersByTimeAsync(4900);
    expect(within(dialog()).queryByText(/Could not reach the server/)).toBeNull();
    await vi.advanceTimersByTimeAsync(200);
    vi.useRealTimers();
    expect(await within(dialog()).findByText(/Could not reach the server/)).toBeTruthy();
    await expect(peer.requests[0].closed).resolves.toBe(true);
  });

  it.each([
    { name: 'headers as a list', type: 'SSE (Remote)' as const, label: 'Headers (JSON)', text: '["a"]' },
    { name: 'headers as null', type: 'SSE (Remote)' as const, label: 'Headers (JSON)', text: 'null' },
    { name: 'headers that are no JSON', type: 'SSE (Remote)' as const, label: 'Headers (JSON)', text: '{a: 1}' },
    { name: 'an environment value that is no text', type: 'Stdio (Local)' as const, label: 'Environment Variables (JSON)', text: '{"A": 1}' },
    { name: 'an environment as a list', type: 'Stdio (Local)' as const, label: 'Environment Variables (JSON)', text: '[]' },
  ])('refuses $name', async ({ type, label, text }) => {
    await showTab([]);
    await fireEvent.click(screen.getByRole('button', { name: 'New Server' }));
    await fill({ type, name: 'X', url: 'http://localhost:1/x' });
    await advanced(label, text);
    await fireEvent.click(saveButton());

    expect(within(dialog()).getByRole('alert').textContent).toBe('Enter a valid JSON object.');
    expect(settingsStore.mcpServers).toEqual([]);
    expect(peer.requests).toHaveLength(0);
  });

  it.each([
    { name: 'no name', fields: { name: '', url: 'node x' }, enabled: false },
    { name: 'no command', fields: { name: 'X', url: '' }, enabled: false },
    { name: 'blanks only', fields: { name: ' ', url: ' ' }, enabled: true },
  ])('enables the save button with $name: $enabled', async ({ fields, enabled }) => {
    await showTab([]);
    await fireEvent.click(screen.getByRole('button', { name: 'New Server' }));
    await fill({ type: 'Stdio (Local)', ...fields });
    expect(saveButton()).toHaveProperty('disabled', !enabled);
  });

  it("keeps a plugin server's id, switch, origin and plugin name when edited", async () => {
    await showTab();
    await fireEvent.click(within(row('Repo Tools')).getByRole('button', { name: 'Edit Repo Tools' }));
    expect(within(dialog()).getByText('Edit Server')).toBeTruthy();
    expect((screen.getByLabelText('Command') as HTMLInputElement).value).toBe('npx -y repo-tools');
    await fireEvent.click(within(dialog()).getByRole('tab', { name: 'Advanced Settings' }));
    expect((screen.getByLabelText('Environment Variables (JSON)') as HTMLTextAreaElement).value).toBe('{\n  "TOKEN": "t"\n}');
    await fireEvent.click(within(dialog()).getByRole('tab', { name: 'General' }));
    await fill({ name: 'Repo Tools 2' });
    await fireEvent.click(saveButton());

    expect((await stored())[1]).toEqual({ ...PLUGIN, name: 'Repo Tools 2' });
  });

  it('drops the headers of a server switched to stdio, and starts the next HTTP edit without them', async () => {
    await showTab([USER]);
    await fireEvent.click(within(row('Remote Tools')).getByRole('button', { name: 'Edit Remote Tools' }));
    await fill({ type: 'Stdio (Local)', url: 'node server.mjs' });
    await fireEvent.click(saveButton());
    const [edited] = await stored();
    expect(edited).toEqual({ id: 'u1', name: 'Remote Tools', type: 'stdio', url: 'node server.mjs', enabled: true, origin: 'user' });

    await fireEvent.click(within(row('Remote Tools')).getByRole('button', { name: 'Edit Remote Tools' }));
    await fill({ type: 'SSE (Remote)' });
    await fireEvent.click(within(dialog()).getByRole('tab', { name: 'Advanced Settings' }));
    expect((screen.getByLabelText('Headers (JSON)') as HTMLTextAreaElement).value).toBe('');
  });

  it('closes on Escape and on the backdrop, saving nothing', async () => {
    await showTab();
    await fireEvent.click(screen.getByRole('button', { name: 'New Server' }));
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();

    await fireEvent.click(screen.getByRole('button', { name: 'New Server' }));
    await fireEvent.click(dialog().parentElement as HTMLElement);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(host().commands('plugin:store|set')).toEqual([]);
  });
});
