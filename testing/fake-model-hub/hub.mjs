// A fake model hub for tests: serves the files of one folder as a repository's
// main revision, <hub>/<owner>/<name>/resolve/main/<file>, on loopback only
// (reached as http://localhost:<port>). It counts the requests per file, can
// answer a file with an error status, and can throttle bodies so that a
// download's progress is visible.
//
//   const hub = await startFakeModelHub({ folder, repository: 'test/tiny-parakeet' });
//   hub.fail('encoder-model.onnx.data', 404);
//   hub.throttle({ bytesPerChunk: 256, delayMs: 20 });
//   ... hub.requests ... hub.count('vocab.txt') ...
//   await hub.close();
import fs from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { keepIdleConnections } from '../keep-idle-connections.mjs';

/**
 * @param {{ folder: string, repository?: string, port?: number }} options
 */
export async function startFakeModelHub({ folder, repository = 'test/tiny-parakeet', port = 0 }) {
  const prefix = `/${repository}/resolve/main/`;
  /** @type {string[]} */
  const requests = [];
  /** @type {Map<string, number>} */
  const failures = new Map();
  let throttle = null;

  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url ?? '/', 'http://localhost');
    // Pages load from app://localhost: the hub answers them as a CDN would.
    response.setHeader('Access-Control-Allow-Origin', '*');
    if (url.pathname === '/__hub/requests') {
      response.setHeader('Content-Type', 'application/json');
      response.end(JSON.stringify(requests));
      return;
    }
    if (url.pathname === '/__hub/control' && request.method === 'POST') {
      let body = '';
      for await (const piece of request) body += piece;
      const command = JSON.parse(body || '{}');
      if (command.reset) requests.length = 0;
      if (command.fail) failures.set(command.fail.file, command.fail.status);
      if (command.clearFailures) failures.clear();
      if ('throttle' in command) throttle = command.throttle;
      response.end('{}');
      return;
    }
    const name = url.pathname.startsWith(prefix) ? url.pathname.slice(prefix.length) : null;
    if (!name || name.includes('/') || name.startsWith('.')) {
      response.statusCode = 404;
      response.end('Not found');
      return;
    }
    requests.push(name);
    const status = failures.get(name);
    if (status) {
      response.statusCode = status;
      response.end(`status ${status}`);
      return;
    }
    let bytes;
    try {
      bytes = await fs.readFile(path.join(folder, name));
    } catch {
      response.statusCode = 404;
      response.end('Entry not found');
      return;
    }
    response.setHeader('Content-Type', 'application/octet-stream');
    response.setHeader('Content-Length', String(bytes.byteLength));
    if (!throttle) {
      response.end(bytes);
      return;
    }
    for (let at = 0; at < bytes.byteLength && !response.destroyed; at += throttle.bytesPerChunk) {
      response.write(bytes.subarray(at, at + throttle.bytesPerChunk));
      await new Promise((resolve) => setTimeout(resolve, throttle.delayMs));
    }
    response.end();
  });

  keepIdleConnections(server);
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const address = server.address();
  const url = `http://localhost:${typeof address === 'object' && address ? address.port : port}`;
  return {
    url,
    repository,
    requests,
    count: (name) => requests.filter((r) => r === name).length,
    fail: (file, status) => failures.set(file, status),
    clearFailures: () => failures.clear(),
    throttle: (value) => {
      throttle = value;
    },
    close: () =>
      new Promise((resolve) => {
        // Answers under way finish; idle keep-alive connections go at once.
        server.close(() => resolve(undefined));
        server.closeIdleConnections?.();
      }),
  };
}
