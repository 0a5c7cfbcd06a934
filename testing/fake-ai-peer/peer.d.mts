// Types of peer.mjs for the TypeScript tests that start the peer in-process.

export type Chunk = string | Uint8Array | { base64: string };

export interface Reply {
  status?: number;
  headers?: Record<string, string>;
  body?: string | object;
  chunks?: Chunk[];
  delayMs?: number | number[];
  hang?: boolean;
}

export interface RecordedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | string[] | undefined>;
  body: string;
  json: unknown;
  /** When the whole request had arrived, in milliseconds since the epoch. */
  receivedAt: number;
  aborted: boolean;
  closed: Promise<boolean>;
}

export interface FakeAiPeer {
  url: string;
  port: number;
  requests: RecordedRequest[];
  reply(method: string, path: string, ...replies: Reply[]): FakeAiPeer;
  replyAlways(method: string, path: string, reply: Reply): FakeAiPeer;
  requestsTo(method: string, path: string): RecordedRequest[];
  reset(): void;
  close(): Promise<void>;
}

export function startFakeAiPeer(options?: { port?: number }): Promise<FakeAiPeer>;
export function sseEvents(payloads: unknown[], options?: { done?: boolean }): string;
export function ndjsonLines(objects: unknown[]): string;
export function byteChunks(text: string, size: number): Uint8Array[];
