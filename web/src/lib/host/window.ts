// The window service: operations on the window this page runs in (or on
// another by its label). Each call is "plugin:window|<command>" with the
// window's `label`.
import { invoke, windowLabel } from './index';

export class HostWindow {
  constructor(readonly label: string) {}

  show(): Promise<void> {
    return invoke('plugin:window|show', { label: this.label });
  }
  hide(): Promise<void> {
    return invoke('plugin:window|hide', { label: this.label });
  }
  setFocus(): Promise<void> {
    return invoke('plugin:window|set_focus', { label: this.label });
  }
  isVisible(): Promise<boolean> {
    return invoke('plugin:window|is_visible', { label: this.label });
  }
  isFocused(): Promise<boolean> {
    return invoke('plugin:window|is_focused', { label: this.label });
  }
  /** Moves the window with the pointer; call it on a press of the primary button. */
  startDragging(): Promise<void> {
    return invoke('plugin:window|start_dragging', { label: this.label });
  }
  toggleMaximize(): Promise<void> {
    return invoke('plugin:window|internal_toggle_maximize', { label: this.label });
  }
  setContentProtected(value: boolean): Promise<void> {
    return invoke('plugin:window|set_content_protected', { label: this.label, value });
  }
}

export function currentWindow(): HostWindow {
  return new HostWindow(windowLabel());
}
