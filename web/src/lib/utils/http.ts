// The one way the web tier reaches the network: every provider, tool-server
// and repository request goes through httpFetch, so none can hang forever and
// every one can be cancelled by its caller.
//
// Two limits apply. timeoutMs bounds the wait for the response headers;
// idleTimeoutMs then bounds every pause while the body is read, so a long
// streamed answer that keeps arriving is never cut, but a server that stops
// sending is. When either fires, the request is aborted (the connection is
// closed) and the pending call fails with an HttpTimeoutError.

export interface HttpRequestInit extends Omit<RequestInit, 'signal'> {
  /** The caller's cancellation; aborting it aborts the request at once. */
  signal?: AbortSignal | null;
  /** Longest wait for the response headers, in milliseconds. */
  timeoutMs: number;
  /** Longest pause between two pieces of the body; defaults to timeoutMs. */
  idleTimeoutMs?: number;
}

export class HttpTimeoutError extends Error {
  constructor(url: string, limitMs: number) {
    super(`The request to ${originOf(url)} timed out after ${formatSeconds(limitMs)} s`);
    this.name = 'TimeoutError';
  }
}

/** True for the error of a request that its caller cancelled. */
export function isAbortError(error: unknown): boolean {
  return (error as { name?: unknown } | null)?.name === 'AbortError';
}

export async function httpFetch(url: string, init: HttpRequestInit): Promise<Response> {
  const { signal: callerSignal, timeoutMs, idleTimeoutMs = timeoutMs, ...rest } = init;
  const controller = new AbortController();
  let timedOut: HttpTimeoutError | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const arm = (limitMs: number) => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      timedOut = new HttpTimeoutError(url, limitMs);
      controller.abort(timedOut);
    }, limitMs);
  };
  const onCallerAbort = () => controller.abort(callerSignal?.reason);
  const finish = () => {
    clearTimeout(timer);
    callerSignal?.removeEventListener('abort', onCallerAbort);
  };
  // What a failure becomes: our own time-out, else the caller's abort, else
  // whatever the network said.
  const failure = (error: unknown) => timedOut ?? (callerSignal?.aborted ? abortError(callerSignal) : error);

  if (callerSignal?.aborted) throw abortError(callerSignal);
  callerSignal?.addEventListener('abort', onCallerAbort, { once: true });
  arm(timeoutMs);

  let response: Response;
  try {
    response = await fetch(url, { ...rest, signal: controller.signal });
  } catch (error) {
    finish();
    throw failure(error);
  }

  const body = response.body;
  if (!body) {
    finish();
    return response;
  }

  // The body is handed on through a stream of our own, so the idle limit
  // restarts with every piece and read failures carry the same meaning as
  // failures of the request itself.
  const reader = body.getReader();
  arm(idleTimeoutMs);
  const watched = new ReadableStream<Uint8Array>({
    async pull(out) {
      try {
        const { done, value } = await reader.read();
        if (done) {
          finish();
          out.close();
          return;
        }
        arm(idleTimeoutMs);
        out.enqueue(value);
      } catch (error) {
        finish();
        out.error(failure(error));
      }
    },
    cancel(reason) {
      finish();
      controller.abort(reason);
      return reader.cancel(reason).catch(() => {});
    },
  });
  const { status, statusText, headers } = response;
  return new Response(watched, { status, statusText, headers });
}

function abortError(signal: AbortSignal): unknown {
  const reason = signal.reason;
  if (isAbortError(reason)) return reason;
  return new DOMException('The request was cancelled', 'AbortError');
}

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return 'the server';
  }
}

function formatSeconds(ms: number): string {
  return String(Math.round(ms / 100) / 10);
}
