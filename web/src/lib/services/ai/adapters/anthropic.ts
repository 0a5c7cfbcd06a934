// The Anthropic Messages API style. Requests go through the back end
// (`anthropic_chat`), which answers whole: this route never streams.

import type { AnthropicChatArgs } from '$lib/gateways/web.gateway';
import { ChatError } from '../errors';
import { argumentsObject, contentText, type WireMessage } from '../messages';
import type { AiFunctionTool, AiResponse, AiToolCall } from '../types';
import { ProviderAnswerError, providerJson, statusError } from '../providerFailure';
import { bodyText, getModels, summedUsage } from './request';
import { numberOrUndefined } from './openaiCompatible';

export const ANTHROPIC_VERSION = '2023-06-01';
const DEFAULT_MAX_TOKENS = 4096;

export type { AnthropicChatArgs };

/** Runs `anthropic_chat`; resolves with the provider's answer as JSON text, rejects with a text. */
export type AnthropicChatCall = (args: AnthropicChatArgs) => Promise<string>;

type Block =
  | { type: 'text'; text: string }
  | { type: 'image'; source: { type: 'base64'; media_type: string; data: string } }
  | { type: 'tool_use'; id: string; name: string; input: Record<string, unknown> }
  | { type: 'tool_result'; tool_use_id: string; content: string };

interface AnthropicMessage {
  role: 'user' | 'assistant';
  content: string | Block[];
}

/** The command's arguments for one request. */
export function anthropicArgs(
  messages: readonly WireMessage[],
  tools: readonly AiFunctionTool[],
  apiKey: string,
  model: string,
  maxTokens: number | undefined,
): AnthropicChatArgs {
  if (!apiKey) {
    throw new ChatError('Claude API key is required. Please add your API key in Settings > AI & Models');
  }
  const system = messages.filter((m) => m.role === 'system').map((m) => contentText(m.content));
  const args: AnthropicChatArgs = {
    apiKey,
    model,
    messagesJson: JSON.stringify(anthropicMessages(messages)),
    toolsJson:
      tools.length > 0
        ? JSON.stringify(
            tools.map((t) => ({
              name: t.function.name,
              description: t.function.description,
              input_schema: t.function.parameters ?? { type: 'object', properties: {} },
            })),
          )
        : '[]',
    maxTokens: maxTokens || DEFAULT_MAX_TOKENS,
  };
  if (system.length > 0) args.system = system.join('\n');
  return args;
}

// Tool calls travel as `tool_use` blocks of the assistant and their results
// as `tool_result` blocks of the next user turn, matched by id; the results
// of one batch of calls share one user turn.
function anthropicMessages(messages: readonly WireMessage[]): AnthropicMessage[] {
  const out: AnthropicMessage[] = [];
  for (const m of messages) {
    if (m.role === 'system') continue;
    if (m.role === 'tool') {
      const content = contentText(m.content);
      const block: Block = { type: 'tool_result', tool_use_id: m.tool_call_id ?? '', content };
      const previous = out.at(-1)?.content;
      const resultsTurn =
        out.at(-1)?.role === 'user' && Array.isArray(previous) && previous.every((b) => b.type === 'tool_result');
      if (resultsTurn) {
        previous.push(block);
      } else {
        out.push({ role: 'user', content: [block] });
      }
      continue;
    }
    const role = m.role === 'assistant' ? 'assistant' : 'user';
    if (m.role === 'assistant' && m.tool_calls && m.tool_calls.length > 0) {
      const blocks: Block[] = [];
      const text = contentText(m.content);
      if (text.trim() !== '') blocks.push({ type: 'text', text });
      for (const call of m.tool_calls) {
        const input = argumentsObject(call.function.arguments);
        blocks.push({ type: 'tool_use', id: call.id, name: call.function.name, input });
      }
      out.push({ role, content: blocks });
      continue;
    }
    if (typeof m.content === 'string') {
      out.push({ role, content: m.content });
      continue;
    }
    out.push({
      role,
      content: m.content.map((part): Block => {
        if (part.type === 'text') return { type: 'text', text: part.text };
        const url = part.image_url.url;
        const mediaType = url.slice('data:'.length, url.indexOf(';'));
        return { type: 'image', source: { type: 'base64', media_type: mediaType, data: url.slice(url.indexOf(',') + 1) } };
      }),
    });
  }
  return out;
}

interface AnthropicAnswer {
  content?: { type?: unknown; text?: unknown; id?: unknown; name?: unknown; input?: unknown }[];
  usage?: Record<string, unknown>;
}

/** Reads the provider's answer (JSON text). Tool calls keep the provider's ids. */
export function readAnthropicAnswer(answerJson: string): AiResponse {
  const answer = JSON.parse(answerJson) as AnthropicAnswer;
  const blocks = Array.isArray(answer?.content) ? answer.content : [];
  const textBlock = blocks.find((b) => b?.type === 'text');
  const toolCalls: AiToolCall[] = blocks
    .filter((b) => b?.type === 'tool_use')
    .map((b) => ({
      id: typeof b.id === 'string' && b.id ? b.id : crypto.randomUUID(),
      type: 'function',
      function: { name: String(b.name ?? ''), arguments: JSON.stringify(b.input ?? {}) },
    }));
  const usage = answer?.usage
    ? summedUsage(numberOrUndefined(answer.usage.input_tokens), numberOrUndefined(answer.usage.output_tokens))
    : undefined;
  return {
    content: typeof textBlock?.text === 'string' ? textBlock.text : '',
    toolCalls: toolCalls.length > 0 ? toolCalls : undefined,
    usage,
  };
}

export const ANTHROPIC_FALLBACK_MODELS = [
  'claude-sonnet-4-20250514',
  'claude-sonnet-4-20250507',
  'claude-opus-4-20250514',
  'claude-opus-4-20250507',
  'claude-3-5-sonnet-latest',
  'claude-3-opus-latest',
];

export async function anthropicModels(baseUrl: string, apiKey: string): Promise<string[]> {
  const response = await getModels('anthropic', `${baseUrl}/v1/models`, {
    'x-api-key': apiKey,
    'anthropic-version': ANTHROPIC_VERSION,
    // The API answers a page's cross-origin request only when it says so.
    'anthropic-dangerous-direct-browser-access': 'true',
  });
  if (!response.ok) throw statusError(`Anthropic model list failed: ${response.status}`, 'anthropic', response, await bodyText(response));
  const json = (await providerJson('anthropic', response, 'model list')) as { data?: { id?: unknown }[] };
  if (!Array.isArray(json?.data)) throw new ProviderAnswerError('Anthropic model list has no data', 'anthropic');
  return json.data.map((entry) => entry?.id).filter((id): id is string => typeof id === 'string');
}
