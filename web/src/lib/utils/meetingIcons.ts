// The small inline icons of meeting messages, as SVG text for the Markdown of
// the chat. Each drawing is the project's icon set's own: the glyph component
// is rendered once into a detached element and its shapes are read back, then
// wrapped in an svg element of the size and stroke the chat uses.

import { flushSync, mount, unmount, type Component } from 'svelte';
import ArrowRight from '@lucide/svelte/icons/arrow-right';
import CircleCheck from '@lucide/svelte/icons/circle-check';
import FileText from '@lucide/svelte/icons/file-text';
import Lightbulb from '@lucide/svelte/icons/lightbulb';
import Package from '@lucide/svelte/icons/package';
import Pin from '@lucide/svelte/icons/pin';
import TriangleAlert from '@lucide/svelte/icons/triangle-alert';

export type MeetingIconName = 'bulb' | 'checkCircle' | 'pin' | 'arrowRight' | 'alertTriangle' | 'fileText' | 'package';

const GLYPHS: Record<MeetingIconName, Component> = {
  bulb: Lightbulb,
  checkCircle: CircleCheck,
  pin: Pin,
  arrowRight: ArrowRight,
  alertTriangle: TriangleAlert,
  fileText: FileText,
  package: Package,
};

const SVG_OPEN =
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 24 24" fill="none" ' +
  'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" class="inline -mt-0.5">';

const rendered = new Map<MeetingIconName, string>();

function escapeAttribute(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

function shapesOf(glyph: Component): string {
  const host = document.createElement('div');
  const instance = mount(glyph, { target: host });
  try {
    flushSync();
    const svg = host.querySelector('svg');
    return Array.from(svg?.children ?? [], (shape) => {
      const attributes = Array.from(shape.attributes, (a) => ` ${a.name}="${escapeAttribute(a.value)}"`).join('');
      return `<${shape.localName}${attributes}/>`;
    }).join('');
  } finally {
    void unmount(instance);
  }
}

/** The icon as SVG text; each drawing is read from its glyph once. */
export function meetingIcon(name: MeetingIconName): string {
  let svg = rendered.get(name);
  if (svg === undefined) {
    svg = `${SVG_OPEN}${shapesOf(GLYPHS[name])}</svg>`;
    rendered.set(name, svg);
  }
  return svg;
}
