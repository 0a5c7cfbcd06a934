// The chat client: one class that talks to every provider in its own request
// style, streams answers, gathers tool calls, reports usage, learns which
// models refuse tools and maps provider failures to coded texts.
//
// Each window has its shared instance `aiService`; subagent runs and the hook
// scheduler build instances of their own, so their provider choice, learnt
// tool refusals and model lists never touch the spotlight's.

import { webGateway } from '$lib/gateways/web.gateway';
import { HttpTimeoutError } from '$lib/utils/http';
import {
  anthropicArgs,
  anthropicModels,
  ANTHROPIC_FALLBACK_MODELS,
  readAnthropicAnswer,
  type AnthropicChatArgs,
  type AnthropicChatCall,
} from './adapters/anthropic';
import { geminiChat, geminiModels } from './adapters/gemini';
import { ollamaChat, ollamaModels } from './adapters/ollama';
import { openAiChat, openAiModels } from './adapters/openaiCompatible';
import type { AdapterRequest } from './adapters/request';
import { defaultChatSettings, type ChatSettings } from './chatSettings';
import { ChatError, REQUEST_CANCELLED } from './errors';
import { ProviderTimeoutError } from './providerFailure';
import {
  extractTextToolCalls,
  isToolFollowUp,
  splitImageMarkers,
  toWireMessages,
  withPlainToolCalls,
} from './messages';
import { getCachedResponse, setCachedResponse } from './semanticCache';
import type { AiFunctionTool, AiMessage, AiResponse, ExecutionContext, StreamCallback } from './types';
import type { ProviderConfig } from '$lib/constants/providers';

export { cleanAIResponse, type CleanedResponse } from './responseCleaner';
export type { ChatSettings } from './chatSettings';
export type { AnthropicChatArgs, AnthropicChatCall } from './adapters/anthropic';
export type * from './types';

export const MODEL_CACHE_TTL_MS = 300_000;

export interface AiServiceOptions {
  /** Where the selected provider and the stored configurations are read. */
  settings?: ChatSettings;
  /** Runs the back-end command `anthropic_chat`. */
  anthropicChat?: AnthropicChatCall;
  /**
   * Whether this client answers from, and stores into, the window's answer
   * cache. Unattended runs (the hook scheduler) turn it off: a scheduled
   * prompt asks again each time for an answer of its own.
   */
  useAnswerCache?: boolean;
}

export interface ProviderAndConfig {
  provider: string;
  config: ProviderConfig;
}

interface Override {
  provider: string;
  model: string;
  baseUrl?: string;
}

function emptyConfig(): ProviderConfig {
  return { apiKey: '', baseUrl: '', model: '' };
}

export class AiService {
  readonly #settings: ChatSettings;
  readonly #anthropicChat: AnthropicChatCall;
  readonly #useAnswerCache: boolean;
  #override: Override | null = null;
  readonly #toolsUnsupported = new Set<string>();
  readonly #modelCache = new Map<string, { models: string[]; storedAt: number }>();
  #prefetched = false;

  constructor(options: AiServiceOptions = {}) {
    this.#settings = options.settings ?? defaultChatSettings;
    this.#anthropicChat =
      options.anthropicChat ?? ((args: AnthropicChatArgs) => webGateway.anthropicChat(args));
    this.#useAnswerCache = options.useAnswerCache ?? true;
  }

  /** Keys "<provider>:<model>" of models that refused tools; it only grows. */
  get toolsUnsupported(): ReadonlySet<string> {
    return this.#toolsUnsupported;
  }

  setOverride(provider: string, model: string, baseUrl?: string): void {
    this.#override = { provider, model, baseUrl };
  }

  clearOverride(): void {
    this.#override = null;
  }

  clearAndSetProvider(provider: string, model: string): void {
    this.setOverride(provider, model);
  }

