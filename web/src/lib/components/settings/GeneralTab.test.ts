import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getLocale, setLocale } from '$lib/i18n';
import { settingsStore } from '$lib/stores/settings.svelte';
import { toastStore } from '$lib/stores/toast.store.svelte';
import { sealed, useFakeHost } from '$lib/stores/testing/fakeHost';
import { resetSettings } from '$lib/stores/testing/settingsReset';
import GeneralTab from './GeneralTab.svelte';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);

const host = useFakeHost();

const subagents = [
  { id: 'notes', name: 'Note Taker', enabled: true },
  { id: 'old', name: 'Retired', enabled: false },
];

async function showTab(file: Record<string, unknown> = {}, os = 'linux') {
  host().seed({ subagents: sealed(JSON.stringify(subagents)), ...file });
  host().answer('get_os_info', { os });
  resetSettings(settingsStore);
  await settingsStore.load();
  host().calls.length = 0;
  render(GeneralTab);
}

const toggle = (name: string) => fireEvent.click(screen.getByRole('switch', { name }));
const saved = () => vi.waitFor(() => expect(host().emitted.map((e) => e.event)).toContain('settings-updated'));

beforeEach(() => {
  localStorage.clear();
  toastStore.toast = { message: '', type: 'info', visible: false };
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setLocale('en');
});

