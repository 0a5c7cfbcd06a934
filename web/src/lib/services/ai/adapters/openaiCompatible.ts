// The OpenAI-compatible chat completions style, spoken by nine of the
// providers.

import { ChatError } from '../errors';
import { withPlainToolCalls } from '../messages';
import { readLines, ssePayload, tryParseJson, type ByteStream } from '../streamLines';
import type { AiResponse, AiToolCall, AiUsage, StreamCallback } from '../types';
import { t } from '$lib/i18n';
import { ProviderAnswerError, providerJson, statusError } from '../providerFailure';
import { bodyText, getModels, postChat, providerErrorMessage, tokenLimit, type AdapterRequest } from './request';

export async function openAiChat(request: AdapterRequest): Promise<AiResponse> {
  const { config, tools } = request;
  const streaming = request.onChunk !== undefined;
  const body: Record<string, unknown> = {
    messages: withPlainToolCalls(request.messages),
    model: config.model,
  };
  if (tools.length > 0) {
    body.tools = tools;
    body.tool_choice = 'auto';
  }
  body.stream = streaming;
  const maxTokens = tokenLimit(config);
  if (maxTokens) body.max_tokens = maxTokens;

  const response = await postChat(
    `${config.baseUrl}/chat/completions`,
    { 'Content-Type': 'application/json', Authorization: `Bearer ${config.apiKey}` },
    body,
    request,
  );
  if (!response.ok) throw await openAiFailure(response, request, body);
  if (streaming && response.body) return readOpenAiStream(response.body, request.onChunk!);
  return readOpenAiAnswer(await providerJson(request.provider, response, 'answer'));
}

async function openAiFailure(
  response: Response,
  request: AdapterRequest,
  body: Record<string, unknown>,
): Promise<ChatError> {
  const { provider } = request;
  const text = await bodyText(response);
  const status = response.status;
  if (status === 429) {
    const message =
      providerErrorMessage(text) ?? `${provider} rate limit reached. Please try again in a few moments.`;
    console.warn(`[AiService] ${provider} rate limited: ${message}`);
    return new ChatError(`RATE_LIMIT_EXCEEDED: ${message}`, { toast: t('spotlight.errors.rateLimit', { message }) });
  }
  const refusesTools =
    ([400, 422, 404].includes(status) && /tool calling|tool_choice|tools is not supported/.test(text)) ||
    (status === 400 && text.includes('tool_use_failed'));
  if (refusesTools && request.tools.length > 0) {
    return new ChatError(`TOOLS_NOT_SUPPORTED: ${provider}`, { toolsUnsupported: true });
  }
  console.error(`[AiService] ${provider} request failed`, {
    status,
    statusText: response.statusText,
    body: text.slice(0, 1000),
    requestBytes: JSON.stringify(body).length,
    messages: request.messages.length,
    tools: request.tools.length,
  });
  return statusError(`${provider} request failed: ${status} - ${text}`, provider, response, text);
}

interface ToolCallBuffer {
  id?: string;
  name?: string;
  arguments: string;
}

interface OpenAiDelta {
  content?: unknown;
  tool_calls?: { index?: number; id?: unknown; function?: { name?: unknown; arguments?: unknown } }[];
}

/** Reads a streamed answer: text pieces, tool-call pieces merged by index, usage. */
export async function readOpenAiStream(body: ByteStream, onChunk: StreamCallback): Promise<AiResponse> {
  let text = '';
  let usage: AiUsage | undefined;
  // A Map keeps the order in which the indexes first appeared.
  const buffers = new Map<number, ToolCallBuffer>();

  for await (const batch of readLines(body, { keepUnterminated: false })) {
    for (const line of batch) {
      const payload = ssePayload(line);
      if (payload === null) continue;
      const event = tryParseJson(payload) as
        | { usage?: Record<string, unknown> | null; choices?: { delta?: OpenAiDelta }[] }
        | undefined;
      if (!event || typeof event !== 'object') continue;
      if (event.usage) usage = openAiUsage(event.usage);
      const delta = event.choices?.[0]?.delta;
      if (!delta) continue;
      if (typeof delta.content === 'string' && delta.content !== '') {
        text += delta.content;
        onChunk(delta.content, text);
      }
      for (const piece of delta.tool_calls ?? []) {
        const index = typeof piece.index === 'number' ? piece.index : 0;
        const id = nonEmptyText(piece.id);
        const name = nonEmptyText(piece.function?.name);
        const buffer = buffers.get(index);
        if (!buffer) {
          buffers.set(index, { id, name, arguments: argumentPiece(piece.function?.arguments) });
          continue;
        }
        if (id) buffer.id = id;
        if (name) buffer.name = name;
        buffer.arguments += argumentPiece(piece.function?.arguments);
      }
    }
  }

  const toolCalls: AiToolCall[] = [];
  for (const buffer of buffers.values()) {
    if (!buffer.id || !buffer.name) continue;
    const { id, name, arguments: args } = buffer;
    toolCalls.push({ id, type: 'function', function: { name, arguments: args } });
  }
  return { content: text, toolCalls: toolCalls.length > 0 ? toolCalls : undefined, usage };
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function argumentPiece(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function readOpenAiAnswer(json: unknown): AiResponse {
  const answer = json as {
    choices?: { message?: { content?: unknown; tool_calls?: AiToolCall[] } }[];
    usage?: Record<string, unknown>;
  };
  const message = answer?.choices?.[0]?.message;
  const calls = message?.tool_calls;
  const toolCalls = Array.isArray(calls) && calls.length > 0 ? calls : undefined;
  return {
    content: typeof message?.content === 'string' ? message.content : '',
    toolCalls,
    usage: answer?.usage ? openAiUsage(answer.usage) : undefined,
  };
}

function openAiUsage(usage: Record<string, unknown>): AiUsage {
  return {
    promptTokens: numberOrUndefined(usage.prompt_tokens),
    completionTokens: numberOrUndefined(usage.completion_tokens),
    totalTokens: numberOrUndefined(usage.total_tokens),
  };
}

export function numberOrUndefined(value: unknown): number | undefined {
  return typeof value === 'number' ? value : undefined;
}

/** The model ids of the provider's /models list. */
export async function openAiModels(provider: string, baseUrl: string, apiKey: string): Promise<string[]> {
  const headers: Record<string, string> = { Authorization: `Bearer ${apiKey}` };
  if (provider === 'microsoft') headers['api-key'] = apiKey;
  const response = await getModels(provider, `${baseUrl}/models`, headers);
  if (!response.ok) throw statusError(`${provider} model list failed: ${response.status}`, provider, response, await bodyText(response));
  const json = (await providerJson(provider, response, 'model list')) as { data?: { id?: unknown }[] };
  if (!Array.isArray(json?.data)) throw new ProviderAnswerError(`${provider} model list has no data`, provider);
  return json.data.map((entry) => entry?.id).filter((id): id is string => typeof id === 'string');
}
