// What every request style receives, and the time limits of provider calls.

import type { ProviderConfig } from '$lib/constants/providers';
import { httpFetch } from '$lib/utils/http';
import type { WireMessage } from '../messages';
import { reachProvider } from '../providerFailure';
import type { AiFunctionTool, AiUsage, StreamCallback } from '../types';

export { providerErrorMessage } from '../providerFailure';

export interface AdapterRequest {
  provider: string;
  config: ProviderConfig;
  /** Interface-only fields already left out, image markers already split. */
  messages: WireMessage[];
  tools: AiFunctionTool[];
  signal?: AbortSignal;
  /** Given when the answer is to be streamed. */
  onChunk?: StreamCallback;
}

// A model may think for minutes before it writes, and a local server may
// first load the model from disk: the limits only catch a peer that stopped
// answering altogether. The idle limit restarts with every streamed piece.
export const CHAT_TIMEOUT_MS = 300_000;
export const CHAT_IDLE_TIMEOUT_MS = 120_000;
export const MODELS_TIMEOUT_MS = 15_000;

export function postChat(
  url: string,
  headers: Record<string, string>,
  body: unknown,
  request: AdapterRequest,
): Promise<Response> {
  return reachProvider(request.provider, url, () =>
    httpFetch(url, {
      method: 'POST',
      headers,
      body: JSON.stringify(body),
      signal: request.signal,
      timeoutMs: CHAT_TIMEOUT_MS,
      idleTimeoutMs: CHAT_IDLE_TIMEOUT_MS,
    }),
  );
}

export function getModels(provider: string, url: string, headers: Record<string, string>): Promise<Response> {
  return reachProvider(provider, url, () => httpFetch(url, { method: 'GET', headers, timeoutMs: MODELS_TIMEOUT_MS }));
}

/** The token limit of a configuration, when it sets one. */
export function tokenLimit(config: ProviderConfig): number | undefined {
  return config.maxTokens ? config.maxTokens : undefined;
}

/** Usage from prompt and completion counts; the total is left out when it is 0. */
export function summedUsage(prompt: number | undefined, completion: number | undefined): AiUsage {
  const total = (prompt ?? 0) + (completion ?? 0);
  return { promptTokens: prompt, completionTokens: completion, totalTokens: total === 0 ? undefined : total };
}

/** The response body as text; a body that cannot be read gives "". */
export async function bodyText(response: Response): Promise<string> {
  try {
    return await response.text();
  } catch {
    return '';
  }
}
