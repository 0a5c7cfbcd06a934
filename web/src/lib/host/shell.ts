// The shell service: opens an address with the system's handler (http, https,
// mailto and tel only; the host refuses anything else).
import { invoke } from './index';

export function open(path: string): Promise<void> {
  return invoke('plugin:shell|open', { path });
}
