// Every text a screen shows comes from the catalogue. The screens are drawn in
// Portuguese with each of its texts marked as ⟦text⟧: once the marked texts
// and the data a screen was given are taken away, no word may be left.
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Component } from 'svelte';
import { PROVIDERS } from '$lib/constants/providers';
import { setLocale, t } from '$lib/i18n';
import { ProviderStatusError, ProviderUnreachableError, providerFailureText } from '$lib/services/ai/providerFailure';
import { settingsStore } from '$lib/stores/settings.svelte';
import { sealed, useFakeHost } from '$lib/stores/testing/fakeHost';
import { resetSettings } from '$lib/stores/testing/settingsReset';
import { TicketStore } from '$lib/stores/tickets.svelte';
import AiTab from '$lib/components/settings/AiTab.svelte';
import GeneralTab from '$lib/components/settings/GeneralTab.svelte';
import SecurityTab from '$lib/components/settings/SecurityTab.svelte';
import ChatHistory from '$lib/components/spotlight/ChatHistory.svelte';
import ConfirmationDialog from '$lib/components/spotlight/ConfirmationDialog.svelte';
import HistoryDropdown from '$lib/components/spotlight/HistoryDropdown.svelte';
import ModelSelectorDropdown from '$lib/components/spotlight/ModelSelectorDropdown.svelte';
import type { MessageTree } from './lookup';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);
vi.mock('$lib/host/shell', () => ({ open: vi.fn(async () => {}) }));
vi.mock('$lib/i18n/locales/pt', async (original) => {
  const { pt } = await original<typeof import('./locales/pt')>();
  const marked = (tree: MessageTree): MessageTree =>
    Object.fromEntries(Object.entries(tree).map(([name, entry]) => [name, typeof entry === 'string' ? `⟦${entry}⟧` : marked(entry)]));
  return { pt: marked(pt) };
});

const host = useFakeHost();
const anchor = { top: 10, left: 10, bottom: 40, right: 50 };

