// Splits a streamed response body into lines, wherever the network happened
// to cut it: a chunk may end inside a line or inside a UTF-8 character, and
// the decoder keeps the unfinished bytes for the next chunk.

export type ByteStream = ReadableStream<Uint8Array> | AsyncIterable<Uint8Array>;

export interface LineOptions {
  /**
   * Whether a last line that the stream ends without a line break counts.
   * Event streams end every event with a line break, so a cut-off last line
   * there is an incomplete event and is dropped.
   */
  keepUnterminated: boolean;
}

/**
 * The lines of a body, in order: each piece of the body gives the lines it
 * completes (maybe none). A stream of many small events costs one step of
 * the iteration per piece rather than per line.
 */
export async function* readLines(body: ByteStream, options: LineOptions): AsyncGenerator<string[]> {
  const decoder = new TextDecoder('utf-8');
  let pending = '';
  for await (const bytes of iterate(body)) {
    pending += decoder.decode(bytes, { stream: true });
    const lines: string[] = [];
    let start = 0;
    let end: number;
    while ((end = pending.indexOf('\n', start)) !== -1) {
      lines.push(pending.slice(start, end));
      start = end + 1;
    }
    pending = pending.slice(start);
    if (lines.length > 0) yield lines;
  }
  pending += decoder.decode();
  if (options.keepUnterminated && pending !== '') yield [pending];
}

async function* iterate(body: ByteStream): AsyncGenerator<Uint8Array> {
  if (!('getReader' in body)) {
    yield* body;
    return;
  }
  const reader = body.getReader();
  let finished = false;
  try {
    while (true) {
      const { done, value } = await reader.read();
      if (done) {
        finished = true;
        return;
      }
      yield value;
    }
  } finally {
    // A consumer that stops early (a failure, a cancellation) closes the
    // connection instead of leaving it open.
    if (!finished) await reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}

/**
 * The payload of a server-sent event line ("data: " and the rest, trimmed),
 * or null for any other line, an empty payload and the closing "[DONE]".
 */
export function ssePayload(line: string): string | null {
  if (!line.startsWith('data: ')) return null;
  const payload = line.slice(6).trim();
  return payload === '' || payload === '[DONE]' ? null : payload;
}

/** Parses JSON, giving undefined for text that is not JSON. */
export function tryParseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}
