import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SECURE_STORE_REFUSAL, SecureStorage, STORE_NAME } from './secureStorage';
import { sealed, sealedWithLegacyKey, useFakeHost } from './testing/fakeHost';

vi.mock('$lib/host', async () => (await import('./testing/fakeHost')).fakeHostModule);

const host = useFakeHost();

function storage() {
  return new SecureStorage({ localStorage: () => localStorage });
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('secure storage over the settings file', () => {
  it('opens the file once for callers that arrive together', async () => {
    const secure = storage();
    await Promise.all([secure.get('locale'), secure.get('skills'), secure.set('autostart', 'true')]);
    expect(host().commands('plugin:store|load')).toEqual(['plugin:store|load']);
    expect(host().calls[0].args).toEqual({ path: STORE_NAME });
    expect(secure.isUsingSecureStorage()).toBe(true);
  });

  it('encrypts sensitive keys on the way in and decrypts them on the way out', async () => {
    const secure = storage();
    await secure.set('ai_configs', '{"openai":{"apiKey":"sk-live"}}');
    await secure.set('locale', 'pt');

    expect(host().file).toEqual({ ai_configs: sealed('{"openai":{"apiKey":"sk-live"}}'), locale: 'pt' });
    expect(JSON.stringify(host().file)).not.toContain('sk-live');
    expect(await secure.get('ai_configs')).toBe('{"openai":{"apiKey":"sk-live"}}');
    expect(await secure.get('locale')).toBe('pt');
    expect(await secure.get('hooks')).toBeNull();
  });

  it('stores a value found under the legacy key again under the current one', async () => {
    host().seed({ skills: sealedWithLegacyKey('[{"id":"a"}]') });
    const secure = storage();

    expect(await secure.get('skills')).toBe('[{"id":"a"}]');
    expect(host().file.skills).toBe(sealed('[{"id":"a"}]'));
  });

  it('still answers the plaintext of a legacy value whose new form cannot be stored', async () => {
    host().seed({ skills: sealedWithLegacyKey('[]') });
    host().fail('plugin:store|save', 'Failed to save store quilm-secure.dat: disk full');

    expect(await storage().get('skills')).toBe('[]');
    expect(host().file.skills).toBe(sealedWithLegacyKey('[]'));
  });

  it('answers a sensitive value that does not decrypt as it is stored', async () => {
    host().seed({ mcp_servers: '[{"id":"s","name":"Plain"}]', hooks: 'garbage' });
    const secure = storage();

    expect(await secure.get('mcp_servers')).toBe('[{"id":"s","name":"Plain"}]');
    expect(await secure.get('hooks')).toBe('garbage');
  });

  it.each([
    { name: 'the store refuses it', cmd: 'plugin:store|set', key: 'autostart', text: 'Store handle 7 is not open in this window' },
    { name: 'the file cannot be written', cmd: 'plugin:store|save', key: 'ai_configs', text: 'Failed to save store quilm-secure.dat: disk full' },
    { name: 'encryption fails', cmd: 'encrypt_value', key: 'ai_configs', text: 'Failed to get machine ID: no such file' },
  ])('rejects the write of $key when $name, and keeps the value nowhere else', async ({ cmd, key, text }) => {
    host().fail(cmd, text);

    await expect(storage().set(key, '{}')).rejects.toBe(text);
    expect(host().file).toEqual({});
    expect(localStorage.length).toBe(0);
    if (cmd === 'encrypt_value') expect(host().commands('plugin:store|set')).toEqual([]);
  });

  it('rejects a read that the store refuses instead of answering nothing', async () => {
    host().fail('plugin:store|get', 'Store handle 7 is not open in this window');
    await expect(storage().get('audit_log')).rejects.toBe('Store handle 7 is not open in this window');
  });

  it('removes a key from the file', async () => {
    host().seed({ locale: 'pt', autostart: 'true' });
    await storage().remove('locale');
    expect(host().file).toEqual({ autostart: 'true' });
  });
});

describe('secure storage without the settings file', () => {
  beforeEach(() => host().fail('plugin:store|load', 'Command plugin:store|load not allowed by ACL'));

  it('says so to every window, once', async () => {
    const secure = storage();
    await secure.get('locale');
    await secure.get('locale');
    expect(secure.isUsingSecureStorage()).toBe(false);
    expect(host().commands('plugin:store|load')).toHaveLength(1);
    expect(host().emitted).toEqual([{ event: 'secure-storage-unavailable', payload: null }]);
  });

  it.each(['ai_configs', 'subagents', 'mcp_servers', 'hooks', 'skills', 'memories'])(
    'refuses to keep %s in local storage',
    async (key) => {
      const secure = storage();
      await expect(secure.set(key, '[]')).rejects.toThrow(SECURE_STORE_REFUSAL);
      expect(SECURE_STORE_REFUSAL).toMatch(/^SECURE_STORE_UNAVAILABLE: /);
      expect(localStorage.getItem(key)).toBeNull();
      expect(host().commands('encrypt_value')).toEqual([]);
    },
  );

  it('keeps plain keys in local storage and reads everything from there', async () => {
    localStorage.setItem('skills', '[{"id":"left-over"}]');
    const secure = storage();
    await secure.set('locale', 'pt');
    await secure.set('autostart', 'true');
    await secure.remove('autostart');

    expect(localStorage.getItem('locale')).toBe('pt');
    expect(localStorage.getItem('autostart')).toBeNull();
    expect(await secure.get('locale')).toBe('pt');
    expect(await secure.get('skills')).toBe('[{"id":"left-over"}]');
    expect(host().commands('plugin:store|set')).toEqual([]);
    expect(host().commands('decrypt_value')).toEqual([]);
  });
});