describe('general settings', () => {
  it('shows its rows with the stored choices', async () => {
    await showTab({ autostart: 'true', meeting_agent_id: 'notes' });

    expect(screen.getByRole('heading', { name: 'General' })).toBeTruthy();
    expect((screen.getByLabelText('Language') as HTMLSelectElement).value).toBe('en');
    const agents = screen.getByLabelText('Meeting Agent') as HTMLSelectElement;
    expect([...agents.options].map((o) => o.textContent?.trim())).toEqual(['Main Agent (default)', 'Note Taker']);
    expect(agents.value).toBe('notes');
    expect(screen.getByRole('switch', { name: 'Start at login' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByText('Ctrl + Space')).toBeTruthy();
    expect(screen.getByText('Ctrl + M')).toBeTruthy();
  });

  it('switches the language of the screen and stores it', async () => {
    await showTab();
    await fireEvent.change(screen.getByLabelText('Language'), { target: { value: 'pt' } });

    expect(getLocale()).toBe('pt');
    expect(screen.getByRole('heading', { name: 'Geral' })).toBeTruthy();
    await saved();
    expect(host().file.locale).toBe('pt');
    expect(localStorage.getItem('locale')).toBe('pt');
  });

  it.each([
    { name: 'a disabled subagent', stored: 'old' },
    { name: 'an id no subagent has', stored: 'gone' },
  ])('shows the main agent selected for $name', async ({ stored }) => {
    await showTab({ meeting_agent_id: stored });
    expect((screen.getByLabelText('Meeting Agent') as HTMLSelectElement).value).toBe('');
  });

  it('stores the main agent as the empty text', async () => {
    await showTab({ meeting_agent_id: 'notes' });
    await fireEvent.change(screen.getByLabelText('Meeting Agent'), { target: { value: '' } });
    await saved();
    expect(settingsStore.meetingAgentId).toBeNull();
    expect(host().file.meeting_agent_id).toBe('');
  });

  it('turns start at login on through the service, then stores it', async () => {
    await showTab();
    await toggle('Start at login');
    await saved();
    expect(host().commands('plugin:autostart|')).toEqual(['plugin:autostart|enable']);
    expect(host().file.autostart).toBe('true');
    expect(screen.getByRole('switch', { name: 'Start at login' }).getAttribute('aria-checked')).toBe('true');
  });

  it('leaves start at login and the file as they were when the service fails', async () => {
    await showTab({ autostart: 'true' });
    host().fail('plugin:autostart|disable', 'Failed to remove the autostart entry: read-only file system');
    await toggle('Start at login');

    await vi.waitFor(() => expect(toastStore.toast.type).toBe('error'));
    expect(toastStore.toast.message).toBe(
      'Could not change start at login: Failed to remove the autostart entry: read-only file system',
    );
    expect(settingsStore.isAutostart).toBe(true);
    expect(host().writtenKeys()).toEqual([]);
  });

  it('tells the user when the settings could not be saved', async () => {
    await showTab();
    host().fail('plugin:store|save', 'Failed to save store quilm-secure.dat: disk full');
    await toggle('Start at login');

    await vi.waitFor(() => expect(toastStore.toast.type).toBe('error'));
    expect(toastStore.toast.message).toBe('Could not save the settings: Failed to save store quilm-secure.dat: disk full');
    expect(host().emitted).toEqual([]);
  });

  it('shows content protection off and disabled, with a note, where the system cannot provide it', async () => {
    await showTab({}, 'linux');
    expect(await screen.findByText(/Not available on Linux/)).toBeTruthy();
    const protection = screen.getByRole('switch', { name: 'Invisible Mode' }) as HTMLButtonElement;
    expect(protection.disabled).toBe(true);
    expect(protection.getAttribute('aria-checked')).toBe('false');
  });

  it('switches content protection of this window and stores it', async () => {
    await showTab({}, 'windows');
    const protection = screen.getByRole('switch', { name: 'Invisible Mode' }) as HTMLButtonElement;
    await vi.waitFor(() => expect(protection.disabled).toBe(false));
    await fireEvent.click(protection);
    await saved();

    const calls = host().calls.filter((call) => call.cmd === 'plugin:window|set_content_protected');
    expect(calls.map((call) => call.args)).toEqual([{ label: 'settings', value: false }]);
    expect(host().file.content_protection).toBe('false');
    expect(screen.queryByText(/Not available on Linux/)).toBeNull();
  });

  it.each([
    { name: 'OS Integration', key: 'os_integration_enabled', off: 'OS integration disabled', on: 'OS integration enabled!' },
    { name: 'Web Search', key: 'web_search_enabled', off: 'Web search disabled', on: 'Web search enabled!' },
  ])('switches $name in local storage only', async ({ name, key, off, on }) => {
    await showTab();
    const row = screen.getByRole('switch', { name }).closest('.settings-row') as HTMLElement;
    expect(within(row).getByText('Status: Connected ✓')).toBeTruthy();

    await toggle(name);
    expect(localStorage.getItem(key)).toBe('false');
    expect(toastStore.toast).toEqual({ message: off, type: 'info', visible: true });
    expect(within(row).getByText('Status: Disconnected')).toBeTruthy();

    await toggle(name);
    expect(localStorage.getItem(key)).toBe('true');
    expect(toastStore.toast).toEqual({ message: on, type: 'success', visible: true });
    expect(host().writtenKeys()).toEqual([]);
    expect(host().emitted).toEqual([]);
  });

  it('reads a switched-off tool from local storage', async () => {
    localStorage.setItem('web_search_enabled', 'false');
    await showTab();
    expect(screen.getByRole('switch', { name: 'Web Search' }).getAttribute('aria-checked')).toBe('false');
    expect(screen.getByRole('switch', { name: 'OS Integration' }).getAttribute('aria-checked')).toBe('true');
  });
});

describe('deleting every session', () => {
  async function openDialog() {
    await fireEvent.click(screen.getByRole('button', { name: 'Delete All Sessions' }));
    return screen.getByRole('dialog', { name: 'Conversation Sessions' });
  }

  beforeEach(() => showTab());

  it('asks first, and Escape or the backdrop closes the question', async () => {
    const dialog = await openDialog();
    expect(within(dialog).getByText('Are you sure? This will permanently delete all conversations.')).toBeTruthy();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();

    const again = await openDialog();
    await fireEvent.click(again.parentElement as HTMLElement);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(host().commands('delete_all_sessions')).toEqual([]);
  });

  it.each([
    { name: 'deleted', failure: undefined, toast: { message: 'All sessions deleted', type: 'success' }, told: ['sessions-deleted'] },
    {
      name: 'refused',
      failure: 'database is locked',
      toast: { message: 'Failed to delete sessions: database is locked', type: 'error' },
      told: [],
    },
  ])('reports the sessions $name and closes the question', async ({ failure, toast, told }) => {
    const dialog = await openDialog();
    if (failure) host().fail('delete_all_sessions', failure);
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Delete All Sessions' }));

    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(host().commands('delete_all_sessions')).toEqual(['delete_all_sessions']);
    expect(toastStore.toast).toMatchObject(toast);
    // Every window's history store hears of it and drops its session.
    expect(host().emitted.map((e) => e.event).filter((event) => event === 'sessions-deleted')).toEqual(told);
  });
});
