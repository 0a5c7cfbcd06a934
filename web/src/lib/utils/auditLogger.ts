// The audit log: the last MAX_LOG_ENTRIES security-relevant events (tool
// calls and their results, confirmations, messages, decisions), kept as one
// JSON list, newest batch first, under the plain settings key `audit_log`.
// The settings window's security tab lists it.
//
// Entries wait in memory for FLUSH_DEBOUNCE_MS after the first one, so that a
// whole request is written at once. Both windows write the same list, so
// every flush and every read takes the stored list afresh, and a flush puts
// its entries in front of what is stored now: one window's clear holds, and
// neither undoes the other's entries. Entries leave memory only once written,
// and a failed write keeps them for the next flush. Flushes and clears run
// one at a time.
//
// Arguments are kept with their secrets redacted, also those of entries
// written before redaction was done; no console line carries arguments.
//
// The chat pipeline and the tool loop call log() and never wait for it:
//   void auditLogger.log({ type: 'tool_call', toolName, toolArgs, riskLevel, approved });
//   void auditLogger.log({ type: 'message', role: 'assistant', details, tokens: { prompt, completion, total } });

import { secureStorage, type SecureStorage } from '$lib/stores/secureStorage';
import { redactSecretsInJson } from './secretRedaction';

export const MAX_LOG_ENTRIES = 200;
export const STORAGE_KEY = 'audit_log';
export const FLUSH_DEBOUNCE_MS = 2000;

export const AUDIT_ENTRY_TYPES = [
  'tool_call',
  'tool_result',
  'message',
  'decision',
  'prompt_injection_alert',
  'user_confirmation',
  'plugin_import',
  'error',
] as const;

export type AuditEntryType = (typeof AUDIT_ENTRY_TYPES)[number];

export interface AuditTokens {
  prompt: number;
  completion: number;
  total: number;
}

export interface AuditEntry {
  /** ISO 8601 in UTC with milliseconds, set when the entry is logged. */
  timestamp: string;
  type: AuditEntryType;
  toolName?: string;
  /** The call's arguments as JSON text, secrets redacted. */
  toolArgs?: string;
  riskLevel?: string;
  approved?: boolean;
  details?: string;
  source?: string;
  role?: 'user' | 'assistant';
  sessionId?: string;
  tokens?: AuditTokens;
}

export type NewAuditEntry = Omit<AuditEntry, 'timestamp'>;

type Storage = Pick<SecureStorage, 'get' | 'set'>;

function isEntry(value: unknown): value is AuditEntry {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && typeof (value as AuditEntry).type === 'string';
}

function redacted(entry: AuditEntry): AuditEntry {
  return typeof entry.toolArgs === 'string' ? { ...entry, toolArgs: redactSecretsInJson(entry.toolArgs) } : entry;
}

export class AuditLogger {
  readonly #storage: Storage;
  readonly #now: () => Date;
  // Logged and not yet written, in logging order.
  #pending: AuditEntry[] = [];
  #timer: ReturnType<typeof setTimeout> | null = null;
  // The flush or clear that runs now; the next one waits for it.
  #queue: Promise<void> = Promise.resolve();

  constructor(storage: Storage = secureStorage, now: () => Date = () => new Date()) {
    this.#storage = storage;
    this.#now = now;
  }

  /** Keeps the entry for the next write. Never rejects. */
  async log(entry: NewAuditEntry): Promise<void> {
    const kept = redacted({ ...entry, timestamp: this.#now().toISOString() });
    this.#pending.push(kept);
    this.#timer ??= setTimeout(() => {
      this.#timer = null;
      void this.flush();
    }, FLUSH_DEBOUNCE_MS);
    if (kept.type === 'tool_call') {
      console.debug(`[AUDIT] Tool call: ${kept.toolName} (risk: ${kept.riskLevel}, approved: ${kept.approved})`);
    }
  }

  /** Up to limit entries: those not yet written, in logging order, then the stored list. */
  async getEntries(limit = 50): Promise<AuditEntry[]> {
    // Read between flushes: one that has written its batch and not yet let
    // go of it would show those entries twice.
    let entries: AuditEntry[] = [];
    await this.#serial(async () => {
      const stored = (await this.#read()) ?? [];
      entries = [...this.#pending, ...stored].slice(0, limit);
    });
    return entries;
  }

  /** Writes the waiting entries now. Never rejects. */
  flush(): Promise<void> {
    this.#stopTimer();
    return this.#serial(async () => {
      const batch = this.#pending.slice();
      if (batch.length === 0) return;
      // A list that cannot be read now is not written over.
      const stored = await this.#read();
      if (stored === null) return;
      const list = [...batch, ...stored].slice(0, MAX_LOG_ENTRIES);
      try {
        await this.#storage.set(STORAGE_KEY, JSON.stringify(list));
      } catch (error) {
        console.warn('[AuditLogger] Failed to persist log entries:', error);
        return;
      }
      // Entries logged while the write ran stay for the next flush.
      const written = new Set(batch);
      this.#pending = this.#pending.filter((entry) => !written.has(entry));
    });
  }

  /** Empties the log here and in the store. Never rejects. */
  clear(): Promise<void> {
    this.#stopTimer();
    this.#pending = [];
    return this.#serial(async () => {
      try {
        await this.#storage.set(STORAGE_KEY, '[]');
      } catch (error) {
        console.warn('[AuditLogger] Failed to clear log:', error);
      }
    });
  }

  // The stored list: empty when nothing or no list of entries is stored (it
  // is then written over), null when the store cannot be read.
  async #read(): Promise<AuditEntry[] | null> {
    let text: string | null;
    try {
      text = await this.#storage.get(STORAGE_KEY);
    } catch (error) {
      console.warn('[AuditLogger] Failed to read the log:', error);
      return null;
    }
    if (!text) return [];
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return [];
    }
    return Array.isArray(parsed) ? parsed.filter(isEntry).map(redacted) : [];
  }

  #stopTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #serial(job: () => Promise<void>): Promise<void> {
    const run = this.#queue.then(job);
    this.#queue = run.catch(() => {});
    return this.#queue;
  }
}

export const auditLogger = new AuditLogger();
