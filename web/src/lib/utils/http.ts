// The one way the web tier reaches the network: every provider, tool-server
// and repository request goes through httpFetch (or httpRequest, its twin for
// bodies read whole by the capped readers below), so none can hang forever
// and every one can be cancelled by its caller.
//
// Up to three limits apply. timeoutMs bounds the wait for the response
// headers; idleTimeoutMs then bounds every pause while the body is read, so a
// long streamed answer that keeps arriving is never cut, but a server that
// stops sending is; totalTimeoutMs, when given, bounds the whole exchange from
// the request to the last byte of the body. When one fires, the request is
// aborted (the connection is closed) and the pending call fails with an
// HttpTimeoutError.
//
// Bodies from servers we do not control are read through readTextWithLimit /
// readBytesWithLimit, which stop reading (and close the connection) as soon
// as a body passes its byte limit, or through readTextPrefix, which keeps
// what came before the limit.

export interface HttpRequestInit extends Omit<RequestInit, 'signal'> {
  /** The caller's cancellation; aborting it aborts the request at once. */
  signal?: AbortSignal | null;
  /** Longest wait for the response headers, in milliseconds. */
  timeoutMs: number;
  /** Longest pause between two pieces of the body; defaults to timeoutMs. */
  idleTimeoutMs?: number;
  /** Longest time from the request to the end of the body; no limit when absent. */
  totalTimeoutMs?: number;
}

export class ResponseTooLargeError extends Error {
  constructor(readonly limitBytes: number) {
    super(`The response is larger than ${limitBytes} bytes`);
    this.name = 'ResponseTooLargeError';
  }
}

export class HttpTimeoutError extends Error {
  constructor(
    url: string,
    readonly limitMs: number,
  ) {
    super(`The request to ${originOf(url)} timed out after ${formatSeconds(limitMs)} s`);
    this.name = 'TimeoutError';
  }
}

/** True for the error of a request that its caller cancelled. */
export function isAbortError(error: unknown): boolean {
  return (error as { name?: unknown } | null)?.name === 'AbortError';
}

export async function httpFetch(url: string, init: HttpRequestInit): Promise<Response> {
  const { response, body } = await startExchange(url, init);
  if (!body) return response;
  // The body is handed on through a stream of our own, so the idle limit
  // restarts with every piece and read failures carry the same meaning as
  // failures of the request itself.
  const watched = new ReadableStream<Uint8Array>({
    async pull(out) {
      try {
        const { done, value } = await body.read();
        if (done) out.close();
        else out.enqueue(value);
      } catch (error) {
        out.error(error);
      }
    },
    cancel: (reason) => body.cancel(reason),
  });
  const { status, statusText, headers } = response;
  return new Response(watched, { status, statusText, headers });
}

/** What the capped readers need of a body: one reader, or giving it up. */
export interface BodySource {
  getReader(): BodyReader;
  cancel(reason?: unknown): Promise<void>;
}

export interface BodyReader {
  read(): Promise<ReadableStreamReadResult<Uint8Array>>;
  cancel(reason?: unknown): Promise<void>;
}

/** The status and headers of an answer, and its body for the capped readers. */
export interface HttpAnswer {
  readonly status: number;
  readonly statusText: string;
  readonly ok: boolean;
  readonly headers: Headers;
  readonly body: BodySource | null;
}

/**
 * A request under the same limits as httpFetch whose body is only read
 * through the capped readers below. It hands on no stream of its own, so it
 * is the cheaper of the two for the many small bodies that are read whole.
 */
export async function httpRequest(url: string, init: HttpRequestInit): Promise<HttpAnswer> {
  const { response, body } = await startExchange(url, init);
  const { status, statusText, ok, headers } = response;
  let taken = false;
  const source: BodySource | null = body && {
    getReader() {
      if (taken) throw new TypeError('The body is being read already');
      taken = true;
      return body;
    },
    cancel: (reason) => body.cancel(reason),
  };
  return { status, statusText, ok, headers, body: source };
}

