// Failures of the chat client that callers tell apart. Coded failures carry
// an upper-case code, a colon and a blank ahead of the message; a cancelled
// request fails with exactly "REQUEST_CANCELLED".

export const REQUEST_CANCELLED = 'REQUEST_CANCELLED';

/** What the chat client must do besides failing. */
export interface ChatErrorEffects {
  /** An error notice for the user. */
  toast?: string;
  /** The model refused tools: call it without tools from now on. */
  toolsUnsupported?: boolean;
}

export class ChatError extends Error {
  constructor(
    message: string,
    readonly effects: ChatErrorEffects = {},
  ) {
    super(message);
    this.name = 'ChatError';
  }
}

/** The text of a failure: its message, or the failure itself when it is a text. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
