import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import ConfirmationDialog from './ConfirmationDialog.svelte';

afterEach(cleanup);

function show(props: { toolName?: string; toolArgs?: string; riskLevel?: 'write' | 'exec' | 'critical'; serverName?: string } = {}) {
  const handlers = { onConfirm: vi.fn(), onCancel: vi.fn(), onAlwaysAllow: vi.fn() };
  render(ConfirmationDialog, {
    show: true,
    toolName: 'native__shell_powershell',
    toolArgs: '{}',
    riskLevel: 'exec',
    ...props,
    ...handlers,
  });
  return handlers;
}

const argumentText = () => [...screen.getByTestId('confirmation-arguments').children].map((line) => line.textContent);
const LONG = 'x'.repeat(100);

describe('confirmation dialog', () => {
  it.each([
    { riskLevel: 'critical' as const, title: 'Critical Operation', message: 'This operation can permanently damage your system or data.' },
    { riskLevel: 'exec' as const, title: 'Command Execution', message: 'This operation executes system commands.' },
    { riskLevel: 'write' as const, title: 'File/Data Modification', message: 'This operation can modify or send data.' },
  ])('heads a $riskLevel call with its title', ({ riskLevel, title, message }) => {
    show({ riskLevel });
    const dialog = screen.getByRole('dialog', { name: title });
    expect(within(dialog).getByText(message)).toBeTruthy();
  });

  it('names the tool in words, with its server', () => {
    show({ serverName: 'Linux OS Integration' });
    expect(screen.getByText('Shell Powershell')).toBeTruthy();
    expect(screen.getByText('Linux OS Integration')).toBeTruthy();
  });

  it('cuts a tool name of 800 characters at 120, with an ellipsis', () => {
    show({ toolName: `hostile__${'x'.repeat(800)}`, serverName: 'Hostile' });
    expect(screen.getByText(`X${'x'.repeat(119)}…`)).toBeTruthy();
  });

  it('shows a write with short values and hidden secrets', () => {
    const toolArgs = JSON.stringify({ path: 'C:\\Users\\ana\\notes.txt', apiKey: 'sk-123', content: LONG, options: { token: 't', mode: 'a' } });
    show({ toolName: 'native__write_file', riskLevel: 'write', toolArgs });
    expect(argumentText()).toEqual([
      'path: "C:\\\\Users\\\\ana\\\\notes.txt"',
      'apiKey: ••• (hidden)',
      `content: ${'x'.repeat(80)}...`,
      'options: {"token":"[REDACTED]","mode":"a"}',
    ]);
    expect(screen.queryByText(/sk-123/)).toBeNull();
  });

  it('keeps an emoji whole at the cut of a write value', () => {
    show({ riskLevel: 'write', toolArgs: JSON.stringify({ text: `${'a'.repeat(79)}😀 and more` }) });
    expect(argumentText()).toEqual([`text: ${'a'.repeat(79)}...`]);
  });

  it('shows a command as it would run: every key, every value whole', () => {
    const toolArgs = JSON.stringify({ command: `echo ${LONG}`, password: 'hunter2' });
    show({ riskLevel: 'exec', toolArgs });
    expect(argumentText()).toEqual([`command: "echo ${LONG}"`, 'password: "hunter2"']);
  });

  it('lists the positions of a list', () => {
    show({ riskLevel: 'critical', toolArgs: '["a", 2]' });
    expect(argumentText()).toEqual(['0: "a"', '1: 2']);
  });

  it.each([
    { name: 'arguments that are not JSON', toolArgs: '{"path":' },
    { name: 'an empty object', toolArgs: '{}' },
    { name: 'a number', toolArgs: '5' },
  ])('shows no arguments for $name', ({ toolArgs }) => {
    show({ toolArgs });
    expect(screen.queryByText('Arguments')).toBeNull();
  });

  it('starts on Cancel, and answers each button', async () => {
    const handlers = show();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));

    await fireEvent.click(screen.getByRole('button', { name: 'Allow Once' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Always allow for this session' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect([handlers.onConfirm, handlers.onAlwaysAllow, handlers.onCancel].map((fn) => fn.mock.calls.length)).toEqual([1, 1, 1]);
  });

  it('cancels on Escape inside it, which goes no further, and on the backdrop', async () => {
    const handlers = show();
    const outside = vi.fn();
    window.addEventListener('keydown', outside);

    await fireEvent.keyDown(screen.getByRole('button', { name: 'Cancel' }), { key: 'Escape' });
    expect(handlers.onCancel).toHaveBeenCalledTimes(1);
    expect(outside).not.toHaveBeenCalled();

    await fireEvent.click(screen.getByRole('dialog'));
    expect(handlers.onCancel).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByTestId('modal-backdrop'));
    expect(handlers.onCancel).toHaveBeenCalledTimes(2);
    window.removeEventListener('keydown', outside);
  });

  it('shows nothing while no call is pending', () => {
    render(ConfirmationDialog, { show: false, toolName: '', toolArgs: '', riskLevel: '', onConfirm() {}, onCancel() {}, onAlwaysAllow() {} });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
