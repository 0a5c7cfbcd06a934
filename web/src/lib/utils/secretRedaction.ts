// The one list of secret-looking argument keys. It decides what the
// confirmation dialog hides, what the audit log keeps of a tool call's
// arguments, and what any console line may print of them.
//
// A key is secret when its lower-cased form, without "_", "-" and ".", ends
// in one of SECRET_KEY_ENDINGS or is one of SECRET_KEY_NAMES: "apiKey",
// "db_password", "github_token", "Authorization" and "x-auth.token" are
// secret, "max_tokens" and "author" are not.

export const SECRET_KEY_ENDINGS: readonly string[] = [
  'apikey',
  'password',
  'passwd',
  'secret',
  'token',
  'privatekey',
  'credential',
  'credentials',
];

export const SECRET_KEY_NAMES: ReadonlySet<string> = new Set(['auth', 'authorization', 'cookie']);

/** What a secret value is replaced with. */
export const REDACTED = '[REDACTED]';

export function isSecretKey(key: string): boolean {
  const folded = key.toLowerCase().replace(/[_.-]/g, '');
  return SECRET_KEY_NAMES.has(folded) || SECRET_KEY_ENDINGS.some((ending) => folded.endsWith(ending));
}

/**
 * A copy of the value in which every member under a secret key, at any depth
 * (inside lists too), holds REDACTED. Other values are copied as they are.
 */
export function redactSecrets(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(redactSecrets);
  if (typeof value !== 'object' || value === null) return value;
  const copy: Record<string, unknown> = {};
  for (const [key, member] of Object.entries(value)) copy[key] = isSecretKey(key) ? REDACTED : redactSecrets(member);
  return copy;
}

function holdsSecret(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(holdsSecret);
  if (typeof value !== 'object' || value === null) return false;
  return Object.entries(value).some(([key, member]) => isSecretKey(key) || holdsSecret(member));
}

/**
 * Arguments as JSON text with their secrets redacted (then written compactly).
 * A text without secrets is returned unchanged, and so is one that is not
 * JSON: it holds no keys to go by.
 */
export function redactSecretsInJson(text: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return text;
  }
  return holdsSecret(parsed) ? JSON.stringify(redactSecrets(parsed)) : text;
}
