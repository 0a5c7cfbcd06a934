import { afterEach, describe, expect, it, vi } from 'vitest';
import { contentHeight, followContentHeight, SEARCH_MAX_HEIGHT } from './windowHeight';

function box(bottom: number, attributes: Record<string, string> = {}): HTMLElement {
  const element = document.createElement('div');
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  element.getBoundingClientRect = () => ({ bottom }) as DOMRect;
  document.body.append(element);
  return element;
}

afterEach(() => {
  document.body.replaceChildren();
  vi.unstubAllGlobals();
});

describe('contentHeight', () => {
  it.each([
    { name: 'the panel alone', panel: 152.2, input: 120, marked: [], dialog: false, height: 153 },
    { name: 'a picker below the panel', panel: 152, input: 120, marked: [480.5], dialog: false, height: 481 },
    { name: 'a picker inside the panel', panel: 400, input: 120, marked: [300], dialog: false, height: 400 },
    { name: 'a long answer', panel: 1200, input: 120, marked: [], dialog: false, height: SEARCH_MAX_HEIGHT },
    { name: 'a dialog over a short panel', panel: 152, input: 120, marked: [], dialog: true, height: SEARCH_MAX_HEIGHT },
    { name: 'never under the input box', panel: 60, input: 118.4, marked: [], dialog: false, height: 119 },
  ])('$name', ({ panel, input, marked, dialog, height }) => {
    const panelBox = box(panel);
    const inputBox = box(input);
    for (const bottom of marked) box(bottom, { 'data-window-extent': '' });
    if (dialog) box(700, { 'aria-modal': 'true' });
    expect(contentHeight(document, panelBox, inputBox)).toBe(height);
  });
});

describe('followContentHeight', () => {
  it('reports at most once a frame, and only a height that changed', () => {
    const frames: FrameRequestCallback[] = [];
    const resized: Array<() => void> = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: () => void) {
          resized.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    let bottom = 150;
    const panel = box(0);
    panel.getBoundingClientRect = () => ({ bottom }) as DOMRect;
    const report = vi.fn();
    const stop = followContentHeight(panel, () => null, report);
    const runFrame = () => frames.splice(0).forEach((frame) => frame(0));

    runFrame();
    expect(report.mock.calls).toEqual([[150]]);

    bottom = 420;
    resized[0]();
    resized[0]();
    expect(frames).toHaveLength(1);
    runFrame();
    resized[0]();
    runFrame();
    expect(report.mock.calls).toEqual([[150], [420]]);

    bottom = 200;
    resized[0]();
    runFrame();
    expect(report.mock.calls).toEqual([[150], [420], [200]]);
    stop();
  });
});
