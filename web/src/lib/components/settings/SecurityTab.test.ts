import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useFakeHost } from '$lib/stores/testing/fakeHost';
import type { AuditEntry } from '$lib/utils/auditLogger';
import SecurityTab from './SecurityTab.svelte';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);

const host = useFakeHost();

const ENTRIES: AuditEntry[] = [
  { timestamp: '2025-03-01T10:00:05.000Z', type: 'tool_call', toolName: 'native__shell_bash', toolArgs: '{"command":"ls"}', riskLevel: 'exec', approved: true },
  { timestamp: '2025-03-01T10:00:04.000Z', type: 'tool_result', toolName: 'native__shell_bash', details: 'notes.txt' },
  { timestamp: '2025-03-01T10:00:03.000Z', type: 'tool_call', toolName: 'native__write_file', toolArgs: '{"path":"/tmp/a"}', riskLevel: 'write', approved: false },
  { timestamp: '2025-03-01T10:00:02.000Z', type: 'message', role: 'assistant', details: 'Pronto', tokens: { prompt: 100, completion: 20, total: 120 } },
  { timestamp: '2025-03-01T10:00:01.000Z', type: 'message', role: 'user', details: 'Liste meus arquivos com SHELL', tokens: { prompt: 5, completion: 1, total: 6 } },
];

async function showTab(entries: AuditEntry[] = ENTRIES) {
  host().seed({ audit_log: JSON.stringify(entries) });
  render(SecurityTab);
  await screen.findByRole('heading', { name: /^Log Entries/ });
  await vi.waitFor(() => expect(screen.queryByText('Loading...')).toBeNull());
}

const rows = () => screen.queryAllByRole('listitem');

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('security tab', () => {
  it('lists every entry with its badges, and sums the tokens', async () => {
    await showTab();
    expect(screen.getByRole('heading', { name: 'Log Entries (5)' })).toBeTruthy();
    expect(screen.getByTestId('token-sums').textContent?.replace(/\s+/g, ' ').trim()).toBe('↑ 105 in ↓ 21 out ∑ 126 Tokens');
    expect(rows()).toHaveLength(5);
    const [call, , denied, answer] = rows();
    expect(within(call).getByText('Tool Calls')).toBeTruthy();
    expect(within(call).getByText('Risk: execute')).toBeTruthy();
    expect(within(call).getByText('Approved')).toBeTruthy();
    expect(within(call).getByText('{"command":"ls"}')).toBeTruthy();
    expect(within(denied).getByText('Denied')).toBeTruthy();
    expect(within(answer).queryByText('Messages')).toBeNull();
    expect(within(answer).getByText('↑ 100 in')).toBeTruthy();
    expect(within(answer).getByText('∑ 120')).toBeTruthy();
  });

  it('searches "SHELL" in tool names, details and arguments, with the type filter', async () => {
    await showTab();
    await fireEvent.input(screen.getByRole('searchbox'), { target: { value: 'SHELL' } });
    expect(rows()).toHaveLength(3);

    await fireEvent.change(screen.getByLabelText('Filter by type'), { target: { value: 'tool_call' } });
    expect(rows()).toHaveLength(1);
    expect(within(rows()[0]).getByText('native__shell_bash')).toBeTruthy();
    // The heading counts what is loaded, not what passes.
    expect(screen.getByRole('heading', { name: 'Log Entries (5)' })).toBeTruthy();

    await fireEvent.change(screen.getByLabelText('Filter by type'), { target: { value: 'error' } });
    expect(screen.getByText('No entries match the filter.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect((screen.getByRole('searchbox') as HTMLInputElement).value).toBe('');
  });

  it('clears the log after asking, and not when the question is cancelled', async () => {
    await showTab();
    await fireEvent.click(screen.getByRole('button', { name: 'Clear Log' }));
    const question = screen.getByRole('dialog', { name: 'Clear audit log?' });
    await fireEvent.click(within(question).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(rows()).toHaveLength(5);

    await fireEvent.click(screen.getByRole('button', { name: 'Clear Log' }));
    await fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Clear Log' }));
    await vi.waitFor(() => expect(screen.getByRole('heading', { name: 'Log Entries (0)' })).toBeTruthy());
    expect(host().file.audit_log).toBe('[]');
    expect((screen.getByRole('button', { name: 'Clear Log' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByTestId('token-sums')).toBeNull();
  });

  it('shows an empty list for a stored value that is not JSON', async () => {
    host().seed({ audit_log: '{{' });
    render(SecurityTab);
    expect(await screen.findByText('No entries match the filter.')).toBeTruthy();
  });
});
