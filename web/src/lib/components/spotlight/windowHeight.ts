// The spotlight window is only as tall as what its page draws: the screen
// around the panel stays the desktop's, clicks there reach the windows below,
// and without a compositor no transparent area is drawn black. The window's
// top stays where it is, so it grows downwards as an answer does.

export const SEARCH_WIDTH = 720;
/** The tallest the window gets, and the height its pickers are placed in. */
export const SEARCH_MAX_HEIGHT = 700;

/**
 * Marks an element outside the panel that must fit in the window (a picker).
 * Its top is placed from the window's top, never from its bottom: an element
 * anchored to the bottom would follow the window as it shrinks.
 */
export const WINDOW_EXTENT = 'data-window-extent';

/**
 * The height the window needs, in whole pixels: down to the lowest of the
 * panel and the marked elements, at least the input box's, and the whole
 * window while a dialog covers it.
 */
export function contentHeight(doc: Document, panel: HTMLElement, inputBox: HTMLElement | null): number {
  if (doc.querySelector('[aria-modal="true"]')) return SEARCH_MAX_HEIGHT;
  let bottom = panel.getBoundingClientRect().bottom;
  for (const element of doc.querySelectorAll(`[${WINDOW_EXTENT}]`)) bottom = Math.max(bottom, element.getBoundingClientRect().bottom);
  const floor = inputBox ? inputBox.getBoundingClientRect().bottom : 1;
  return Math.ceil(Math.min(SEARCH_MAX_HEIGHT, Math.max(floor, bottom)));
}

/**
 * Calls report with the height the window needs (contentHeight) once now and
 * whenever it changes, at most once a frame. Returns the function that stops.
 */
export function followContentHeight(panel: HTMLElement, inputBox: () => HTMLElement | null, report: (height: number) => void): () => void {
  let frame = 0;
  let reported = 0;
  const measure = () => {
    frame = 0;
    watchMarked();
    const height = contentHeight(document, panel, inputBox());
    if (height === reported) return;
    reported = height;
    report(height);
  };
  const schedule = () => {
    if (frame === 0) frame = requestAnimationFrame(measure);
  };

  const sizes = new ResizeObserver(schedule);
  sizes.observe(panel);
  // A marked element's size may change after it appears (a list that loads).
  const watchMarked = () => document.querySelectorAll(`[${WINDOW_EXTENT}]`).forEach((element) => sizes.observe(element));
  // Pickers and dialogs come and go beside the panel.
  const arrivals = new MutationObserver(schedule);
  arrivals.observe(document.body, { childList: true, subtree: true });
  schedule();
  return () => {
    cancelAnimationFrame(frame);
    sizes.disconnect();
    arrivals.disconnect();
  };
}
