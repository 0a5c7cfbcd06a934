export interface FakeModelHub {
  url: string;
  repository: string;
  requests: string[];
  count(name: string): number;
  fail(file: string, status: number): void;
  clearFailures(): void;
  throttle(value: { bytesPerChunk: number; delayMs: number } | null): void;
  close(): Promise<void>;
}
export function startFakeModelHub(options: { folder: string; repository?: string; port?: number }): Promise<FakeModelHub>;
