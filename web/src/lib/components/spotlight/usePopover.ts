import type { Rect } from './pickerRules';

// A click outside a picker closes it. The listener starts 50 ms after the
// picker opens, so the click that opened it does not close it again.
export const OUTSIDE_CLICK_DELAY_MS = 50;

/**
 * Calls onClose on a press outside element. A press on the button that opened
 * it (anchor) is left to that button: its click toggles the picker closed,
 * where closing here first would let that click open it again.
 */
export function closeOnOutsideClick(element: HTMLElement, onClose: () => void, anchor?: Rect): () => void {
  const onDown = (event: MouseEvent) => {
    if (element.contains(event.target as Node)) return;
    if (anchor && within(anchor, event.clientX, event.clientY)) return;
    onClose();
  };
  const timer = setTimeout(() => document.addEventListener('mousedown', onDown), OUTSIDE_CLICK_DELAY_MS);
  return () => {
    clearTimeout(timer);
    document.removeEventListener('mousedown', onDown);
  };
}

function within(rect: Rect, x: number, y: number): boolean {
  return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}
