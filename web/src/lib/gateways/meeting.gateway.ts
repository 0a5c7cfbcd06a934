// The back end's one meeting flag: while it is true the spotlight stays
// shown on the shortcut, on closing and when the settings window opens.
import { invoke } from '$lib/host';

export class MeetingGateway {
  async setMeetingActive(active: boolean): Promise<void> {
    await invoke('set_meeting_active', { active });
  }
}

export const meetingGateway = new MeetingGateway();
