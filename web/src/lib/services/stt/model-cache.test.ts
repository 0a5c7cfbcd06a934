import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory, IDBObjectStore } from 'fake-indexeddb';
import {
  CHUNK_SIZE,
  DB_NAME,
  getDownloadUrl,
  MODEL_FILES,
  ModelCache,
  SPEECH_MODEL_HUB_URL_KEY,
  SPEECH_MODEL_REPOSITORY_KEY,
} from './model-cache';

let idb: IDBFactory;

beforeEach(() => {
  idb = new IDBFactory();
});

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

async function text(blob: Blob): Promise<string> {
  return new TextDecoder().decode(await blob.arrayBuffer());
}

async function keys(): Promise<IDBValidKey[]> {
  const db = await new ModelCache(idb).open();
  return new Promise((resolve) => {
    const request = db.transaction('chunks').objectStore('chunks').getAllKeys();
    request.onsuccess = () => resolve(request.result);
  });
}

async function remove(key: string): Promise<void> {
  const db = await new ModelCache(idb).open();
  await new Promise<void>((resolve) => {
    const transaction = db.transaction('chunks', 'readwrite');
    transaction.objectStore('chunks').delete(key);
    transaction.oncomplete = () => resolve();
  });
}

describe('ModelCache', () => {
  it.each([
    { name: 'exactly one chunk', bytes: 'abcd', chunks: 1 },
    { name: 'one byte more makes a second chunk of one byte', bytes: 'abcde', chunks: 2 },
  ])('$name', async ({ bytes, chunks }) => {
    const cache = new ModelCache(idb, 4);
    await cache.saveFile('vocab.txt', new Blob([bytes]));
    const stored = (await keys()).filter((key) => String(key).startsWith('chunk:vocab.txt:'));
    expect(stored).toHaveLength(chunks);
    expect(await text(await cache.retrieveFile('vocab.txt'))).toBe(bytes);
  });

  it('counts all files present only when every file and chunk is there', async () => {
    const cache = new ModelCache(idb, 4);
    for (const { filename } of MODEL_FILES.slice(0, 3)) await cache.saveFile(filename, new Blob([`${filename} bytes`]));
    expect(await cache.hasAllFiles()).toBe(false);
    await cache.saveFile('vocab.txt', new Blob(['a b c']));
    expect(await cache.hasAllFiles()).toBe(true);
    await remove('chunk:encoder-model.onnx.data:2');
    expect(await cache.hasAllFiles()).toBe(false);
    await expect(cache.retrieveFile('encoder-model.onnx.data')).rejects.toThrow('File not in cache: encoder-model.onnx.data');
  });

  it('an empty file is never present, and a file never stored is not in the cache', async () => {
    const cache = new ModelCache(idb);
    await cache.saveFile('vocab.txt', new Blob([]));
    expect(await cache.hasFile('vocab.txt')).toBe(false);
    await expect(cache.retrieveFile('encoder-model.onnx')).rejects.toThrow('File not in cache: encoder-model.onnx');
  });

  it('a save that stops part way leaves the file absent, old copy included', async () => {
    const cache = new ModelCache(idb, 4);
    await cache.saveFile('vocab.txt', new Blob(['old text']));
    const failing = new Blob(['new text, longer']);
    let slices = 0;
    vi.spyOn(failing, 'slice').mockImplementation(function (this: Blob, ...args) {
      if (++slices === 3) throw new Error('disk full');
      return Blob.prototype.slice.apply(failing, args);
    });
    await expect(cache.saveFile('vocab.txt', failing)).rejects.toThrow('disk full');
    expect(await cache.hasFile('vocab.txt')).toBe(false);
  });

  it('opens once per instance, at the fixed name and version', async () => {
    const open = vi.spyOn(idb, 'open');
    const cache = new ModelCache(idb);
    const first = await cache.open();
    expect(await cache.open()).toBe(first);
    expect(open).toHaveBeenCalledTimes(1);
    expect(open).toHaveBeenCalledWith(DB_NAME, 2);
    expect(CHUNK_SIZE).toBe(104_857_600);
  });

  it('reads the chunks by key, never their values', async () => {
    const cache = new ModelCache(idb, 4);
    await cache.saveFile('vocab.txt', new Blob(['abcdefgh']));
    const get = vi.spyOn(IDBObjectStore.prototype, 'get');
    expect(await cache.hasFile('vocab.txt')).toBe(true);
    // The meta record only: the chunks are looked up by key.
    expect(get).toHaveBeenCalledTimes(1);
  });
});

describe('getDownloadUrl', () => {
  it.each([
    { name: 'the configured hub', hub: null, repository: null, url: 'https://huggingface.co/istupakov/parakeet-tdt-0.6b-v3-onnx/resolve/main/vocab.txt' },
    { name: 'local overrides', hub: 'http://localhost:4321/', repository: 'test/tiny', url: 'http://localhost:4321/test/tiny/resolve/main/vocab.txt' },
    { name: 'a repository that climbs out', hub: null, repository: '../../x', url: 'https://huggingface.co/istupakov/parakeet-tdt-0.6b-v3-onnx/resolve/main/vocab.txt' },
    { name: 'a hub that is no web address', hub: 'file:///etc', repository: 'a/b', url: 'https://huggingface.co/a/b/resolve/main/vocab.txt' },
  ])('$name', ({ hub, repository, url }) => {
    if (hub) localStorage.setItem(SPEECH_MODEL_HUB_URL_KEY, hub);
    if (repository) localStorage.setItem(SPEECH_MODEL_REPOSITORY_KEY, repository);
    expect(getDownloadUrl('vocab.txt')).toBe(url);
  });
});
