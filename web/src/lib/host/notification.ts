// The notification service: desktop notifications shown by the host.
import { invoke } from './index';

export type Permission = 'granted' | 'denied' | 'default';

export function isPermissionGranted(): Promise<boolean> {
  return invoke('plugin:notification|is_permission_granted');
}

export function requestPermission(): Promise<Permission> {
  return invoke('plugin:notification|request_permission');
}

export function sendNotification(options: { title: string; body?: string }): Promise<void> {
  return invoke('plugin:notification|notify', { options });
}
