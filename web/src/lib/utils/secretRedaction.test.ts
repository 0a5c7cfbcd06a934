import { describe, expect, it } from 'vitest';
import { REDACTED, isSecretKey, redactSecrets, redactSecretsInJson } from './secretRedaction';

describe('secret-looking keys', () => {
  it.each([
    ['apiKey', true],
    ['API_KEY', true],
    ['db_password', true],
    ['passwd', true],
    ['client-secret', true],
    ['github_token', true],
    ['x-auth.token', true],
    ['private_key', true],
    ['aws_credentials', true],
    ['Authorization', true],
    ['auth', true],
    ['Cookie', true],
    ['max_tokens', false],
    ['author', false],
    ['tokenizer', false],
    ['path', false],
  ])('%s is secret: %s', (key, secret) => {
    expect(isSecretKey(key)).toBe(secret);
  });

  it('redacts at any depth, lists included, and keeps the rest', () => {
    const args = {
      url: 'https://api.example.com',
      headers: { Authorization: 'Bearer abc', Accept: 'json' },
      steps: [{ db_password: 'hunter2', name: 'db' }, 'plain'],
      max_tokens: 100,
      token: { nested: 'all of it' },
    };
    expect(redactSecrets(args)).toEqual({
      url: 'https://api.example.com',
      headers: { Authorization: REDACTED, Accept: 'json' },
      steps: [{ db_password: REDACTED, name: 'db' }, 'plain'],
      max_tokens: 100,
      token: REDACTED,
    });
  });

  it.each([
    { name: 'with a secret', text: '{"apiKey": "sk-1", "q": "x"}', redacted: '{"apiKey":"[REDACTED]","q":"x"}' },
    { name: 'without one, unchanged', text: '{ "q": 1.0 }', redacted: '{ "q": 1.0 }' },
    { name: 'that is not JSON, unchanged', text: 'apiKey=sk-1', redacted: 'apiKey=sk-1' },
  ])('redacts arguments text $name', ({ text, redacted }) => {
    expect(redactSecretsInJson(text)).toBe(redacted);
  });
});
