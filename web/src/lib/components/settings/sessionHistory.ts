// What the general screen does with the conversation history. It stands in
// for the window's ticket store, which will provide it, until that store
// exists; the history is the back end's, so the effect is the same.

import { invoke } from '$lib/host';

export interface SessionHistory {
  /** Deletes every stored conversation; rejects with the back end's text. */
  deleteAllSessions(): Promise<void>;
}

export const sessionHistory: SessionHistory = {
  async deleteAllSessions() {
    await invoke('delete_all_sessions', {});
  },
};
