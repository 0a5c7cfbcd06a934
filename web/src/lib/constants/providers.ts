// The twelve AI providers the assistant can talk to. The order matters: the
// first row is the default provider of a fresh installation, and provider
// fallback tries the rows in this order.
//
// Every default base URL here also feeds the content security policy's
// connect-src at build time, so a provider added here is reachable.

/** Name of a glyph of the icon set; the components map it to the icon. */
export type ProviderIcon =
  | 'zap'
  | 'sparkles'
  | 'brain'
  | 'stars'
  | 'globe'
  | 'hexagon'
  | 'cloud'
  | 'wind'
  | 'cpu'
  | 'server';

export interface ProviderMeta {
  readonly id: string;
  readonly name: string;
  readonly icon: ProviderIcon;
  /** Text colour class. */
  readonly color: string;
  /** Background class. */
  readonly bg: string;
  /** The API's default base URL, without a trailing slash. */
  readonly baseUrl: string;
  /** Model ids offered when no live model list is available. */
  readonly fallbackModels: readonly string[];
}

export const PROVIDERS = [
  {
    id: 'groq',
    name: 'Groq',
    icon: 'zap',
    color: 'text-orange-500',
    bg: 'bg-orange-500/10',
    baseUrl: 'https://api.groq.com/openai/v1',
    fallbackModels: ['llama-3.3-70b-versatile', 'llama-3.1-8b-instant', 'mixtral-8x7b-32768', 'gemma2-9b-it'],
  },
  {
    id: 'openai',
    name: 'OpenAI',
    icon: 'sparkles',
    color: 'text-green-500',
    bg: 'bg-green-500/10',
    baseUrl: 'https://api.openai.com/v1',
    fallbackModels: ['gpt-4o', 'gpt-4o-mini', 'o1-mini', 'o3-mini'],
  },
  {
    id: 'anthropic',
    name: 'Anthropic',
    icon: 'brain',
    color: 'text-orange-400',
    bg: 'bg-orange-400/10',
    baseUrl: 'https://api.anthropic.com',
    fallbackModels: [
      'claude-sonnet-4-20250514',
      'claude-sonnet-4-20250507',
      'claude-opus-4-20250514',
      'claude-3-5-sonnet-latest',
    ],
  },
  {
    id: 'google',
    name: 'Google',
    icon: 'stars',
    color: 'text-blue-500',
    bg: 'bg-blue-500/10',
    baseUrl: 'https://generativelanguage.googleapis.com/v1beta',
    fallbackModels: ['gemini-2.5-flash', 'gemini-2.5-pro', 'gemini-1.5-flash', 'gemini-1.5-pro'],
  },
  {
    id: 'meta',
    name: 'Meta',
    icon: 'globe',
    color: 'text-blue-600',
    bg: 'bg-blue-600/10',
    baseUrl: 'https://api.llama.com/v1',
    fallbackModels: ['llama-4-70b', 'llama-4-8b', 'llama-3.3-70b'],
  },
  {
    id: 'deepseek',
    name: 'DeepSeek',
    icon: 'hexagon',
    color: 'text-cyan-400',
    bg: 'bg-cyan-400/10',
    baseUrl: 'https://api.deepseek.com/v1',
    fallbackModels: ['deepseek-chat', 'deepseek-reasoner'],
  },
  {
    id: 'alibaba',
    name: 'Alibaba Cloud',
    icon: 'cloud',
    color: 'text-red-400',
    bg: 'bg-red-400/10',
    baseUrl: 'https://dashscope-intl.aliyuncs.com/compatible-mode/v1',
    fallbackModels: ['qwen-max', 'qwen-plus', 'qwen-turbo'],
  },
  {
    id: 'mistral',
    name: 'Mistral AI',
    icon: 'wind',
    color: 'text-purple-400',
    bg: 'bg-purple-400/10',
    baseUrl: 'https://api.mistral.ai/v1',
    fallbackModels: ['mistral-large-latest', 'mistral-small-latest', 'open-mistral-nemo'],
  },
  {
    id: 'xai',
    name: 'xAI',
    icon: 'zap',
    color: 'text-neutral-300',
    bg: 'bg-neutral-300/10',
    baseUrl: 'https://api.x.ai/v1',
    fallbackModels: ['grok-3', 'grok-3-mini', 'grok-2'],
  },
  {
    id: 'zhipu',
    name: 'Zhipu AI',
    icon: 'cpu',
    color: 'text-emerald-400',
    bg: 'bg-emerald-400/10',
    baseUrl: 'https://open.bigmodel.cn/api/paas/v4',
    fallbackModels: ['glm-4-plus', 'glm-4', 'glm-4-flash'],
  },
  {
    id: 'microsoft',
    name: 'Microsoft',
    icon: 'hexagon',
    color: 'text-blue-400',
    bg: 'bg-blue-400/10',
    baseUrl: 'https://models.inference.ai.azure.com',
    fallbackModels: ['Phi-4', 'Phi-3-medium-128k-instruct'],
  },
  {
    id: 'ollama',
    name: 'Ollama',
    icon: 'server',
    color: 'text-zinc-300',
    bg: 'bg-zinc-300/10',
    baseUrl: 'http://localhost:11434',
    fallbackModels: ['llama3', 'mistral', 'phi3'],
  },
] as const satisfies readonly ProviderMeta[];

export type ProviderId = (typeof PROVIDERS)[number]['id'];

/** The user's settings for one provider, kept by the settings store. */
export interface ProviderConfig {
  /** Empty when none is set. */
  apiKey: string;
  baseUrl: string;
  /** Empty until the user chooses one. */
  model: string;
  maxTokens?: number;
}

export const PROVIDER_IDS: readonly ProviderId[] = PROVIDERS.map((row) => row.id);

export const DEFAULT_PROVIDER_ID: ProviderId = PROVIDERS[0].id;

/** The token limit the settings store gives every provider. */
export const DEFAULT_MAX_TOKENS = 4096;

export function isProviderId(value: unknown): value is ProviderId {
  return typeof value === 'string' && (PROVIDER_IDS as readonly string[]).includes(value);
}

export function getProvider(id: string): ProviderMeta | undefined {
  return PROVIDERS.find((row) => row.id === id);
}

/** A provider's configuration before the user has changed anything. */
export function defaultProviderConfig(id: ProviderId): ProviderConfig {
  return { apiKey: '', baseUrl: getProvider(id)?.baseUrl ?? '', model: '', maxTokens: DEFAULT_MAX_TOKENS };
}

/** Every provider's default configuration, keyed by id in table order. */
export function defaultProviderConfigs(): Record<ProviderId, ProviderConfig> {
  const entries = PROVIDER_IDS.map((id) => [id, defaultProviderConfig(id)]);
  return Object.fromEntries(entries) as Record<ProviderId, ProviderConfig>;
}
