// The Google Gemini content generation style.

import { ChatError } from '../errors';
import { argumentsObject, contentText, isPlainObject, type WireMessage } from '../messages';
import { readLines, ssePayload, tryParseJson, type ByteStream } from '../streamLines';
import type { AiResponse, AiToolCall, AiUsage, StreamCallback } from '../types';
import { numberOrUndefined } from './openaiCompatible';
import { providerJson, statusError } from '../providerFailure';
import { bodyText, getModels, postChat, providerErrorMessage, tokenLimit, type AdapterRequest } from './request';

interface GeminiPart {
  text?: string;
  inline_data?: { mime_type: string; data: string };
  functionCall?: { name: string; args: unknown };
  functionResponse?: { name: string; response: Record<string, unknown> };
  thoughtSignature?: string;
}

interface GeminiContent {
  role: string;
  parts: GeminiPart[];
}

const DATA_URL = /^data:(image\/\w+);base64,(.*)$/s;

export async function geminiChat(request: AdapterRequest): Promise<AiResponse> {
  const { config, tools } = request;
  const streaming = request.onChunk !== undefined;
  const body = geminiBody(request);
  const model = encodeURIComponent(config.model);
  const key = encodeURIComponent(config.apiKey);
  const url = streaming
    ? `${config.baseUrl}/models/${model}:streamGenerateContent?key=${key}&alt=sse`
    : `${config.baseUrl}/models/${model}:generateContent?key=${key}`;

  const response = await postChat(url, { 'Content-Type': 'application/json' }, body, request);
  if (!response.ok) {
    const text = await bodyText(response);
    if (response.status === 429) {
      const message = providerErrorMessage(text) ?? 'Gemini rate limit reached. Please try again in a few moments.';
      throw new ChatError(`RATE_LIMIT_EXCEEDED: ${message}`);
    }
    if (response.status === 400 && text.includes('tool') && tools.length > 0) {
      throw new ChatError('TOOLS_NOT_SUPPORTED: google', { toolsUnsupported: true });
    }
    throw statusError(`Gemini request failed: ${text}`, 'google', response, text);
  }
  if (streaming && response.body) return readGeminiStream(response.body, request.onChunk!);
  return readGeminiAnswer(await providerJson('google', response, 'answer'));
}

function geminiBody(request: AdapterRequest): Record<string, unknown> {
  const { messages, tools, config } = request;
  // Tool results name the function they answer; the tool loop's result
  // messages carry only the call id, so the name comes from the call.
  const callNames = new Map<string, string>();
  for (const m of messages) for (const call of m.tool_calls ?? []) callNames.set(call.id, call.function.name);

  const contents: GeminiContent[] = [];
  const system: string[] = [];
  for (const m of messages) {
    if (m.role === 'system') {
      system.push(contentText(m.content));
      continue;
    }
    contents.push(geminiContent(m, callNames));
  }

  const body: Record<string, unknown> = { contents };
  if (system.length > 0) body.system_instruction = { parts: [{ text: system.join('\n') }] };
  const maxTokens = tokenLimit(config);
  if (maxTokens) body.generationConfig = { maxOutputTokens: maxTokens };
  if (tools.length > 0) {
    body.tools = [
      {
        function_declarations: tools.map((t) => ({
          name: t.function.name,
          description: t.function.description,
          parameters: t.function.parameters,
        })),
      },
    ];
  }
  return body;
}

