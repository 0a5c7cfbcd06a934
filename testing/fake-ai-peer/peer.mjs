// A fake AI provider and metasearch peer for tests. It listens on loopback
// only and is reached as http://localhost:<port>. It knows no provider by
// itself: each test scripts the replies of the routes it calls (chat,
// model lists, search), byte-exact chunks, delays, errors and replies that
// hang until the client goes away, and reads back every request it received.
//
// In-process use (Vitest):
//   const peer = await startFakeAiPeer();
//   peer.reply('POST', '/v1/chat/completions', { chunks: [...] });
//   ... peer.requests[0].json ...
//   await peer.close();
// As a program (end-to-end tests), see main.mjs: the same scripting is
// reached through the control routes under /__peer/.

import http from 'node:http';
import { keepIdleConnections } from '../keep-idle-connections.mjs';

/**
 * @typedef {string | Uint8Array | { base64: string }} Chunk
 * @typedef {object} Reply
 * @property {number} [status] HTTP status, 200 by default.
 * @property {Record<string, string>} [headers]
 * @property {string | object} [body] A whole body; an object is sent as JSON.
 * @property {Chunk[]} [chunks] A body written piece by piece, exactly as given.
 * @property {number | number[]} [delayMs] Pause before each chunk (and before the headers when there are
 *   none); a list gives each chunk's own pause, and none to the chunks after its end.
 * @property {boolean} [hang] Never end the reply: after the chunks (or before the headers when there
 *   are none) wait until the client goes away.
 *
 * @typedef {object} RecordedRequest
 * @property {string} method
 * @property {string} path The path without the query.
 * @property {Record<string, string>} query
 * @property {Record<string, string | string[] | undefined>} headers
 * @property {string} body
 * @property {unknown} json The body parsed as JSON, or undefined.
 * @property {number} receivedAt When the whole request had arrived, in milliseconds since the epoch.
 * @property {boolean} aborted True once the client went away before the reply ended.
 * @property {Promise<boolean>} closed Settles when the exchange is over, with `aborted`.
 */

const CONTROL_PREFIX = '/__peer/';

