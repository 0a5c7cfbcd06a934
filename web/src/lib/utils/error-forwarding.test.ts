import { afterEach, describe, expect, it, vi } from 'vitest';
import { errorEventMessage, forwardError, installWindowGuards, rejectionMessage } from './error-forwarding';

const thrown = new Error('boom');
thrown.stack = 'Error: boom\n    at f (app.js:1:2)';

describe('error messages', () => {
  it.each([
    {
      name: 'an error with a stack',
      event: { error: thrown, message: 'Uncaught Error: boom', filename: 'app://localhost/app.js', lineno: 3, colno: 7 },
      out: 'Error: Error: boom\n    at f (app.js:1:2) at app://localhost/app.js:3:7',
    },
    {
      name: 'an error without a stack',
      event: { error: Object.assign(new Error('bare'), { stack: '' }), message: 'x', filename: 'a.js', lineno: 1, colno: 1 },
      out: 'Error: bare at a.js:1:1',
    },
    {
      name: 'an event without an error object',
      event: { error: null, message: 'Script error.', filename: '', lineno: 0, colno: 0 },
      out: 'Error: Script error. at :0:0',
    },
  ])('$name', ({ event, out }) => {
    expect(errorEventMessage(event)).toBe(out);
  });

  it.each([
    { reason: thrown, out: `Unhandled Rejection: ${thrown.stack}` },
    { reason: 'x', out: 'Unhandled Rejection: x' },
    { reason: undefined, out: 'Unhandled Rejection: undefined' },
    { reason: 42, out: 'Unhandled Rejection: 42' },
  ])('rejection with $reason', ({ reason, out }) => {
    expect(rejectionMessage(reason)).toBe(out);
  });
});

describe('forwarding', () => {
  it.each([
    { name: 'the bridge fails to load', load: () => Promise.reject(new Error('no module')) },
    { name: 'the command is rejected', load: async () => ({ invoke: () => Promise.reject('host gone') }) },
    {
      name: 'the bridge throws at once',
      load: async () => ({
        invoke: () => {
          throw 'The Kesmor host is not available';
        },
      }),
    },
  ])('raises nothing when $name', async ({ load }) => {
    await expect(forwardError('Error: x', load as never)).resolves.toBeUndefined();
  });

  let uninstall: (() => void) | undefined;
  afterEach(() => uninstall?.());

  it('sends window errors and rejections, and blocks menus and developer keys', async () => {
    const invoke = vi.fn(async () => null);
    uninstall = installWindowGuards(window, async () => ({ invoke }) as never);

    window.dispatchEvent(new ErrorEvent('error', { error: thrown, filename: 'f.js', lineno: 1, colno: 2 }));
    window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'x' }));
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(2));
    expect(invoke.mock.calls).toEqual([
      ['log_js_error', { msg: `Error: ${thrown.stack} at f.js:1:2` }],
      ['log_js_error', { msg: 'Unhandled Rejection: x' }],
    ]);

    const press = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press({ key: 'F12' })).toBe(true);
    expect(press({ key: 'i', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(press({ key: 'J', metaKey: true, altKey: true })).toBe(true);
    expect(press({ key: 'K', ctrlKey: true, shiftKey: true })).toBe(false);
    expect(press({ key: 'c', ctrlKey: true })).toBe(false);

    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
  });
});
