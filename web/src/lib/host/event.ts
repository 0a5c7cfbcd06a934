// The event service, and the host's own file-drop events of this window.
import { listen, type EventHandler, type UnlistenFn } from './index';

export { emit, emitTo, listen, once } from './index';
export type { EventHandler, HostEvent, UnlistenFn } from './index';

/** Events the host sends to the web view where files are dragged. */
export const DRAG_ENTER = 'kesmor://drag-enter';
export const DRAG_OVER = 'kesmor://drag-over';
export const DRAG_DROP = 'kesmor://drag-drop';
export const DRAG_LEAVE = 'kesmor://drag-leave';

export interface DragPayload {
  /** Local file paths (empty while the files are only hovering). */
  paths: string[];
  /** Where the pointer is, in CSS pixels of the page. */
  position: { x: number; y: number };
}

export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: DragPayload['position'] }
  | { type: 'over'; position: DragPayload['position'] }
  | { type: 'drop'; paths: string[]; position: DragPayload['position'] }
  | { type: 'leave' };

/** Subscribes to the four drag events of files over this window. */
export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  const on = (name: string, map: EventHandler<DragPayload | null>) => listen<DragPayload | null>(name, map);
  const ends = await Promise.all([
    on(DRAG_ENTER, (e) => handler({ type: 'enter', paths: e.payload?.paths ?? [], position: e.payload!.position })),
    on(DRAG_OVER, (e) => handler({ type: 'over', position: e.payload!.position })),
    on(DRAG_DROP, (e) => handler({ type: 'drop', paths: e.payload?.paths ?? [], position: e.payload!.position })),
    on(DRAG_LEAVE, () => handler({ type: 'leave' })),
  ]);
  return () => ends.forEach((end) => end());
}
