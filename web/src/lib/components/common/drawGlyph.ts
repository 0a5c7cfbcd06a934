// Icons drawn once by their component for each set of props, and copied
// from then on. An icon component lays out each shape of its icon through
// spread attributes, a reactive effect per attribute: drawing a handful of
// them was most of what a new row of the conversation cost the page, where a
// copy of the same drawing costs next to nothing.
import { mount, unmount, untrack } from 'svelte';
import type { LucideIcon, LucideProps } from '@lucide/svelte';

export type GlyphProps = Omit<LucideProps, 'children'>;

const drawn = new WeakMap<LucideIcon, Map<string, SVGElement>>();

/** A new copy of the SVG that icon draws with props. */
export function drawGlyph(icon: LucideIcon, props: GlyphProps): SVGElement {
  let byProps = drawn.get(icon);
  if (!byProps) {
    byProps = new Map();
    drawn.set(icon, byProps);
  }
  const key = JSON.stringify(props);
  let original = byProps.get(key);
  if (!original) {
    original = untrack(() => {
      const target = document.createElement('div');
      const instance = mount(icon, { target, props: { ...props } });
      const svg = target.querySelector('svg');
      if (!svg) throw new Error('the icon drew no SVG');
      const kept = svg.cloneNode(true) as SVGElement;
      void unmount(instance);
      return kept;
    });
    byProps.set(key, original);
  }
  return original.cloneNode(true) as SVGElement;
}