  /** The provider and configuration in force: the override, else the selected provider. */
  getProviderAndModel(): ProviderAndConfig {
    if (this.#override) {
      const { provider, model, baseUrl } = this.#override;
      const stored = this.#stored(provider) ?? emptyConfig();
      return { provider, config: { ...stored, model, baseUrl: baseUrl ?? stored.baseUrl } };
    }
    const provider = this.#settings.selectedProvider;
    return { provider, config: { ...(this.#stored(provider) ?? emptyConfig()) } };
  }

  async chat(
    messages: AiMessage[],
    tools: AiFunctionTool[] = [],
    executionContext?: ExecutionContext,
    signal?: AbortSignal,
    onChunk?: StreamCallback,
  ): Promise<AiResponse> {
    const { provider, config } = this.#resolve(executionContext);
    const toolKey = `${provider}:${config.model}`;
    const offered = this.#toolsUnsupported.has(toolKey) ? [] : tools;
    if (!config.model) {
      throw new ChatError(
        `NO_MODEL_CONFIGURED: Nenhum modelo configurado para o provedor "${provider}". ` +
          'Selecione um modelo em Configurações > IA e Modelos.',
      );
    }
    if (signal?.aborted) throw new ChatError(REQUEST_CANCELLED);

    const route = { provider, model: config.model };
    const cacheable = this.#useAnswerCache && !isToolFollowUp(messages);
    if (cacheable) {
      const cached = getCachedResponse(messages, offered, route);
      if (cached !== undefined) {
        onChunk?.(cached, cached);
        return { content: cached };
      }
    }

    const request: AdapterRequest = {
      provider,
      config,
      messages: toWireMessages(splitImageMarkers(messages)),
      tools: offered,
      signal,
      onChunk,
    };
    let response: AiResponse;
    try {
      response = await this.#dispatch(request);
    } catch (failure) {
      if (signal?.aborted) throw new ChatError(REQUEST_CANCELLED);
      // A provider that went silent is worth asking another for the answer.
      if (failure instanceof HttpTimeoutError) {
        throw new ProviderTimeoutError(provider, Math.round(failure.limitMs / 1000));
      }
      if (failure instanceof ChatError) {
        if (failure.effects.toolsUnsupported) this.#toolsUnsupported.add(toolKey);
        if (failure.effects.toast) this.#settings.showToast(failure.effects.toast, 'error');
      } else {
        console.error(`AiService.chat [${provider}] error:`, failure);
      }
      throw failure;
    }
    // An answer that arrives after the caller cancelled belongs to nobody.
    if (signal?.aborted) throw new ChatError(REQUEST_CANCELLED);

    const written = extractTextToolCalls(response.content);
    if (written.toolCalls.length > 0) {
      const toolCalls = [...(response.toolCalls ?? []), ...written.toolCalls];
      response = { ...response, content: written.text, toolCalls };
    }
    if (cacheable && !response.toolCalls?.length && response.content !== '') {
      setCachedResponse(messages, offered, route, response.content);
    }
    return response;
  }

  /** The model ids of a provider (default: the selected one), kept five minutes. */
  async fetchModels(providerId?: string): Promise<string[]> {
    const provider = providerId ?? this.#settings.selectedProvider;
    const config = this.#stored(provider) ?? emptyConfig();
    if (!config.baseUrl) return [];
    const cached = this.#modelCache.get(provider);
    if (cached && Date.now() - cached.storedAt < MODEL_CACHE_TTL_MS) return cached.models;

    const keep = (models: string[]) => {
      this.#modelCache.set(provider, { models, storedAt: Date.now() });
      return models;
    };
    if (provider === 'ollama' || provider === 'google') {
      if (provider === 'google' && !config.apiKey) return [];
      try {
        const models =
          provider === 'ollama'
            ? await ollamaModels(config.baseUrl, config.apiKey)
            : await geminiModels(config.baseUrl, config.apiKey);
        return keep(models);
      } catch (failure) {
        console.error(`AiService.fetchModels [${provider}] error:`, failure);
        throw failure;
      }
    }
    if (!config.apiKey) return [];
    if (provider === 'anthropic') {
      try {
        return keep(await anthropicModels(config.baseUrl, config.apiKey));
      } catch {
        return [...ANTHROPIC_FALLBACK_MODELS];
      }
    }
    try {
      return keep(await openAiModels(provider, config.baseUrl, config.apiKey));
    } catch {
      return config.model ? keep([config.model]) : [];
    }
  }

  /** Starts the model-list requests of every usable provider, once per instance. */
  prefetchModels(): void {
    if (this.#prefetched) return;
    this.#prefetched = true;
    for (const [provider, config] of Object.entries(this.#settings.configs)) {
      if (!config?.baseUrl || (!config.apiKey && provider !== 'ollama')) continue;
      this.fetchModels(provider).catch(() => {});
    }
  }

  #stored(provider: string): ProviderConfig | undefined {
    const config = this.#settings.configs[provider];
    return config ? { ...config } : undefined;
  }

  #resolve(context: ExecutionContext | undefined): ProviderAndConfig {
    if (context?.provider) {
      const stored = this.#stored(context.provider);
      // A named provider runs without the configured token limit.
      return {
        provider: context.provider,
        config: {
          apiKey: stored?.apiKey ?? '',
          baseUrl: context.baseUrl || stored?.baseUrl || '',
          model: context.model || stored?.model || '',
        },
      };
    }
    return this.getProviderAndModel();
  }

  #dispatch(request: AdapterRequest): Promise<AiResponse> {
    switch (request.provider) {
      case 'ollama':
        return ollamaChat(request);
      case 'google':
        return geminiChat(request);
      case 'anthropic':
        return this.#anthropic(request);
      default:
        return openAiChat(request);
    }
  }

  // The back end cannot be told to stop, so a cancelled call is let go: the
  // caller hears REQUEST_CANCELLED at once and whatever the command answers
  // later is dropped.
  async #anthropic(request: AdapterRequest): Promise<AiResponse> {
    const { config, signal } = request;
    const messages = withPlainToolCalls(request.messages);
    const args = anthropicArgs(messages, request.tools, config.apiKey, config.model, config.maxTokens);
    const answer = await untilCancelled(this.#anthropicChat(args), signal);
    return readAnthropicAnswer(answer);
  }
}

function untilCancelled<T>(work: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new ChatError(REQUEST_CANCELLED));
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (failure) => {
        signal.removeEventListener('abort', onAbort);
        reject(failure);
      },
    );
  });
}

export const aiService = new AiService();
