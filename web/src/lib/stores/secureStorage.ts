// One text value per key in the settings file that both windows share. The
// values of the sensitive keys are encrypted by the back end before they are
// stored and decrypted when read. When the file cannot be opened, the web
// view's local storage stands in for plain keys and sensitive ones are refused.
//
// A failed read or write is reported to the caller, never answered from or
// written to local storage instead: a value put there while the file works
// would never be read back.

import { emit, invoke } from '$lib/host';
import { Store } from '$lib/host/store';

export const STORE_NAME = 'quilm-secure.dat';

export const SENSITIVE_KEYS: ReadonlySet<string> = new Set([
  'ai_configs',
  'subagents',
  'mcp_servers',
  'hooks',
  'skills',
  'memories',
]);

export const SECURE_STORE_UNAVAILABLE = 'SECURE_STORE_UNAVAILABLE';

export const SECURE_STORE_REFUSAL = `${SECURE_STORE_UNAVAILABLE}: Cannot store sensitive data without the settings store service.`;

/** Sent to every window when this window could not open the settings file. */
export const SECURE_STORAGE_UNAVAILABLE_EVENT = 'secure-storage-unavailable';

interface DecryptResult {
  plaintext: string;
  new_encrypted: string | null;
}

export interface SecureStorageOptions {
  /** The web view's local storage; undefined when the view refuses it. */
  localStorage?: () => Storage | undefined;
}

function browserStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

export function isSensitiveKey(key: string): boolean {
  return SENSITIVE_KEYS.has(key);
}

export class SecureStorage {
  readonly #localStorage: () => Storage | undefined;
  #store: Store | null = null;
  #opening: Promise<void> | null = null;
  #useFallback = false;

  constructor(options: SecureStorageOptions = {}) {
    this.#localStorage = options.localStorage ?? browserStorage;
  }

  get initialized(): boolean {
    return this.#opening !== null;
  }

  /** Opens the settings file once; callers that arrive meanwhile share the attempt. */
  init(): Promise<void> {
    this.#opening ??= this.#open();
    return this.#opening;
  }

  /** False once the file could not be opened; that lasts for the life of the window. */
  isUsingSecureStorage(): boolean {
    return !this.#useFallback;
  }

  /**
   * The plain text of the key, or null when it is absent. A sensitive value
   * that does not decrypt is answered as stored (values from before
   * encryption are plain JSON). Rejects when the store cannot be read.
   */
  async get(key: string): Promise<string | null> {
    await this.init();
    const store = this.#store;
    if (!store) return this.#localStorage()?.getItem(key) ?? null;

    const stored = await store.get<unknown>(key);
    if (stored === undefined || stored === null) return null;
    const text = typeof stored === 'string' ? stored : JSON.stringify(stored);
    if (!isSensitiveKey(key)) return text;

    let result: DecryptResult;
    try {
      result = await invoke<DecryptResult>('decrypt_value', { encoded: text });
    } catch (error) {
      console.warn(`[SecureStorage] ${key} does not decrypt and is used as stored:`, error);
      return text;
    }
    if (result.new_encrypted) await this.#rewrite(store, key, result.new_encrypted);
    return result.plaintext;
  }

  /**
   * Stores the value, encrypted for a sensitive key, and writes the file.
   * Rejects with the refusal of the fallback mode, the encryption's error or
   * the store's error; nothing is stored elsewhere in their place.
   */
  async set(key: string, value: string): Promise<void> {
    await this.init();
    const sensitive = isSensitiveKey(key);
    if (this.#useFallback && sensitive) {
      console.error(`[SecureStorage] Refused to keep ${key} outside the settings file`);
      throw new Error(SECURE_STORE_REFUSAL);
    }
    const text = sensitive ? await invoke<string>('encrypt_value', { plaintext: value }) : value;
    const store = this.#store;
    if (!store) {
      this.#fallbackStorage().setItem(key, text);
      return;
    }
    await store.set(key, text);
    await store.save();
  }

  /** Deletes the key and writes the file; rejects when either fails. */
  async remove(key: string): Promise<void> {
    await this.init();
    const store = this.#store;
    if (!store) {
      this.#localStorage()?.removeItem(key);
      return;
    }
    await store.delete(key);
    await store.save();
  }

  async #open(): Promise<void> {
    try {
      this.#store = await Store.load(STORE_NAME);
    } catch (error) {
      console.warn('[SecureStorage] The settings file cannot be opened; local storage stands in:', error);
      this.#useFallback = true;
      try {
        await emit(SECURE_STORAGE_UNAVAILABLE_EVENT);
      } catch (failure) {
        console.warn(`[SecureStorage] Could not send ${SECURE_STORAGE_UNAVAILABLE_EVENT}:`, failure);
      }
    }
  }

  // A value under the old key came back with its new encryption. The
  // plaintext is good either way: when the rewrite fails, the old value stays
  // and is migrated on a later read or the next save.
  async #rewrite(store: Store, key: string, encrypted: string): Promise<void> {
    try {
      await store.set(key, encrypted);
      await store.save();
    } catch (error) {
      console.warn(`[SecureStorage] Could not store the new encryption of ${key}:`, error);
    }
  }

  #fallbackStorage(): Storage {
    const storage = this.#localStorage();
    if (!storage) throw new Error('Neither the settings file nor local storage is available');
    return storage;
  }
}

export const secureStorage = new SecureStorage();
