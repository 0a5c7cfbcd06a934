// The settings store service: one JSON object per file in the application's
// data folder, shared by both windows. load() opens (or creates) the store of
// a file and answers its resource id; every other call names that id.
import { invoke } from './index';

export class Store {
  private constructor(readonly rid: number) {}

  static async load(path: string): Promise<Store> {
    return new Store(await invoke<number>('plugin:store|load', { path }));
  }

  private call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:store|${command}`, { rid: this.rid, ...args });
  }

  /** The value, or undefined when the key is absent. */
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = await this.call<[T, boolean]>('get', { key });
    return exists ? value : undefined;
  }
  set(key: string, value: unknown): Promise<void> {
    return this.call('set', { key, value });
  }
  /** True when the key was there. */
  delete(key: string): Promise<boolean> {
    return this.call('delete', { key });
  }
  has(key: string): Promise<boolean> {
    return this.call('has', { key });
  }
  keys(): Promise<string[]> {
    return this.call('keys');
  }
  values<T = unknown>(): Promise<T[]> {
    return this.call('values');
  }
  entries<T = unknown>(): Promise<[string, T][]> {
    return this.call('entries');
  }
  length(): Promise<number> {
    return this.call('length');
  }
  clear(): Promise<void> {
    return this.call('clear');
  }
  reset(): Promise<void> {
    return this.call('reset');
  }
  reload(): Promise<void> {
    return this.call('reload');
  }
  save(): Promise<void> {
    return this.call('save');
  }
}