afterAll(() => setLocale('en'));
beforeEach(() => {
  localStorage.clear();
  resetSettings(settingsStore);
  setLocale('pt');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** The words the page shows, in its text and its hints, outside the marks and the given data. */
function unmarkedWords(data: readonly string[]): string[] {
  const hints = [...document.body.querySelectorAll('[title], [aria-label], [placeholder], [alt]')].flatMap((element) =>
    ['title', 'aria-label', 'placeholder', 'alt'].map((name) => element.getAttribute(name) ?? ''),
  );
  const options = [...document.body.querySelectorAll('option')].map((option) => option.textContent ?? '');
  let shown = [document.body.textContent ?? '', ...hints].join('\n');
  // Innermost marks first: a text may hold another as a value.
  for (let before = ''; before !== shown; ) {
    before = shown;
    shown = shown.replace(/⟦[^⟦⟧]*⟧/g, ' ');
  }
  for (const value of [...data, ...options.filter((text) => !text.includes('⟦'))].sort((a, b) => b.length - a.length)) {
    shown = shown.split(value).join(' ');
  }
  return shown.match(/\p{L}+/gu) ?? [];
}

async function showSettings(screenComponent: Component, file: Record<string, unknown> = {}): Promise<void> {
  // Loading the settings makes their language the window's.
  host().seed({ locale: 'pt', ...file });
  host().answer('get_os_info', { os: 'linux' });
  await settingsStore.load();
  render(screenComponent);
}

describe('screens in Portuguese', () => {
  it('the history picker: rows, dates and counts', async () => {
    const store = new TicketStore({ autoStart: false });
    await store.startSession();
    await store.startSession();
    const [older, newer] = host().history.sessions;
    Object.assign(older, { title: 'Plano de viagem', started_at: Math.floor(Date.now() / 1000) - 86_400, user_message_count: 1, agent_message_count: 0 });
    Object.assign(newer, { title: null, started_at: Math.floor(Date.now() / 1000), user_message_count: 1, agent_message_count: 1 });
    render(HistoryDropdown, { props: { anchorRect: anchor, onSelect: vi.fn(), onClose: vi.fn(), store } });
    await vi.waitFor(() => expect(screen.getAllByTestId('history-row')).toHaveLength(2));
    expect(unmarkedWords(['Plano de viagem'])).toEqual([]);
  });

  it('the model picker', async () => {
    settingsStore.validatedProviders = { openai: true };
    const ai = { fetchModels: vi.fn(async () => ['gpt-4o']) };
    render(ModelSelectorDropdown, { props: { anchorRect: anchor, onSelect: vi.fn(), onClose: vi.fn(), ai } });
    await screen.findByTestId('model-option');
    expect(unmarkedWords(['OpenAI', 'gpt-4o'])).toEqual([]);
  });

  it('the AI tab after a failed test: description, labels and the failure', async () => {
    await showSettings(AiTab, {
      ai_selected_provider: 'openai',
      ai_configs: sealed(JSON.stringify({ openai: { apiKey: 'sk-x', baseUrl: 'http://127.0.0.1:9/v1' } })),
      validated_providers: JSON.stringify({ openai: true }),
    });
    await fireEvent.click(screen.getByRole('button'));
    await screen.findByRole('alert');
    expect(unmarkedWords(['OpenAI', 'http://127.0.0.1:9', ...PROVIDERS.map((row) => row.name)])).toEqual([]);
  });

  it('the general tab', async () => {
    await showSettings(GeneralTab, { subagents: sealed(JSON.stringify([{ id: 'n', name: 'Anotador', enabled: true }])) });
    await screen.findAllByRole('switch');
    expect(unmarkedWords(['Anotador', 'Ctrl', 'Português (BR)', 'English'])).toEqual([]);
  });

  it('the security log: kinds, risks and decisions', async () => {
    host().seed({
      audit_log: JSON.stringify([
        { timestamp: '2025-03-01T10:00:05.000Z', type: 'tool_call', toolName: 'native__shell_bash', toolArgs: '{"command":"ls"}', riskLevel: 'exec', approved: true },
        { timestamp: '2025-03-01T10:00:04.000Z', type: 'tool_result', toolName: 'native__shell_bash', details: 'notes.txt' },
        { timestamp: '2025-03-01T10:00:03.000Z', type: 'tool_call', toolName: 'native__write_file', toolArgs: '{"path":"/tmp/a"}', riskLevel: 'write', approved: false },
      ]),
    });
    render(SecurityTab);
    await vi.waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(3));
    expect(unmarkedWords(['native__shell_bash', 'native__write_file', '{"command":"ls"}', '{"path":"/tmp/a"}', 'notes.txt'])).toEqual([]);
  });

  it('the confirmation of a native tool', () => {
    render(ConfirmationDialog, {
      props: {
        show: true, toolName: 'native__write_file', toolArgs: '{"path":"/tmp/a"}', riskLevel: 'write',
        serverName: 'Linux OS Integration', onConfirm: vi.fn(), onCancel: vi.fn(), onAlwaysAllow: vi.fn(),
      },
    });
    expect(unmarkedWords(['Write File', 'path', '/tmp/a'])).toEqual([]);
  });

  it.each([
    { name: 'cannot be reached', failure: new ProviderUnreachableError('openai', 'http://127.0.0.1:9', new TypeError('Load failed')) },
    { name: 'answers a failure status', failure: new ProviderStatusError('openai request failed: 502 - <html>', 'openai', 502, 'Bad Gateway', undefined) },
  ])('a message whose provider $name, with its reason', ({ failure }) => {
    const text = `${t('spotlight.error')}: ${providerFailureText(failure)}`;
    render(ChatHistory, {
      props: { messages: [{ id: 'u', role: 'user', content: 'Olá', error: true }], onretry: vi.fn(), failure: { messageId: 'u', text } },
    });
    // The status and its reason phrase are the protocol's own words.
    expect(unmarkedWords(['Olá', 'OpenAI', 'http://127.0.0.1:9', 'Bad Gateway'])).toEqual([]);
  });
});
