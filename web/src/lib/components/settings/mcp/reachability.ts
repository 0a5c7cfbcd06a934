// The check an HTTP tool server passes before it is saved: its address answers
// a HEAD request within five seconds with a success status (or an opaque 0).

import { httpFetch } from '$lib/utils/http';

export const REACHABILITY_TIMEOUT_MS = 5000;

export async function isReachable(url: string): Promise<boolean> {
  try {
    const response = await httpFetch(url, {
      method: 'HEAD',
      timeoutMs: REACHABILITY_TIMEOUT_MS,
      totalTimeoutMs: REACHABILITY_TIMEOUT_MS,
    });
    await response.body?.cancel().catch(() => {});
    return response.status === 0 || (response.status >= 200 && response.status <= 299);
  } catch (error) {
    console.warn('[McpModal] The server could not be reached:', error);
    return false;
  }
}
