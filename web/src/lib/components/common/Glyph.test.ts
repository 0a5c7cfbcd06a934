import { cleanup, render } from '@testing-library/svelte';
import { Bot, Check, Copy, type LucideIcon } from '@lucide/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import Glyph from './Glyph.svelte';
import type { GlyphProps } from './drawGlyph';

afterEach(cleanup);

function drawnSvg(container: HTMLElement): string {
  const svgs = container.querySelectorAll('svg');
  expect(svgs).toHaveLength(1);
  return svgs[0].outerHTML;
}

describe('Glyph', () => {
  it.each<{ name: string; icon: LucideIcon; props: GlyphProps }>([
    { name: 'a size', icon: Bot, props: { size: 16 } },
    { name: 'a class and a hidden icon', icon: Copy, props: { size: 13, class: 'spin', 'aria-hidden': 'true' } },
    { name: 'a stroke and a colour', icon: Check, props: { strokeWidth: 3, color: 'red' } },
    { name: 'a label', icon: Bot, props: { 'aria-label': 'Assistant' } },
  ])('draws what the icon component draws, with $name', ({ icon, props }) => {
    const own = drawnSvg(render(icon, { props }).container);
    cleanup();
    // Twice: the second is drawn from the kept markup.
    expect(drawnSvg(render(Glyph, { props: { icon, ...props } }).container)).toBe(own);
    cleanup();
    expect(drawnSvg(render(Glyph, { props: { icon, ...props } }).container)).toBe(own);
  });

  it('draws again when its icon or props change', async () => {
    const { container, rerender } = render(Glyph, { props: { icon: Copy, size: 13 } });
    expect(container.querySelector('svg.lucide-copy')?.getAttribute('width')).toBe('13');
    await rerender({ icon: Check, size: 20 });
    expect(drawnSvg(container)).toContain('lucide-check');
    expect(container.querySelector('svg')?.getAttribute('width')).toBe('20');
  });
});
