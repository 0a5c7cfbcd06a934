import { describe, expect, it } from 'vitest';
import { DEFAULT_PROVIDER_ID, defaultProviderConfigs, getProvider, isProviderId, PROVIDER_IDS, PROVIDERS } from './providers';

describe('PROVIDERS', () => {
  it('lists the twelve providers in fallback order, groq first', () => {
    expect(PROVIDER_IDS).toEqual([
      'groq', 'openai', 'anthropic', 'google', 'meta', 'deepseek', 'alibaba', 'mistral', 'xai', 'zhipu', 'microsoft', 'ollama',
    ]);
    expect(DEFAULT_PROVIDER_ID).toBe('groq');
  });

  it('gives every row a usable base URL and fallback models', () => {
    for (const row of PROVIDERS) {
      const url = new URL(row.baseUrl);
      expect(url.protocol).toBe(row.id === 'ollama' ? 'http:' : 'https:');
      expect(row.baseUrl.endsWith('/')).toBe(false);
      expect(row.fallbackModels.length).toBeGreaterThan(0);
    }
    expect(getProvider('ollama')?.baseUrl).toBe('http://localhost:11434');
  });

  it('builds default configurations from the table', () => {
    const configs = defaultProviderConfigs();
    expect(Object.keys(configs)).toEqual(PROVIDER_IDS);
    expect(configs.google).toEqual({ apiKey: '', baseUrl: getProvider('google')!.baseUrl, model: '', maxTokens: 4096 });
    expect([isProviderId('mistral'), isProviderId('Mistral'), isProviderId(undefined)]).toEqual([true, false, false]);
  });
});
