// The speech model's four files, kept in IndexedDB in chunks of 100 MiB so
// that they are downloaded once. A file counts as present only when its meta
// record and every chunk it names exist; the meta record is written last, so a
// save cut short never looks complete.
import { speechModel } from '$appconfig/endpoints.json';

export const DB_NAME = 'kesmor-model-cache';
export const DB_VERSION = 2;
export const CHUNK_SIZE = 100 * 1024 * 1024;
const STORE = 'chunks';

export type ModelUrlKey = 'encoderUrl' | 'encoderDataUrl' | 'decoderUrl' | 'tokenizerUrl';

export interface ModelFile {
  filename: string;
  key: ModelUrlKey;
}

export const MODEL_FILES: readonly ModelFile[] = Object.freeze([
  { filename: 'encoder-model.onnx', key: 'encoderUrl' },
  { filename: 'encoder-model.onnx.data', key: 'encoderDataUrl' },
  { filename: 'decoder_joint-model.int8.onnx', key: 'decoderUrl' },
  { filename: 'vocab.txt', key: 'tokenizerUrl' },
]);

export interface FileMeta {
  size: number;
  numChunks: number;
}

/** Browser-local keys that replace the hub and the repository (tests point them at loopback). */
export const SPEECH_MODEL_HUB_URL_KEY = 'speech_model_hub_url';
export const SPEECH_MODEL_REPOSITORY_KEY = 'speech_model_repository';

function storedText(key: string): string | null {
  try {
    const value = globalThis.localStorage?.getItem(key);
    return value ? value.trim() || null : null;
  } catch {
    return null;
  }
}

function httpAddress(value: string | null): string | null {
  if (value === null) return null;
  try {
    const url = new URL(value);
    return url.protocol === 'http:' || url.protocol === 'https:' ? value : null;
  } catch {
    return null;
  }
}

// A repository is "owner/name": nothing that could climb out of the hub's path.
function repositoryName(value: string | null): string | null {
  return value !== null && /^[A-Za-z0-9][A-Za-z0-9._-]*\/[A-Za-z0-9][A-Za-z0-9._-]*$/.test(value) ? value : null;
}

/** <hub>/<repository>/resolve/main/ */
export function getDownloadBase(): string {
  const hub = httpAddress(storedText(SPEECH_MODEL_HUB_URL_KEY)) ?? speechModel.hubBaseUrl;
  const repository = repositoryName(storedText(SPEECH_MODEL_REPOSITORY_KEY)) ?? speechModel.repository;
  return `${hub.replace(/\/+$/, '')}/${repository}/resolve/main/`;
}

export function getDownloadUrl(filename: string): string {
  return getDownloadBase() + filename;
}

const metaKey = (filename: string) => `meta:${filename}`;
const chunkKey = (filename: string, index: number) => `chunk:${filename}:${index}`;

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('IndexedDB request failed'));
  });
}

function transactionDone(transaction: IDBTransaction, fallback: string): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error ?? new Error(fallback));
    transaction.onabort = () => reject(transaction.error ?? new Error(fallback));
  });
}

export class ModelCache {
  #db: IDBDatabase | null = null;
  readonly #factory: IDBFactory;
  readonly #chunkSize: number;

  constructor(factory: IDBFactory = globalThis.indexedDB, chunkSize = CHUNK_SIZE) {
    this.#factory = factory;
    this.#chunkSize = chunkSize;
  }

  open(): Promise<IDBDatabase> {
    if (this.#db) return Promise.resolve(this.#db);
    return new Promise((resolve, reject) => {
      let request: IDBOpenDBRequest;
      try {
        request = this.#factory.open(DB_NAME, DB_VERSION);
      } catch (error) {
        reject(error);
        return;
      }
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE);
      };
      request.onsuccess = () => {
        // Another instance may hold a handle too: a newer version elsewhere
        // closes this one rather than blocking its upgrade.
        request.result.onversionchange = () => {
          request.result.close();
          if (this.#db === request.result) this.#db = null;
        };
        this.#db = request.result;
        resolve(request.result);
      };
      request.onerror = () => reject(request.error ?? new Error('Failed to open IndexedDB'));
    });
  }

  async #get<T>(key: string): Promise<T | undefined> {
    const db = await this.open();
    return requestResult(db.transaction(STORE, 'readonly').objectStore(STORE).get(key) as IDBRequest<T | undefined>);
  }

  // A key lookup, never the 100 MiB value behind it.
  async #has(key: string): Promise<boolean> {
    const db = await this.open();
    const found = await requestResult(db.transaction(STORE, 'readonly').objectStore(STORE).getKey(key));
    return found !== undefined;
  }

  async hasFile(filename: string): Promise<boolean> {
    const meta = await this.#get<FileMeta>(metaKey(filename));
    if (!meta || !meta.numChunks) return false;
    for (let index = 0; index < meta.numChunks; index++) {
      if (!(await this.#has(chunkKey(filename, index)))) return false;
    }
    return true;
  }

  async hasAllFiles(): Promise<boolean> {
    for (const { filename } of MODEL_FILES) {
      if (!(await this.hasFile(filename))) return false;
    }
    return true;
  }

  /**
   * Stores the file chunk by chunk, one transaction each, holding one chunk in
   * memory at a time. The old meta record goes first and the new one last, so
   * until the whole file is written the cache does not offer it.
   */
  async saveFile(filename: string, blob: Blob): Promise<void> {
    const db = await this.open();
    const size = this.#chunkSize;
    const numChunks = Math.ceil(blob.size / size);
    const meta: FileMeta = { size: blob.size, numChunks };
    await this.#write(db, (store) => store.delete(metaKey(filename)));
    for (let index = 0; index < numChunks; index++) {
      const bytes = await blob.slice(index * size, Math.min((index + 1) * size, blob.size)).arrayBuffer();
      await this.#write(db, (store) => store.put(bytes, chunkKey(filename, index)));
    }
    await this.#write(db, (store) => store.put(meta, metaKey(filename)));
  }

  async #write(db: IDBDatabase, action: (store: IDBObjectStore) => void): Promise<void> {
    const transaction = db.transaction(STORE, 'readwrite');
    const done = transactionDone(transaction, 'Failed to save to cache');
    action(transaction.objectStore(STORE));
    await done;
  }

  /** Fails with "File not in cache: <file name>" when the meta record or any chunk is missing. */
  async retrieveFile(filename: string): Promise<Blob> {
    const meta = await this.#get<FileMeta>(metaKey(filename));
    if (!meta) throw new Error(`File not in cache: ${filename}`);
    const parts: ArrayBuffer[] = [];
    for (let index = 0; index < meta.numChunks; index++) {
      const chunk = await this.#get<ArrayBuffer>(chunkKey(filename, index));
      if (chunk === undefined) throw new Error(`File not in cache: ${filename}`);
      parts.push(chunk);
    }
    return new Blob(parts);
  }
}
