// Types of server.mjs for the TypeScript tests and benchmarks that start the site in-process.

export interface Fault {
  status?: number;
  delayMs?: number;
  stall?: boolean;
  contentLength?: number;
  chunkedChars?: number;
  badJson?: boolean;
  body?: string;
  padding?: number;
}

export interface LoggedRequest {
  method: string;
  url: string;
  path: string;
  origin: string | undefined;
}

export interface FakeRepository {
  url: string;
  port: number;
  endpoints: { sitePrefix: string; rawContentBaseUrl: string; gitTreesApiBaseUrl: string };
  log: LoggedRequest[];
  /** The most requests that were open at once since the last reset. */
  busiest: number;
  addRepository(owner: string, repository: string, files: Record<string, string>, branch?: string): FakeRepository;
  fault(path: string, fault: Fault): FakeRepository;
  requested(): string[];
  reset(): void;
  close(): Promise<void>;
}

export const FIXTURES: string;
export function loadFixture(name: string): Record<string, string>;
export function startFakeRepository(options?: { port?: number }): Promise<FakeRepository>;
