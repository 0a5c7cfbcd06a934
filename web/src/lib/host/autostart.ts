// The start-at-login service.
import { invoke } from './index';

export function enable(): Promise<void> {
  return invoke('plugin:autostart|enable');
}

export function disable(): Promise<void> {
  return invoke('plugin:autostart|disable');
}

export function isEnabled(): Promise<boolean> {
  return invoke('plugin:autostart|is_enabled');
}
