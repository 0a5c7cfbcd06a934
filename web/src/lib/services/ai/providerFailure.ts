// Failures of a provider call that know what failed: which provider, at which
// address, with which status. Their messages keep the chat client's coded
// forms (the fallback between providers and the chat notices read them);
// what the user reads is providerFailureText, in the window's language, and
// never a page of the provider's HTML.
import { getProvider } from '$lib/constants/providers';
import { t } from '$lib/i18n';
import { HttpTimeoutError, isAbortError } from '$lib/utils/http';
import { ChatError, failureText } from './errors';
import { tryParseJson } from './streamLines';

/** The provider answered with a failure status. */
export class ProviderStatusError extends ChatError {
  constructor(
    message: string,
    readonly provider: string,
    readonly status: number,
    /** The reason phrase: the server's own, else the standard one, else "". */
    readonly reason: string,
    /** The provider's own error message from a JSON body, when it gave one. */
    readonly detail: string | undefined,
  ) {
    super(message);
    this.name = 'ProviderStatusError';
  }
}

/** The request never reached the provider (no server, no route, refused). */
export class ProviderUnreachableError extends ChatError {
  constructor(
    readonly provider: string,
    /** The origin the request went to, without path or query (a key may travel there). */
    readonly address: string,
    cause: unknown,
  ) {
    super(`${provider} unreachable: ${failureText(cause)}`);
    this.name = 'ProviderUnreachableError';
  }
}

/** The provider went silent for longer than the limit. */
export class ProviderTimeoutError extends ChatError {
  constructor(
    readonly provider: string,
    readonly seconds: number,
  ) {
    super(`${provider} request timeout after ${seconds} s`);
    this.name = 'ProviderTimeoutError';
  }
}

/** The provider answered, but not with what was asked for. */
export class ProviderAnswerError extends ChatError {
  constructor(
    message: string,
    readonly provider: string,
    /** What was asked for: its list of models, or a chat answer. */
    readonly asked: 'model list' | 'answer' = 'model list',
  ) {
    super(message);
    this.name = 'ProviderAnswerError';
  }
}

// HTTP/2 answers carry no reason phrase of their own.
const REASONS: Record<number, string> = {
  400: 'Bad Request', 401: 'Unauthorized', 402: 'Payment Required', 403: 'Forbidden', 404: 'Not Found',
  405: 'Method Not Allowed', 408: 'Request Timeout', 409: 'Conflict', 413: 'Content Too Large',
  415: 'Unsupported Media Type', 422: 'Unprocessable Content', 429: 'Too Many Requests',
  500: 'Internal Server Error', 501: 'Not Implemented', 502: 'Bad Gateway', 503: 'Service Unavailable',
  504: 'Gateway Timeout', 529: 'Site Overloaded',
};

/** The provider's own message in a JSON failure body: `error.message`, or `error` itself when it is a text. */
export function providerErrorMessage(body: string): string | undefined {
  const error = (tryParseJson(body) as { error?: unknown } | undefined)?.error;
  const message = typeof error === 'string' ? error : (error as { message?: unknown } | undefined)?.message;
  return typeof message === 'string' && message.trim() !== '' ? message.trim() : undefined;
}

/** A failure status, told apart from the body already read (body is never shown). */
export function statusError(
  message: string,
  provider: string,
  response: { status: number; statusText: string },
  body = '',
): ProviderStatusError {
  const reason = response.statusText.trim() || REASONS[response.status] || '';
  return new ProviderStatusError(message, provider, response.status, reason, providerErrorMessage(body));
}

/**
 * The response of a request to a provider. A request that never got an
 * answer fails as ProviderUnreachableError; a cancellation or a time-out
 * fails as it came.
 */
export async function reachProvider(provider: string, url: string, request: () => Promise<Response>): Promise<Response> {
  try {
    return await request();
  } catch (failure) {
    // The network's own failures are type errors ("Load failed" in the web
    // view, "fetch failed" in Node); anything else is not about the way there.
    if (isAbortError(failure) || failure instanceof HttpTimeoutError || !(failure instanceof TypeError)) throw failure;
    throw new ProviderUnreachableError(provider, originOf(url), failure);
  }
}

/** The JSON of a provider's answer; an answer that is not JSON fails as ProviderAnswerError. */
export async function providerJson(provider: string, response: Response, what: 'model list' | 'answer'): Promise<unknown> {
  const text = await response.text();
  const json = tryParseJson(text);
  if (json === undefined) throw new ProviderAnswerError(`${provider} ${what} is not JSON`, provider, what);
  return json;
}

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return url.split(/[?#]/)[0];
  }
}

function providerName(id: string): string {
  return getProvider(id.toLowerCase())?.name ?? id;
}

/**
 * What the user reads of a provider's failure, in the window's language; for
 * any other failure, its own text.
 */
export function providerFailureText(failure: unknown): string {
  if (failure instanceof ProviderUnreachableError) {
    return t('ai.failures.unreachable', { provider: providerName(failure.provider), address: failure.address });
  }
  if (failure instanceof ProviderStatusError) {
    const provider = providerName(failure.provider);
    const status = `${failure.status} ${failure.reason}`.trim();
    return failure.detail
      ? t('ai.failures.statusWithMessage', { provider, status, message: failure.detail })
      : t('ai.failures.status', { provider, status });
  }
  if (failure instanceof ProviderTimeoutError) {
    return t('ai.failures.timeout', { provider: providerName(failure.provider), seconds: failure.seconds });
  }
  if (failure instanceof ProviderAnswerError) {
    const key = failure.asked === 'answer' ? 'ai.failures.notAnswer' : 'ai.failures.notModelList';
    return t(key, { provider: providerName(failure.provider) });
  }
  return failureText(failure);
}
