// The page asks its process to hand the memory it holds free back to the
// system, after it has let go of much of what it drew (a conversation it
// replaced): the program's web extension listens for the event on the
// window, and answers with "kesmor-memory-released" once it has.
export const RELEASE_MEMORY_EVENT = 'kesmor-release-memory';

export function releaseMemory(): void {
  window.dispatchEvent(new Event(RELEASE_MEMORY_EVENT));
}
