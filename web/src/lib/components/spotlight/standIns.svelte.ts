// What the spotlight needs of services that are built elsewhere, at rest until
// each lands: dictation reports that its voice files are missing, a meeting
// cannot start, the hook scheduler does nothing. The spotlight reaches them
// only through these names, so putting the real ones in is an import swap.
import { t } from '$lib/i18n';
import { toastStore } from '$lib/stores/toast.store.svelte';

export type MeetingPhase = 'idle' | 'selecting' | 'active';

export interface SpeakerSegment {
  speaker: string;
  text?: string;
}

class SttServiceAtRest {
  isListening = $state(false);
  transcript = $state('');
  partialText = $state('');
  wordStream = $state('');
  isDownloading = $state(false);
  downloadProgress = $state(0);
  onFinalized: ((text: string) => void) | null = null;

  async preload(): Promise<void> {}

  /** Without a speech model there is nothing to listen with. */
  async start(_systemAudio = false, _language?: string, _continuous = false): Promise<void> {
    toastStore.showToast(t('spotlight.meeting.voiceFilesNotFound'), 'error');
  }

  async stop(): Promise<void> {}

  flush(): void {}
}

class MeetingStoreAtRest {
  phase = $state<MeetingPhase>('idle');
  isSummarizing = $state(false);
  processing = $state(false);
  speakerSegments = $state<SpeakerSegment[]>([]);

  /** A meeting cannot start yet: the notice says so and nothing else happens. */
  async toggle(_setChatHistory: (update: (messages: never[]) => never[]) => void): Promise<void> {
    toastStore.showToast(t('spotlight.meeting.startError'), 'error');
  }
}

export const sttService = new SttServiceAtRest();
export const meetingStore = new MeetingStoreAtRest();

export function startScheduler(): void {}
export function stopScheduler(): void {}
