// The service wrappers send exactly the commands and arguments the host's
// services read, and turn their answers into what callers expect.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Sent = { cmd: string; args: Record<string, unknown> };

let sent: Sent[];
let answers: Map<string, unknown>;

beforeEach(() => {
  vi.resetModules();
  sent = [];
  answers = new Map();
  window.__KESMOR_WINDOW_LABEL__ = 'settings';
  window.webkit = {
    messageHandlers: {
      kesmor: {
        postMessage: async (message: unknown) => {
          const request = JSON.parse(message as string) as Sent;
          sent.push(request);
          const answer = answers.get(request.cmd);
          return JSON.stringify(typeof answer === 'string' && answer.startsWith('!') ? { err: answer.slice(1) } : { ok: answer ?? null });
        },
      },
    },
  };
});

afterEach(() => {
  delete window.webkit;
  delete window.__KESMOR_WINDOW_LABEL__;
});

describe('the settings store wrapper', () => {
  it('loads a file, then names its resource id in every call', async () => {
    answers.set('plugin:store|load', 7);
    const { Store } = await import('./store');
    const store = await Store.load('quilm-secure.dat');
    await store.set('locale', 'pt');
    await store.delete('skills');
    await store.save();
    expect(sent).toEqual([
      { cmd: 'plugin:store|load', args: { path: 'quilm-secure.dat' } },
      { cmd: 'plugin:store|set', args: { rid: 7, key: 'locale', value: 'pt' } },
      { cmd: 'plugin:store|delete', args: { rid: 7, key: 'skills' } },
      { cmd: 'plugin:store|save', args: { rid: 7 } },
    ]);
  });

  it.each([
    { name: 'a present value', answer: ['pt', true], value: 'pt' },
    { name: 'a stored null', answer: [null, true], value: null },
    { name: 'an absent key', answer: [null, false], value: undefined },
  ])('reads $name from [value, exists]', async ({ answer, value }) => {
    answers.set('plugin:store|load', 1);
    answers.set('plugin:store|get', answer);
    const { Store } = await import('./store');
    const store = await Store.load('a.json');
    await expect(store.get('k')).resolves.toBe(value);
  });

  it('rejects with the host text when the file cannot be loaded', async () => {
    answers.set('plugin:store|load', '!Failed to load store /x/a.json: not a JSON object');
    const { Store } = await import('./store');
    await expect(Store.load('a.json')).rejects.toBe('Failed to load store /x/a.json: not a JSON object');
  });
});

describe('the window wrapper', () => {
  it.each([
    { name: 'show', call: 'show', cmd: 'plugin:window|show', extra: {} },
    { name: 'hide', call: 'hide', cmd: 'plugin:window|hide', extra: {} },
    { name: 'set_focus', call: 'setFocus', cmd: 'plugin:window|set_focus', extra: {} },
    { name: 'is_visible', call: 'isVisible', cmd: 'plugin:window|is_visible', extra: {} },
    { name: 'is_focused', call: 'isFocused', cmd: 'plugin:window|is_focused', extra: {} },
    { name: 'start_dragging', call: 'startDragging', cmd: 'plugin:window|start_dragging', extra: {} },
    { name: 'toggle maximize', call: 'toggleMaximize', cmd: 'plugin:window|internal_toggle_maximize', extra: {} },
  ] as const)('sends $name for the window it runs in', async ({ call, cmd, extra }) => {
    const { currentWindow } = await import('./window');
    await currentWindow()[call]();
    expect(sent).toEqual([{ cmd, args: { label: 'settings', ...extra } }]);
  });

  it('sends the content protection wish with its value and passes the refusal on', async () => {
    answers.set('plugin:window|set_content_protected', '!content protection is not supported on X11');
    const { HostWindow } = await import('./window');
    await expect(new HostWindow('search').setContentProtected(true)).rejects.toBe('content protection is not supported on X11');
    expect(sent).toEqual([{ cmd: 'plugin:window|set_content_protected', args: { label: 'search', value: true } }]);
  });
});

describe('the desktop wrappers', () => {
  it('switches start at login and asks for it', async () => {
    answers.set('plugin:autostart|is_enabled', true);
    const autostart = await import('./autostart');
    await autostart.enable();
    await autostart.disable();
    await expect(autostart.isEnabled()).resolves.toBe(true);
    expect(sent.map((s) => [s.cmd, s.args])).toEqual([
      ['plugin:autostart|enable', {}],
      ['plugin:autostart|disable', {}],
      ['plugin:autostart|is_enabled', {}],
    ]);
  });

  it('asks for the notification permission and sends a notification in its options', async () => {
    answers.set('plugin:notification|is_permission_granted', true);
    answers.set('plugin:notification|request_permission', 'granted');
    const notification = await import('./notification');
    await expect(notification.isPermissionGranted()).resolves.toBe(true);
    await expect(notification.requestPermission()).resolves.toBe('granted');
    await notification.sendNotification({ title: 'Resposta pronta', body: 'a <b> & c' });
    expect(sent.at(-1)).toEqual({
      cmd: 'plugin:notification|notify',
      args: { options: { title: 'Resposta pronta', body: 'a <b> & c' } },
    });
  });

  it('opens an address by its path', async () => {
    const shell = await import('./shell');
    await shell.open('https://example.com/');
    expect(sent).toEqual([{ cmd: 'plugin:shell|open', args: { path: 'https://example.com/' } }]);
  });

  it('emits to all windows and to one, with null for a missing payload', async () => {
    const events = await import('./event');
    await events.emit('settings-updated');
    await events.emitTo('search', 'toggle-meeting', { on: true });
    expect(sent).toEqual([
      { cmd: 'plugin:event|emit', args: { event: 'settings-updated', payload: null } },
      { cmd: 'plugin:event|emit_to', args: { target: 'search', event: 'toggle-meeting', payload: { on: true } } },
    ]);
  });
});
