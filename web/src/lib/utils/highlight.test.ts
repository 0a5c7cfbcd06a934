import { describe, expect, it, vi } from 'vitest';
import { forgetHighlights, highlightCode, loadHighlighter } from './highlight';

describe('highlightCode', () => {
  it('uses the named grammar, detects an unknown one, and highlights a block once', async () => {
    const hljs = await loadHighlighter();
    const named = vi.spyOn(hljs, 'highlight');
    const detected = vi.spyOn(hljs, 'highlightAuto');

    const python = await highlightCode('def f():\n    return 1\n', 'python');
    expect(python).toContain('<span class="hljs-keyword">def</span>');
    expect(named).toHaveBeenCalledTimes(1);
    await highlightCode('SELECT name FROM users;', 'klingon');
    expect(detected).toHaveBeenCalledTimes(1);

    // The same block again, as when it is opened a second time.
    expect(await highlightCode('def f():\n    return 1\n', 'python')).toBe(python);
    expect(named).toHaveBeenCalledTimes(1);
    // Another language or another code is another block.
    await highlightCode('def f():\n    return 1\n', 'bash');
    await highlightCode('def g():\n    return 2\n', 'python');
    expect(named).toHaveBeenCalledTimes(3);
  });

  it('keeps only the recent blocks', async () => {
    const hljs = await loadHighlighter();
    const named = vi.spyOn(hljs, 'highlight');
    named.mockClear();
    for (let i = 0; i < 40; i++) await highlightCode(`x = ${i}`, 'python');
    await highlightCode('x = 39', 'python');
    expect(named).toHaveBeenCalledTimes(40);
    await highlightCode('x = 0', 'python');
    expect(named).toHaveBeenCalledTimes(41);
  });

  it('highlights a kept block again once the kept results are let go', async () => {
    const hljs = await loadHighlighter();
    const named = vi.spyOn(hljs, 'highlight');
    const first = await highlightCode('y = 1', 'python');
    named.mockClear();
    await highlightCode('y = 1', 'python');
    expect(named).not.toHaveBeenCalled();
    forgetHighlights();
    expect(await highlightCode('y = 1', 'python')).toBe(first);
    expect(named).toHaveBeenCalledTimes(1);
  });
});
