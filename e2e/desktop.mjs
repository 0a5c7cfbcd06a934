// The private desktop as a user's hands and eyes: keys typed and the pointer
// moved through xdotool (XTest), the window holding the keyboard focus as the
// X server has it, and pictures of the whole screen.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

/** Presses and releases a key or a chord ("Escape", "ctrl+space"). */
export function key(name) {
  xdotool('key', name);
}

/** Types the text key by key, as a person would. */
export function type(text) {
  xdotool('type', '--delay', '40', text);
}

/**
 * The role of the window holding the keyboard focus ("search", "settings"),
 * or "" for none. The window manager's active window may still name a window
 * that was hidden; the X server's focus does not.
 */
export function focusedRole() {
  let window;
  try {
    window = xdotool('getwindowfocus');
  } catch {
    return '';
  }
  try {
    const property = execFileSync('xprop', ['-id', window, 'WM_WINDOW_ROLE'], { encoding: 'utf8' });
    return /"(.*)"/.exec(property)?.[1] ?? '';
  } catch {
    return '';
  }
}

/** Waits until condition (sync or async) holds; false once the time is up. */
export async function until(condition, limit = 15000) {
  const deadline = Date.now() + limit;
  for (;;) {
    if (await condition()) return true;
    if (Date.now() > deadline) return false;
    await sleep(50);
  }
}

/**
 * Saves a picture of the whole screen, taken by the program itself, as
 * name.png when KESMOR_SCREENSHOTS names a folder, settle milliseconds after
 * the call.
 */
export async function shootScreen(session, name, settle = 800) {
  const folder = process.env.KESMOR_SCREENSHOTS;
  if (!folder) return;
  // The screen follows the page by a few frames, more on a loaded machine.
  await sleep(settle);
  const shot = await session.invoke('capture_screenshot');
  if (typeof shot.value !== 'string') throw new Error(`no screenshot: ${JSON.stringify(shot)}`);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `${name}.png`), Buffer.from(shot.value.split(',')[1], 'base64'));
}
