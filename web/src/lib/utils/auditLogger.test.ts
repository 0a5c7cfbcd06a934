import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SecureStorage } from '$lib/stores/secureStorage';
import { useFakeHost } from '$lib/stores/testing/fakeHost';
import { AuditLogger, FLUSH_DEBOUNCE_MS, type AuditEntry } from './auditLogger';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);

const host = useFakeHost();

const stored = (): AuditEntry[] => JSON.parse(host().file.audit_log as string);
const writes = () => host().calls.filter((call) => call.cmd === 'plugin:store|set' && call.args.key === 'audit_log');
const entry = (n: number): AuditEntry => ({ timestamp: `2025-01-01T00:00:${String(n % 60).padStart(2, '0')}.000Z`, type: 'message', details: `old ${n}` });

function newLogger(): AuditLogger {
  return new AuditLogger(new SecureStorage());
}

let warnings: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  warnings = vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('audit log', () => {
  it('writes the entries of a moment once, in logging order, ahead of the stored ones', async () => {
    host().seed({ audit_log: JSON.stringify([entry(1)]) });
    const logger = newLogger();
    await logger.log({ type: 'message', role: 'user', details: 'um' });
    await logger.log({ type: 'tool_call', toolName: 'native__shell_bash', toolArgs: '{"command":"ls"}', riskLevel: 'exec', approved: true });
    await logger.log({ type: 'tool_result', toolName: 'native__shell_bash', details: 'file.txt' });

    await vi.advanceTimersByTimeAsync(FLUSH_DEBOUNCE_MS - 1);
    expect(writes()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(writes()).toHaveLength(1));
    expect(stored().map((e) => e.details ?? e.type)).toEqual(['um', 'tool_call', 'file.txt', 'old 1']);
    expect(stored()[0].timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(console.debug).toHaveBeenCalledWith('[AUDIT] Tool call: native__shell_bash (risk: exec, approved: true)');
  });

  it('keeps the newest 200 entries', async () => {
    host().seed({ audit_log: JSON.stringify(Array.from({ length: 205 }, (_, n) => entry(n))) });
    const logger = newLogger();
    await logger.log({ type: 'decision', details: 'new' });
    await logger.flush();
    expect(stored()).toHaveLength(200);
    expect(stored()[0].details).toBe('new');
    expect(stored().at(-1)?.details).toBe('old 198');
  });

  it('reads a stored value that is not JSON as an empty log, and writes over it', async () => {
    host().seed({ audit_log: 'not json' });
    const logger = newLogger();
    await expect(logger.getEntries()).resolves.toEqual([]);
    await logger.log({ type: 'error', details: 'x' });
    await logger.flush();
    expect(stored().map((e) => e.details)).toEqual(['x']);
  });

  it('keeps the entries of a failed write for the next one, writing each once', async () => {
    const logger = newLogger();
    await logger.log({ type: 'message', details: 'first' });
    host().fail('plugin:store|set', 'disk full');
    await logger.flush();
    expect(warnings).toHaveBeenCalledWith('[AuditLogger] Failed to persist log entries:', 'disk full');
    expect(host().file.audit_log).toBeUndefined();

    host().succeed('plugin:store|set');
    await logger.log({ type: 'message', details: 'second' });
    await logger.flush();
    await logger.flush();
    expect(stored().map((e) => e.details)).toEqual(['first', 'second']);
  });

  it("keeps another window's clear, and does not undo its entries", async () => {
    const spotlight = newLogger();
    const settings = newLogger();
    await spotlight.log({ type: 'message', details: 'before' });
    await spotlight.flush();

    await settings.clear();
    await spotlight.log({ type: 'message', details: 'after' });
    await spotlight.flush();
    expect(stored().map((e) => e.details)).toEqual(['after']);

    await settings.log({ type: 'message', details: 'from settings' });
    await settings.flush();
    expect(stored().map((e) => e.details)).toEqual(['from settings', 'after']);
    await expect(spotlight.getEntries()).resolves.toHaveLength(2);
  });

  it('writes nothing over a log it could not read', async () => {
    host().seed({ audit_log: JSON.stringify([entry(1)]) });
    const logger = newLogger();
    await logger.log({ type: 'message', details: 'new' });
    host().fail('plugin:store|get', 'store locked');
    await logger.flush();
    host().succeed('plugin:store|get');
    await logger.flush();
    expect(stored().map((e) => e.details)).toEqual(['new', 'old 1']);
  });

  it('lists an entry once while the write that stores it is still ending', async () => {
    // The value is stored at once and the write answers later, as a store
    // whose answer travels back through the bridge does.
    let value: string | null = null;
    let answer = () => {};
    const storage = {
      get: async () => value,
      set: (_key: string, text: string) => {
        value = text;
        return new Promise<void>((resolve) => (answer = resolve));
      },
    };
    const logger = new AuditLogger(storage);
    await logger.log({ type: 'decision', details: 'once' });
    const flushed = logger.flush();
    await vi.waitFor(() => expect(value).not.toBeNull());
    const listed = logger.getEntries();
    // Long enough for a read that does not wait to have ended.
    for (let tick = 0; tick < 10; tick++) await Promise.resolve();
    answer();
    await flushed;
    expect((await listed).map((e) => e.details)).toEqual(['once']);
  });

  it('keeps arguments only with their secrets redacted, old entries too', async () => {
    const old: AuditEntry = { ...entry(2), type: 'tool_call', toolArgs: '{"Authorization":"Bearer old"}' };
    host().seed({ audit_log: JSON.stringify([old]) });
    const logger = newLogger();
    const toolArgs = JSON.stringify({ apiKey: 'sk-1', db_password: 'p', github_token: 't', steps: [{ Authorization: 'a' }], max_tokens: 9 });
    await logger.log({ type: 'tool_call', toolName: 'x__y', toolArgs, riskLevel: 'write', approved: true });

    const [pending, older] = await logger.getEntries();
    expect(JSON.parse(pending.toolArgs!)).toEqual({
      apiKey: '[REDACTED]',
      db_password: '[REDACTED]',
      github_token: '[REDACTED]',
      steps: [{ Authorization: '[REDACTED]' }],
      max_tokens: 9,
    });
    expect(older.toolArgs).toBe('{"Authorization":"[REDACTED]"}');
    await logger.flush();
    expect(host().file.audit_log).not.toMatch(/sk-1|Bearer old/);
  });

  it('empties the log, the entries not yet written too', async () => {
    host().seed({ audit_log: JSON.stringify([entry(1)]) });
    const logger = newLogger();
    await logger.log({ type: 'message', details: 'pending' });
    await logger.clear();
    await vi.advanceTimersByTimeAsync(FLUSH_DEBOUNCE_MS);
    expect(host().file.audit_log).toBe('[]');
    await expect(logger.getEntries()).resolves.toEqual([]);
  });
});
