// A minimal crash-report client for router and page-load errors. It sends
// nothing unless the build names an endpoint, so by default every report stays
// on the machine.

export interface CrashReporterOptions {
  endpoint: string;
  key?: string;
  /** Share of reports that are sent, from 0 to 1. */
  sampleRate?: number;
}

export interface CrashContext {
  status?: number;
  message?: string;
  path?: string;
}

const SEND_TIMEOUT_MS = 5000;

export class CrashReporter {
  #options: CrashReporterOptions | undefined;

  init(options: CrashReporterOptions): void {
    this.#options = options;
  }

  get enabled(): boolean {
    return this.#options !== undefined;
  }

  capture(error: unknown, context: CrashContext = {}): void {
    const options = this.#options;
    if (!options || Math.random() >= (options.sampleRate ?? 1)) return;
    const report = {
      key: options.key ?? '',
      time: new Date().toISOString(),
      error: error instanceof Error ? { name: error.name, message: error.message, stack: error.stack ?? '' } : { message: String(error) },
      ...context,
    };
    void fetch(options.endpoint, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(report),
      keepalive: true,
      signal: AbortSignal.timeout(SEND_TIMEOUT_MS),
    }).catch(() => {
      // A report that cannot be delivered is dropped.
    });
  }
}

export const crashReporter = new CrashReporter();