function geminiContent(m: WireMessage, callNames: Map<string, string>): GeminiContent {
  if (m.role === 'assistant' && m.tool_calls && m.tool_calls.length > 0) {
    return {
      role: 'model',
      parts: m.tool_calls.map((call) => {
        const args = argumentsObject(call.function.arguments);
        const part: GeminiPart = { functionCall: { name: call.function.name, args } };
        if (call.thoughtSignature) part.thoughtSignature = call.thoughtSignature;
        return part;
      }),
    };
  }
  if (m.tool_call_id !== undefined) {
    const name = m.name ?? callNames.get(m.tool_call_id) ?? 'unknown';
    const response = functionResponse(contentText(m.content));
    return { role: 'user', parts: [{ functionResponse: { name, response } }] };
  }
  const role = m.role === 'assistant' ? 'model' : m.role;
  if (typeof m.content === 'string') return { role, parts: [{ text: m.content }] };
  return {
    role,
    parts: m.content.map((part): GeminiPart => {
      if (part.type === 'text') return { text: part.text };
      const match = DATA_URL.exec(part.image_url.url);
      if (part.type === 'image_url' && match) return { inline_data: { mime_type: match[1], data: match[2] } };
      return { text: '' };
    }),
  };
}

function functionResponse(content: string): Record<string, unknown> {
  const value = tryParseJson(content);
  const parsed = value === undefined ? content : value;
  return isPlainObject(parsed) ? parsed : { result: parsed };
}

interface GeminiEvent {
  candidates?: { content?: { parts?: GeminiPart[] } }[];
  usageMetadata?: Record<string, unknown>;
}

export async function readGeminiStream(body: ByteStream, onChunk: StreamCallback): Promise<AiResponse> {
  let text = '';
  let usage: AiUsage | undefined;
  const toolCalls: AiToolCall[] = [];
  for await (const batch of readLines(body, { keepUnterminated: false })) {
    for (const line of batch) {
      const payload = ssePayload(line);
      if (payload === null) continue;
      const event = tryParseJson(payload) as GeminiEvent | undefined;
      if (!event || typeof event !== 'object') continue;
      if (event.usageMetadata) usage = geminiUsage(event.usageMetadata);
      for (const part of event.candidates?.[0]?.content?.parts ?? []) {
        if (typeof part.text === 'string' && part.text !== '') {
          text += part.text;
          onChunk(part.text, text);
        }
        if (part.functionCall) toolCalls.push(geminiToolCall(part));
      }
    }
  }
  return { content: text, toolCalls: toolCalls.length > 0 ? toolCalls : undefined, usage };
}

/** A whole answer; one without any candidate is an empty text. */
export function readGeminiAnswer(json: unknown): AiResponse {
  const event = json as GeminiEvent;
  const candidate = event?.candidates?.[0];
  if (!candidate) return { content: '' };
  const parts = candidate.content?.parts ?? [];
  const textPart = parts.find((p) => typeof p.text === 'string');
  const toolCalls = parts.filter((p) => p.functionCall).map(geminiToolCall);
  return {
    content: textPart?.text ?? '',
    toolCalls: toolCalls.length > 0 ? toolCalls : undefined,
    usage: event.usageMetadata ? geminiUsage(event.usageMetadata) : undefined,
  };
}

function geminiToolCall(part: GeminiPart): AiToolCall {
  const { name, args } = part.functionCall!;
  const call: AiToolCall = {
    id: crypto.randomUUID(),
    type: 'function',
    function: { name: String(name ?? ''), arguments: JSON.stringify(args ?? {}) },
  };
  if (typeof part.thoughtSignature === 'string') call.thoughtSignature = part.thoughtSignature;
  return call;
}

function geminiUsage(meta: Record<string, unknown>): AiUsage {
  return {
    promptTokens: numberOrUndefined(meta.promptTokenCount),
    completionTokens: numberOrUndefined(meta.candidatesTokenCount),
    totalTokens: numberOrUndefined(meta.totalTokenCount),
  };
}

export async function geminiModels(baseUrl: string, apiKey: string): Promise<string[]> {
  const response = await getModels('google', `${baseUrl}/models?key=${encodeURIComponent(apiKey)}`, {});
  if (!response.ok) throw statusError(`Invalid Gemini API Key: ${response.status}`, 'google', response, await bodyText(response));
  const json = (await providerJson('google', response, 'model list')) as { models?: { name?: unknown }[] };
  return (json?.models ?? [])
    .map((m) => m?.name)
    .filter((name): name is string => typeof name === 'string')
    .map((name) => name.replace('models/', ''));
}
