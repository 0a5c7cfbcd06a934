// Where a picker opens and how the history picker writes dates and counts.
import { t } from '$lib/i18n';

export interface Rect {
  top: number;
  left: number;
  bottom: number;
  right: number;
}

export const HISTORY_PICKER = { width: 240, height: 320 } as const;
export const MODEL_PICKER = { width: 420, height: 300 } as const;

/** A second press of delete within this time deletes. */
export const DELETE_CONFIRM_MS = 2500;

/** Under the button, or above it when there is no room below; never past the right edge. */
export function placePicker(
  anchor: Rect,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): { top: number; left: number } {
  let top = anchor.bottom + 8;
  if (top + size.height > viewport.height) top = anchor.top - size.height - 8;
  let left = anchor.left;
  if (left + size.width > viewport.width) left = Math.max(8, viewport.width - size.width - 8);
  return { top, left };
}

const pad = (value: number) => String(value).padStart(2, '0');

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** "Today 09:05", "Yesterday 18:30", else "03/01/2026" (local time), in the window's language. */
export function formatSessionDate(startedAt: number, now: Date = new Date()): string {
  const date = new Date(startedAt * 1000);
  const time = `${pad(date.getHours())}:${pad(date.getMinutes())}`;
  if (sameDay(date, now)) return t('history.dates.today', { time });
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(date, yesterday)) return t('history.dates.yesterday', { time });
  return `${pad(date.getDate())}/${pad(date.getMonth() + 1)}/${date.getFullYear()}`;
}

export function formatMessageCount(count: number): string {
  return t(count === 1 ? 'history.messageCount.one' : 'history.messageCount.other', { count });
}
