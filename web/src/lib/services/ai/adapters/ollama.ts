// The Ollama native chat style (a local server).

import { argumentsObject, argumentsText, contentText, shortCallId, type WireMessage } from '../messages';
import { readLines, tryParseJson, type ByteStream } from '../streamLines';
import type { AiResponse, AiToolCall, AiUsage, StreamCallback } from '../types';
import { numberOrUndefined } from './openaiCompatible';
import { providerJson, statusError } from '../providerFailure';
import { bodyText, getModels, postChat, summedUsage, tokenLimit, type AdapterRequest } from './request';

interface OllamaToolCall {
  id?: unknown;
  function?: { name?: unknown; arguments?: unknown };
}

interface OllamaEvent {
  message?: { content?: unknown; tool_calls?: OllamaToolCall[] };
  done?: boolean;
  prompt_eval_count?: unknown;
  eval_count?: unknown;
}

export async function ollamaChat(request: AdapterRequest): Promise<AiResponse> {
  const { config, tools } = request;
  const streaming = request.onChunk !== undefined;
  const options: Record<string, unknown> = {};
  const maxTokens = tokenLimit(config);
  if (maxTokens) options.num_predict = maxTokens;
  const body: Record<string, unknown> = {
    model: config.model,
    messages: request.messages.map(ollamaMessage),
    stream: streaming,
    options,
  };
  if (tools.length > 0) body.tools = tools;

  const headers: Record<string, string> = {};
  if (config.apiKey) headers.Authorization = `Bearer ${config.apiKey}`;
  const response = await postChat(`${config.baseUrl}/api/chat`, headers, body, request);
  if (!response.ok) throw statusError('Ollama request failed', 'ollama', response, await bodyText(response));
  if (streaming && response.body) return readOllamaStream(response.body, request.onChunk!);
  return readOllamaAnswer(await providerJson('ollama', response, 'answer'));
}

// Ollama takes a message's content as text and its pictures apart, as the
// Base64 data of each image.
function ollamaMessage(m: WireMessage): Record<string, unknown> {
  const out: Record<string, unknown> = { ...m };
  if (Array.isArray(m.content)) {
    out.content = contentText(m.content);
    const images = m.content.flatMap((part) =>
      part.type === 'image_url' ? [part.image_url.url.slice(part.image_url.url.indexOf(',') + 1)] : [],
    );
    if (images.length > 0) out.images = images;
  }
  if (m.tool_calls) {
    out.tool_calls = m.tool_calls.map((call) => ({
      id: call.id,
      type: call.type,
      function: { name: call.function.name, arguments: argumentsObject(call.function.arguments) },
    }));
  }
  return out;
}

export async function readOllamaStream(body: ByteStream, onChunk: StreamCallback): Promise<AiResponse> {
  let text = '';
  let usage: AiUsage | undefined;
  let toolCalls: AiToolCall[] | undefined;
  for await (const batch of readLines(body, { keepUnterminated: true })) {
    for (const line of batch) {
      if (line.trim() === '') continue;
      const event = tryParseJson(line) as OllamaEvent | undefined;
      if (!event || typeof event !== 'object') continue;
      const content = event.message?.content;
      if (typeof content === 'string' && content !== '') {
        text += content;
        onChunk(content, text);
      }
      if (Array.isArray(event.message?.tool_calls)) toolCalls = event.message.tool_calls.map(ollamaToolCall);
      if (event.done) usage = ollamaUsage(event);
    }
  }
  return { content: text, toolCalls: toolCalls && toolCalls.length > 0 ? toolCalls : undefined, usage };
}

export function readOllamaAnswer(json: unknown): AiResponse {
  const event = (json ?? {}) as OllamaEvent;
  const calls = Array.isArray(event.message?.tool_calls) ? event.message.tool_calls.map(ollamaToolCall) : [];
  const content = event.message?.content;
  return {
    content: typeof content === 'string' ? content : '',
    toolCalls: calls.length > 0 ? calls : undefined,
    usage: ollamaUsage(event),
  };
}

// Ollama's calls may come without an id; each gets one, so the tool loop can
// tell two calls apart and answer each.
function ollamaToolCall(call: OllamaToolCall): AiToolCall {
  return {
    id: typeof call.id === 'string' && call.id ? call.id : shortCallId(),
    type: 'function',
    function: { name: String(call.function?.name ?? ''), arguments: argumentsText(call.function?.arguments) },
  };
}

function ollamaUsage(event: OllamaEvent): AiUsage | undefined {
  const prompt = numberOrUndefined(event.prompt_eval_count);
  const completion = numberOrUndefined(event.eval_count);
  if (prompt === undefined && completion === undefined) return undefined;
  return summedUsage(prompt, completion);
}

export async function ollamaModels(baseUrl: string, apiKey: string): Promise<string[]> {
  const headers: Record<string, string> = {};
  if (apiKey) headers.Authorization = `Bearer ${apiKey}`;
  const response = await getModels('ollama', `${baseUrl}/api/tags`, headers);
  if (!response.ok) throw statusError('Ollama unavailable', 'ollama', response, await bodyText(response));
  const json = (await providerJson('ollama', response, 'model list')) as { models?: { name?: unknown }[] };
  return (json?.models ?? []).map((m) => m?.name).filter((name): name is string => typeof name === 'string');
}
