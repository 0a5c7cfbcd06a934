// Desktop notifications, the settings window and the permission-settings stubs.
import { invoke } from '$lib/host';

export interface NotificationParams {
  title: string;
  body: string;
}

export class SystemGateway {
  async sendNotification({ title, body }: NotificationParams): Promise<void> {
    await invoke('send_notification', { title, body });
  }

  async openSettingsWindow(): Promise<void> {
    await invoke('open_settings_window', {});
  }

  /** The spotlight window's inner size in whole logical pixels. */
  async setSearchSize(width: number, height: number): Promise<void> {
    await invoke('set_search_size', { width, height });
  }

  // The three settings panes exist only on one desktop; elsewhere the back end
  // always rejects, and the caller treats that as it needs.
  async openAccessibilitySettings(): Promise<void> {
    await invoke('open_accessibility_settings', {});
  }

  async openScreenRecordingSettings(): Promise<void> {
    await invoke('open_screen_recording_settings', {});
  }

  async openAutomationSettings(): Promise<void> {
    await invoke('open_automation_settings', {});
  }
}

export const systemGateway = new SystemGateway();
