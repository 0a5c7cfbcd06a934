import { describe, expect, it } from 'vitest';
import { SecurityManager } from './securityManager.svelte';

const ARGS = '{"command":"ls"}';

describe('security manager', () => {
  it.each([
    { name: 'a read', tool: 'native__read_file', asks: false },
    { name: 'a web search', tool: 'web_search__searxng', asks: false },
    { name: 'a write', tool: 'native__write_file', asks: true },
    { name: 'a command', tool: 'native__shell_bash', asks: true },
    { name: 'a critical call', tool: 'files__delete_file', asks: true },
    { name: 'an unknown tool', tool: 'wiki__publish', asks: true },
  ])('asks the user only for $name', async ({ tool, asks }) => {
    const manager = new SecurityManager();
    const answer = manager.requestToolConfirmation(tool, ARGS, 'c1');
    expect(manager.dialog.show).toBe(asks);
    if (asks) manager.confirmTool();
    await expect(answer).resolves.toBe(true);
  });

  it('shows the call, and hides the dialog with each answer', async () => {
    const manager = new SecurityManager();
    const denied = manager.requestToolConfirmation('native__shell_bash', ARGS, 'c1');
    expect(manager.dialog).toMatchObject({
      show: true,
      toolName: 'native__shell_bash',
      toolArgs: ARGS,
      riskLevel: 'exec',
      toolCallId: 'c1',
      serverName: 'native',
    });
    manager.cancelTool();
    await expect(denied).resolves.toBe(false);
    expect(manager.dialog.show).toBe(false);
    expect(manager.dialog.resolve).toBeUndefined();

    const shown = manager.requestToolConfirmation('native__shell_bash', ARGS, 'c2', { serverName: 'Linux OS Integration' });
    expect(manager.dialog.serverName).toBe('Linux OS Integration');
    manager.confirmTool();
    await expect(shown).resolves.toBe(true);
    // Allowed once is not allowed for good.
    void manager.requestToolConfirmation('native__shell_bash', ARGS, 'c3');
    expect(manager.dialog.show).toBe(true);
  });

  it('allows a tool for good by its full name only', async () => {
    const manager = new SecurityManager();
    const first = manager.requestToolConfirmation('native__window_click', '{}', 'c1');
    manager.alwaysAllowTool();
    await expect(first).resolves.toBe(true);

    await expect(manager.requestToolConfirmation('native__window_click', '{}', 'c2')).resolves.toBe(true);
    expect(manager.dialog.show).toBe(false);
    void manager.requestToolConfirmation('other__window_click', '{}', 'c3');
    expect(manager.dialog.show).toBe(true);
  });

  it('denies a pending request that a new one replaces', async () => {
    const manager = new SecurityManager();
    const earlier = manager.requestToolConfirmation('native__write_file', '{}', 'c1');
    const later = manager.requestToolConfirmation('native__process_kill', '{"pid":7}', 'c2');

    await expect(earlier).resolves.toBe(false);
    expect(manager.dialog).toMatchObject({ show: true, toolCallId: 'c2', riskLevel: 'critical' });
    manager.confirmTool();
    await expect(later).resolves.toBe(true);
  });

  it('denies and hides on an abort, and leaves a newer request alone', async () => {
    const manager = new SecurityManager();
    const controller = new AbortController();
    const aborted = manager.requestToolConfirmation('native__shell_bash', ARGS, 'c1', { signal: controller.signal });
    controller.abort();
    await expect(aborted).resolves.toBe(false);
    expect(manager.dialog.show).toBe(false);

    await expect(manager.requestToolConfirmation('native__shell_bash', ARGS, 'c2', { signal: controller.signal })).resolves.toBe(false);
    expect(manager.dialog.show).toBe(false);

    const stale = new AbortController();
    void manager.requestToolConfirmation('native__shell_bash', ARGS, 'c3', { signal: stale.signal });
    const current = manager.requestToolConfirmation('native__shell_bash', ARGS, 'c4');
    stale.abort();
    expect(manager.dialog).toMatchObject({ show: true, toolCallId: 'c4' });
    manager.confirmTool();
    await expect(current).resolves.toBe(true);
  });

  it('never shows the dialog to an unattended run', async () => {
    const manager = new SecurityManager();
    await expect(manager.requestToolConfirmation('native__read_file', '{}', 'c1', { unattended: true })).resolves.toBe(true);
    await expect(manager.requestToolConfirmation('native__shell_bash', ARGS, 'c2', { unattended: true })).resolves.toBe(false);
    expect(manager.dialog.show).toBe(false);

    const allowed = manager.requestToolConfirmation('native__shell_bash', ARGS, 'c3');
    manager.alwaysAllowTool();
    await allowed;
    await expect(manager.requestToolConfirmation('native__shell_bash', ARGS, 'c4', { unattended: true })).resolves.toBe(true);
  });
});
