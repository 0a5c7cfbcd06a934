// Web search and the Anthropic chat proxy.
import { invoke } from '$lib/host';

export const MAX_SEARCH_RESULTS = 20;

export interface AnthropicChatArgs {
  apiKey: string;
  model: string;
  messagesJson: string;
  toolsJson: string;
  maxTokens?: number;
  system?: string;
}

export class WebGateway {
  /** The JSON text of the result list. */
  search(query: string, numResults = 10): Promise<string> {
    return invoke('web_search', { query, numResults: Math.min(numResults, MAX_SEARCH_RESULTS) });
  }

  /** The JSON text of the provider's answer; the arguments are sent as given. */
  anthropicChat(args: AnthropicChatArgs): Promise<string> {
    return invoke('anthropic_chat', { ...args });
  }
}

export const webGateway = new WebGateway();
