// The provider check of the AI screen. It asks the provider for its model list
// with the key as typed, every time: the chat client's own list is cached per
// provider and falls back to known model names when the request fails, which
// would pass a wrong key as connected.

import type { ProviderConfig } from '$lib/constants/providers';
import { anthropicModels } from '$lib/services/ai/adapters/anthropic';
import { geminiModels } from '$lib/services/ai/adapters/gemini';
import { ollamaModels } from '$lib/services/ai/adapters/ollama';
import { openAiModels } from '$lib/services/ai/adapters/openaiCompatible';

/** The model ids the provider lists for this configuration; rejects when it cannot be asked. */
export function listModelsWithKey(provider: string, config: ProviderConfig): Promise<string[]> {
  switch (provider) {
    case 'ollama':
      return ollamaModels(config.baseUrl, config.apiKey);
    case 'google':
      return geminiModels(config.baseUrl, config.apiKey);
    case 'anthropic':
      return anthropicModels(config.baseUrl, config.apiKey);
    default:
      return openAiModels(provider, config.baseUrl, config.apiKey);
  }
}