// One exchange under the limits: the network's response, whose body must
// be read only through the returned reader, which restarts the idle limit
// with every piece, stops the timers at the end and names failures as the
// request's own.
async function startExchange(
  url: string,
  init: HttpRequestInit,
): Promise<{ response: Response; body: BodyReader | null }> {
  const { signal: callerSignal, timeoutMs, idleTimeoutMs = timeoutMs, totalTimeoutMs, ...rest } = init;
  const controller = new AbortController();
  let timedOut: HttpTimeoutError | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let totalTimer: ReturnType<typeof setTimeout> | undefined;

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
    clearTimeout(totalTimer);
    callerSignal?.removeEventListener('abort', onCallerAbort);
  };
  // What a failure becomes: our own time-out, else the caller's abort, else
  // whatever the network said.
  const failure = (error: unknown) => timedOut ?? (callerSignal?.aborted ? abortError(callerSignal) : error);

  if (callerSignal?.aborted) throw abortError(callerSignal);
  callerSignal?.addEventListener('abort', onCallerAbort, { once: true });
  arm(timeoutMs);
  if (totalTimeoutMs !== undefined) {
    totalTimer = setTimeout(() => {
      timedOut = new HttpTimeoutError(url, totalTimeoutMs);
      controller.abort(timedOut);
    }, totalTimeoutMs);
  }

  let response: Response;
  try {
    response = await fetch(url, { ...rest, signal: controller.signal });
  } catch (error) {
    finish();
    throw failure(error);
  }
  if (!response.body) {
    finish();
    return { response, body: null };
  }

  const reader = response.body.getReader();
  arm(idleTimeoutMs);
  const body: BodyReader = {
    async read() {
      try {
        const piece = await reader.read();
        if (piece.done) finish();
        else arm(idleTimeoutMs);
        return piece;
      } catch (error) {
        finish();
        throw failure(error);
      }
    },
    cancel(reason) {
      finish();
      controller.abort(reason);
      return reader.cancel(reason).catch(() => {});
    },
  };
  return { response, body };
}

// Decodes whole texts only: a decode without streaming keeps no state.
const wholeText = new TextDecoder();

/**
 * The whole body as bytes, refusing with ResponseTooLargeError (and closing
 * the connection) once it passes maxBytes, without reading further.
 */
export async function readBytesWithLimit(response: BodyOf, maxBytes: number): Promise<Uint8Array> {
  const declared = Number(response.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > maxBytes) {
    await response.body?.cancel().catch(() => {});
    throw new ResponseTooLargeError(maxBytes);
  }
  const { bytes, cut } = await readUpTo(response, maxBytes);
  if (cut) throw new ResponseTooLargeError(maxBytes);
  return bytes;
}

/** The body decoded as UTF-8 (invalid sequences as U+FFFD), within maxBytes. */
export async function readTextWithLimit(response: BodyOf, maxBytes: number): Promise<string> {
  return wholeText.decode(await readBytesWithLimit(response, maxBytes));
}

/** A body the capped readers take: a Response's, or an HttpAnswer's. */
export type BodyOf = Pick<HttpAnswer, 'headers' | 'body'>;

export interface TextPrefix {
  text: string;
  /** True when the body went on past maxBytes; the rest was never read. */
  cut: boolean;
}

/**
 * The body's first maxBytes decoded as UTF-8, whatever length it announces;
 * past them the connection is closed. A character cut at the end is left out.
 */
export async function readTextPrefix(response: BodyOf, maxBytes: number): Promise<TextPrefix> {
  const { bytes, cut } = await readUpTo(response, maxBytes);
  // A streaming decode leaves a cut character out and keeps it pending, so
  // that one has a decoder of its own.
  const text = cut ? new TextDecoder().decode(bytes, { stream: true }) : wholeText.decode(bytes);
  return { text, cut };
}

// The one read loop of the capped readers: at most maxBytes of the body, and
// whether there was more.
async function readUpTo(response: BodyOf, maxBytes: number): Promise<{ bytes: Uint8Array; cut: boolean }> {
  const body = response.body;
  if (!body) return { bytes: new Uint8Array(0), cut: false };
  const reader = body.getReader();
  const pieces: Uint8Array[] = [];
  let size = 0;
  let cut = false;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (size + value.byteLength > maxBytes) {
      pieces.push(value.subarray(0, maxBytes - size));
      size = maxBytes;
      cut = true;
      await reader.cancel().catch(() => {});
      break;
    }
    size += value.byteLength;
    pieces.push(value);
  }
  // Most small bodies come in one piece, which is kept as it is.
  if (pieces.length === 1) return { bytes: pieces[0], cut };
  const whole = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    whole.set(piece, at);
    at += piece.byteLength;
  }
  return { bytes: whole, cut };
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