/** @param {{ port?: number }} [options] */
export async function startFakeAiPeer(options = {}) {
  /** @type {Map<string, Reply[]>} */
  const once = new Map();
  /** @type {Map<string, Reply>} */
  const always = new Map();
  /** @type {RecordedRequest[]} */
  const requests = [];
  /** @type {Set<import('node:net').Socket>} */
  const sockets = new Set();

  const key = (method, path) => `${method.toUpperCase()} ${path}`;

  const peer = {
    url: '',
    port: 0,
    requests,
    /** Queues replies for one route, each used once, in order. */
    reply(method, path, ...replies) {
      const queue = once.get(key(method, path)) ?? [];
      queue.push(...replies);
      once.set(key(method, path), queue);
      return peer;
    },
    /** The reply of a route once its queue is empty. */
    replyAlways(method, path, reply) {
      always.set(key(method, path), reply);
      return peer;
    },
    /** The requests to one route, in arrival order (preflights excluded). */
    requestsTo(method, path) {
      return requests.filter((r) => r.method === method.toUpperCase() && r.path === path);
    },
    reset() {
      once.clear();
      always.clear();
      requests.length = 0;
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(() => resolve(undefined)));
    },
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const receivedAt = performance.timeOrigin + performance.now();
      const body = Buffer.concat(chunks).toString('utf8');
      void handle(req, res, body, receivedAt).catch((error) => {
        if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' });
        res.end(String(error?.stack ?? error));
      });
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  /**
   * @param {http.IncomingMessage} req
   * @param {http.ServerResponse} res
   * @param {string} body
   * @param {number} receivedAt
   */
  async function handle(req, res, body, receivedAt) {
    const url = new URL(req.url ?? '/', 'http://localhost');
    const method = (req.method ?? 'GET').toUpperCase();
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Expose-Headers', '*');

    if (method === 'OPTIONS') {
      res.writeHead(204, {
        'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
        'Access-Control-Max-Age': '600',
      });
      res.end();
      return;
    }
    if (url.pathname.startsWith(CONTROL_PREFIX)) {
      control(url.pathname.slice(CONTROL_PREFIX.length), method, body, res);
      return;
    }

    let json;
    try {
      json = body ? JSON.parse(body) : undefined;
    } catch {
      json = undefined;
    }
    /** @type {RecordedRequest} */
    const record = {
      method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body,
      json,
      receivedAt,
      aborted: false,
      closed: new Promise((resolve) => {
        res.on('close', () => {
          record.aborted = !res.writableFinished;
          resolve(record.aborted);
        });
      }),
    };
    requests.push(record);

    const queue = once.get(key(method, url.pathname));
    const reply = queue?.shift() ?? always.get(key(method, url.pathname));
    if (!reply) {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ error: { message: `no reply scripted for ${method} ${url.pathname}` } }));
      return;
    }
    await send(reply, res, record);
  }

  /**
   * @param {Reply} reply
   * @param {http.ServerResponse} res
   * @param {RecordedRequest} record
   */
  async function send(reply, res, record) {
    const gone = record.closed;
    const status = reply.status ?? 200;
    const pause = (index) => (Array.isArray(reply.delayMs) ? (reply.delayMs[index] ?? 0) : (reply.delayMs ?? 0));
    if (!reply.chunks) {
      if (pause(0)) await Promise.race([delay(pause(0)), gone]);
      if (reply.hang) {
        await gone;
        return;
      }
      const isJson = reply.body !== undefined && typeof reply.body !== 'string';
      const text = reply.body === undefined ? '' : isJson ? JSON.stringify(reply.body) : String(reply.body);
      res.writeHead(status, { 'Content-Type': isJson ? 'application/json' : 'text/plain; charset=utf-8', ...reply.headers });
      res.end(text);
      return;
    }
    res.writeHead(status, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', ...reply.headers });
    res.flushHeaders();
    for (const [index, chunk] of reply.chunks.entries()) {
      if (pause(index)) await Promise.race([delay(pause(index)), gone]);
      if (record.aborted || res.destroyed) return;
      await write(res, toBytes(chunk));
    }
    if (reply.hang) {
      await gone;
      return;
    }
    res.end();
  }

  function control(command, method, body, res) {
    const answer = (status, value) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(value ?? null));
    };
    let args = {};
    try {
      args = body ? JSON.parse(body) : {};
    } catch {
      answer(400, { error: 'the control body is not JSON' });
      return;
    }
    if (command === 'reply' && method === 'POST') {
      if (args.always) peer.replyAlways(args.method, args.path, args.reply);
      else peer.reply(args.method, args.path, args.reply);
      answer(200, { ok: true });
    } else if (command === 'requests' && method === 'GET') {
      answer(200, requests.map(({ closed, ...rest }) => rest));
    } else if (command === 'reset' && method === 'POST') {
      peer.reset();
      answer(200, { ok: true });
    } else {
      answer(404, { error: `unknown control ${method} ${command}` });
    }
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    keepIdleConnections(server);
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve(undefined));
  });
  const address = server.address();
  peer.port = typeof address === 'object' && address ? address.port : 0;
  peer.url = `http://localhost:${peer.port}`;
  return peer;
}

/** @param {Chunk} chunk */
function toBytes(chunk) {
  if (typeof chunk === 'string') return Buffer.from(chunk, 'utf8');
  if (chunk instanceof Uint8Array) return chunk;
  return Buffer.from(chunk.base64, 'base64');
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Writes one chunk and waits until it has left, so chunks stay apart on the wire. */
function write(res, bytes) {
  return new Promise((resolve) => {
    if (!res.write(bytes)) res.once('drain', resolve);
    else setImmediate(resolve);
  });
}

// ---- Stream builders -------------------------------------------------------

/** One server-sent event per payload ("data: <JSON>" and a blank line). */
export function sseEvents(payloads, { done = false } = {}) {
  const lines = payloads.map((p) => `data: ${typeof p === 'string' ? p : JSON.stringify(p)}\n\n`);
  if (done) lines.push('data: [DONE]\n\n');
  return lines.join('');
}

/** One JSON object per line. */
export function ndjsonLines(objects) {
  return objects.map((o) => `${typeof o === 'string' ? o : JSON.stringify(o)}\n`).join('');
}

/**
 * Cuts a text into byte chunks of the given size, regardless of character
 * boundaries, so multi-byte UTF-8 characters are split between chunks.
 */
export function byteChunks(text, size) {
  const bytes = Buffer.from(text, 'utf8');
  const out = [];
  for (let i = 0; i < bytes.length; i += size) out.push(new Uint8Array(bytes.subarray(i, i + size)));
  return out;
}
