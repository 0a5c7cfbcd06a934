import { cleanup, render } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import MermaidRenderer, { DRAWING_ID } from './MermaidRenderer.svelte';

// The renderer's drawing names its id in its stylesheet and its references,
// as the real one does.
const drawn = vi.hoisted(() => ({ ids: [] as string[] }));
vi.mock('mermaid', () => ({
  default: {
    initialize: vi.fn(),
    render: vi.fn(async (id: string, text: string) => {
      drawn.ids.push(id);
      return {
        svg:
          `<svg id="${id}" aria-labelledby="chart-title-${id}"><style>#${id}{fill:#fff}#${id} .node rect{stroke:#333}</style>` +
          `<defs><marker id="${id}_end"></marker></defs><path marker-end="url(#${id}_end)"></path><text>${text}</text></svg>`,
      };
    }),
  },
}));

afterEach(cleanup);

describe('MermaidRenderer', () => {
  it('draws each diagram under ids of its own, and shows every drawing under the one id', async () => {
    const { container } = render(MermaidRenderer, { props: { code: 'graph TD; A-->B' } });
    render(MermaidRenderer, { props: { code: 'graph TD; C-->D' } });
    await vi.waitFor(() => expect(document.querySelectorAll('.drawing')).toHaveLength(2));
    const drawings = [...document.querySelectorAll('.drawing')];
    await vi.waitFor(() => expect(drawings.every((drawing) => drawing.shadowRoot?.querySelector('svg'))).toBe(true));

    expect(new Set(drawn.ids).size).toBe(2);
    const shown = drawings.map((drawing) => drawing.shadowRoot!.innerHTML);
    for (const [at, markup] of shown.entries()) {
      for (const id of drawn.ids) expect(markup).not.toContain(id);
      expect(markup).toContain(`id="${DRAWING_ID}"`);
      expect(markup).toContain(`url(#${DRAWING_ID}_end)`);
      expect(markup).toContain(at === 0 ? 'A--&gt;B' : 'C--&gt;D');
    }
    // The same stylesheet text, so the web view parses and keeps it once.
    const styles = drawings.map((drawing) => [...drawing.shadowRoot!.querySelectorAll('svg style')].map((style) => style.textContent));
    expect(styles[0]).toEqual([`#${DRAWING_ID}{fill:#fff}#${DRAWING_ID} .node rect{stroke:#333}`]);
    expect(styles[1]).toEqual(styles[0]);
    expect(container.querySelector('.loading')).toBeNull();
  });

  it('takes its drawing out of the page when it is no longer shown', async () => {
    const { unmount } = render(MermaidRenderer, { props: { code: 'graph TD; A-->B' } });
    const drawing = document.querySelector('.drawing')!;
    await vi.waitFor(() => expect(drawing.shadowRoot?.querySelector('svg')).toBeTruthy());
    unmount();
    expect(drawing.shadowRoot!.childNodes).toHaveLength(0);
  });
});
