import { describe, expect, it, vi } from 'vitest';

const loaded = vi.hoisted(() => ({ mermaid: 0, grammars: 0 }));
vi.mock('mermaid', () => {
  loaded.mermaid++;
  return { default: { initialize: vi.fn(), render: vi.fn(async () => ({ svg: '<svg></svg>' })) } };
});
vi.mock('highlight.js/lib/languages/python', () => {
  loaded.grammars++;
  return { default: () => ({ name: 'python', contains: [] }) };
});

describe('heavy renderers', () => {
  it('load with their first use, not with the answer view', async () => {
    const { renderAnswer } = await import('./renderMarkdown');
    renderAnswer('Text with `code`\n```python\nx = 1\n```');
    expect(loaded).toEqual({ mermaid: 0, grammars: 0 });

    const { highlightCode } = await import('./highlight');
    await highlightCode('x = 1', 'python');
    const { loadMermaid } = await import('../components/spotlight/MermaidRenderer.svelte');
    await loadMermaid();
    expect(loaded).toEqual({ mermaid: 1, grammars: 1 });
  });
});
