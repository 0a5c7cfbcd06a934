// A click outside a picker closes it. The listener starts 50 ms after the
// picker opens, so the click that opened it does not close it again.
export const OUTSIDE_CLICK_DELAY_MS = 50;

export function closeOnOutsideClick(element: HTMLElement, onClose: () => void): () => void {
  const onDown = (event: MouseEvent) => {
    if (!element.contains(event.target as Node)) onClose();
  };
  const timer = setTimeout(() => document.addEventListener('mousedown', onDown), OUTSIDE_CLICK_DELAY_MS);
  return () => {
    clearTimeout(timer);
    document.removeEventListener('mousedown', onDown);
  };
}
