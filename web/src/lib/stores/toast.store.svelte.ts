// The window's one transient notice. The settings store exposes it as its
// `toast` field and `showToast`; the Toast view renders it.

export type ToastType = 'success' | 'error' | 'info';

export interface ToastRecord {
  message: string;
  type: ToastType;
  visible: boolean;
}

export const TOAST_DURATION_MS = 3000;

export class ToastStore {
  toast = $state<ToastRecord>({ message: '', type: 'info', visible: false });
  #hideTimer: ReturnType<typeof setTimeout> | undefined;

  /**
   * Shows the message and hides it 3000 ms later. A newer notice replaces the
   * shown one and gets its full display time: the older timer is cancelled.
   */
  showToast(message: string, type: ToastType = 'success'): void {
    clearTimeout(this.#hideTimer);
    this.toast = { message, type, visible: true };
    this.#hideTimer = setTimeout(() => {
      this.toast = { ...this.toast, visible: false };
    }, TOAST_DURATION_MS);
  }
}

export const toastStore = new ToastStore();
