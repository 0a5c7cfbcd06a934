import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PROVIDERS } from '$lib/constants/providers';
import { useFakeAiPeer } from '$lib/services/ai/testSupport';
import { settingsStore } from '$lib/stores/settings.svelte';
import { sealed, useFakeHost } from '$lib/stores/testing/fakeHost';
import { resetSettings } from '$lib/stores/testing/settingsReset';
import AiTab from './AiTab.svelte';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);

const host = useFakeHost();
const peer = useFakeAiPeer();

async function showTab({ provider = 'openai', apiKey = '', validated = false, baseUrl = undefined as string | undefined } = {}) {
  host().seed({
    ai_selected_provider: provider,
    ai_configs: sealed(
      JSON.stringify({
        openai: { apiKey: provider === 'openai' ? apiKey : '', baseUrl: baseUrl ?? `${peer.url}/v1` },
        ollama: { baseUrl: peer.url },
      }),
    ),
    validated_providers: JSON.stringify({ [provider]: validated }),
  });
  resetSettings(settingsStore);
  await settingsStore.load();
  host().calls.length = 0;
  render(AiTab);
}

const testButton = () => screen.getByRole('button', { name: /Test Connection|Successfully connected!/ }) as HTMLButtonElement;
const saved = () => vi.waitFor(() => expect(host().emitted.map((e) => e.event)).toContain('settings-updated'));
const storedFlags = () => JSON.parse(host().file.validated_providers as string);

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('AI settings', () => {
  it('offers every provider and fields for the chosen one', async () => {
    await showTab();
    const providers = screen.getByLabelText('Provider') as HTMLSelectElement;
    expect([...providers.options].map((o) => o.textContent?.trim())).toEqual(PROVIDERS.map((row) => row.name));
    expect(providers.value).toBe('openai');
    expect(screen.getByText(/^The industry standard, led by the GPT/)).toBeTruthy();
    expect((screen.getByLabelText('API Key') as HTMLInputElement).type).toBe('password');
    expect(screen.queryByLabelText('Base URL')).toBeNull();

    await fireEvent.change(providers, { target: { value: 'ollama' } });
    expect((screen.getByLabelText('Base URL') as HTMLInputElement).placeholder).toBe('http://localhost:11434');
    expect((screen.getByLabelText('API Key') as HTMLInputElement).placeholder).toBe('Token (optional)');
  });

  it('stores the chosen provider and drops the old local copy of the configurations', async () => {
    localStorage.setItem('ai_configs', '{"openai":{"apiKey":"sk-old"}}');
    await showTab();
    await fireEvent.change(screen.getByLabelText('Provider'), { target: { value: 'mistral' } });
    await saved();
    expect(host().file.ai_selected_provider).toBe('mistral');
    expect(localStorage.getItem('ai_configs')).toBeNull();
  });

  it('asks for a key before testing, and stores nothing', async () => {
    await showTab();
    await fireEvent.click(testButton());
    expect(screen.getByRole('alert').textContent).toBe('Enter an API key before testing.');
    expect(peer.requests).toEqual([]);
    expect(host().writtenKeys()).toEqual([]);
  });

  it('marks a provider connected once it lists models with the key, and stores both', async () => {
    peer.reply('GET', '/v1/models', { body: { data: [{ id: 'gpt-test' }] } });
    await showTab();
    const key = screen.getByLabelText('API Key');
    await fireEvent.input(key, { target: { value: 'sk-good' } });
    await fireEvent.blur(key);
    await fireEvent.click(testButton());

    await vi.waitFor(() => expect(testButton().textContent?.trim()).toBe('✓ Successfully connected!'));
    expect(peer.requestsTo('GET', '/v1/models')[0].headers.authorization).toBe('Bearer sk-good');
    await vi.waitFor(() => expect(storedFlags().openai).toBe(true));
    expect(host().file.ai_configs).toBe(sealed(JSON.stringify(settingsStore.configs)));
    expect(JSON.stringify(host().file)).not.toContain('sk-good');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    { name: 'refuses the key', reply: { status: 401, body: { error: { message: 'bad key' } } }, shown: 'OpenAI answered 401 Unauthorized: bad key' },
    {
      name: 'answers a gateway page',
      reply: { status: 502, headers: { 'content-type': 'text/html' }, body: '<html><body><h1>502 Bad Gateway</h1></body></html>' },
      shown: 'OpenAI answered 502 Bad Gateway.',
    },
    { name: 'answers a page that is no list', reply: { body: '<!doctype html><p>Welcome</p>' }, shown: 'OpenAI did not answer with a list of models. Check the address.' },
    { name: 'lists no models', reply: { body: { data: [] } }, shown: 'No models found' },
    { name: 'cannot be reached', reply: null, shown: 'Cannot reach OpenAI at http://127.0.0.1:9. Check the address and your connection.' },
  ])('reports an error when the provider $name, clears its flag and stores that', async ({ reply, shown }) => {
    // The screen also lists a connected provider's models when it opens.
    if (reply) peer.replyAlways('GET', '/v1/models', reply);
    await showTab({ apiKey: 'sk-any', validated: true, baseUrl: reply ? undefined : 'http://127.0.0.1:9/v1' });
    expect(testButton().textContent?.trim()).toBe('✓ Successfully connected!');
    host().emitted.length = 0;
    await fireEvent.click(testButton());

    await vi.waitFor(() => expect(screen.getByRole('alert').textContent).toBe(shown));
    expect(testButton().textContent?.trim()).toBe('Test Connection');
    await saved();
    expect(settingsStore.isProviderValidated('openai')).toBe(false);
    expect(storedFlags().openai).toBe(false);
  });

  it('asks for a new test once the key field is left', async () => {
    await showTab({ apiKey: 'sk-any', validated: true });
    await fireEvent.blur(screen.getByLabelText('API Key'));
    expect(testButton().textContent?.trim()).toBe('Test Connection');
    await saved();
    expect(storedFlags().openai).toBe(false);
  });

  it('tests a local server without a key', async () => {
    peer.reply('GET', '/api/tags', { body: { models: [{ name: 'llama3' }] } });
    await showTab({ provider: 'ollama' });
    await fireEvent.click(testButton());

    await vi.waitFor(() => expect(settingsStore.isProviderValidated('ollama')).toBe(true));
    expect(peer.requestsTo('GET', '/api/tags')[0].headers.authorization).toBeUndefined();
    expect(testButton().disabled).toBe(false);
  });

  it('disables the test button while a test runs', async () => {
    peer.reply('GET', '/v1/models', { delayMs: 200, body: { data: [{ id: 'slow' }] } });
    await showTab({ apiKey: 'sk-slow' });
    await fireEvent.click(testButton());
    expect(testButton().disabled).toBe(true);
    expect(testButton().getAttribute('aria-busy')).toBe('true');
    await vi.waitFor(() => expect(testButton().disabled).toBe(false));
  });
});
