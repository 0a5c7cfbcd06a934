// A fake repository site for tests: fixture repositories served as raw
// files and as a recursive trees listing, the two endpoints the plugin
// importer reads. It listens on loopback only and is reached as
// http://localhost:<port>. Every request is logged exactly as it arrived,
// and a test can set a fault on any path.
//
//   GET /raw/<owner>/<repo>/<branch>/<path>                     one file
//   GET /api/repos/<owner>/<repo>/git/trees/<branch>?recursive=1 the listing
//
// In-process use (Vitest, end-to-end tests, benchmarks):
//   const site = await startFakeRepository();
//   site.addRepository('acme', 'kit', { 'plugin.json': '{...}' });
//   site.fault('/raw/acme/kit/main/plugin.json', { status: 500 });
//   ... site.log ...
//   await site.close();

import { readdirSync, readFileSync, statSync } from 'node:fs';
import http from 'node:http';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { keepIdleConnections } from '../keep-idle-connections.mjs';

/**
 * @typedef {object} Fault
 * @property {number} [status] Answer with this status (and a short text body).
 * @property {number} [delayMs] Wait this long before the headers.
 * @property {boolean} [stall] Send the headers and half the body, then nothing until the client goes away.
 * @property {number} [contentLength] Announce this content-length, whatever the body's size.
 * @property {number} [chunkedChars] Send this many characters, in pieces, without a content-length.
 * @property {boolean} [badJson] Send a body that is no JSON.
 * @property {string} [body] Send this body instead of the file's.
 * @property {number} [padding] Listing only: this many filler files ahead of the repository's own.
 *
 * @typedef {object} LoggedRequest
 * @property {string} method
 * @property {string} url The request target exactly as sent (path and query, still encoded).
 * @property {string} path The decoded path, without the query.
 * @property {string | undefined} origin
 */

export const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');

/** The files of a fixture folder, by their path inside it ("/"-separated). */
export function loadFixture(name) {
  const root = join(FIXTURES, name);
  /** @type {Record<string, string>} */
  const files = {};
  const walk = (dir) => {
    for (const entry of readdirSync(dir).sort()) {
      const path = join(dir, entry);
      if (statSync(path).isDirectory()) walk(path);
      else files[relative(root, path).split(sep).join('/')] = readFileSync(path, 'utf8');
    }
  };
  walk(root);
  return files;
}

/** @param {{ port?: number }} [options] */
export async function startFakeRepository(options = {}) {
  /** @type {Map<string, Map<string, Record<string, string>>>} repository key -> branch -> files */
  const repositories = new Map();
  /** @type {Map<string, Fault>} */
  const faults = new Map();
  /** @type {LoggedRequest[]} */
  const log = [];
  const sockets = new Set();
  let open = 0;

  const site = {
    url: '',
    port: 0,
    /** What the importer's endpoints setting should hold to read from here. */
    endpoints: { sitePrefix: '', rawContentBaseUrl: '', gitTreesApiBaseUrl: '' },
    log,
    /** The most requests that were open at once since the last reset. */
    busiest: 0,
    /** Adds (or replaces) a repository's files at a branch. */
    addRepository(owner, repository, files, branch = 'main') {
      const key = `${owner}/${repository}`;
      const branches = repositories.get(key) ?? new Map();
      branches.set(branch, { ...files });
      repositories.set(key, branches);
      return site;
    },
    /** Sets the fault of one decoded path (no query). */
    fault(path, fault) {
      faults.set(path, fault);
      return site;
    },
    /** The logged request targets, in arrival order. */
    requested() {
      return log.map((entry) => entry.url);
    },
    /** Forgets the log and the faults; the repositories stay. */
    reset() {
      log.length = 0;
      faults.clear();
      site.busiest = open;
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(() => resolve(undefined)));
    },
  };

  const server = http.createServer((req, res) => {
    void handle(req, res).catch((error) => {
      if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end(String(error?.stack ?? error));
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  /**
   * @param {http.IncomingMessage} req
   * @param {http.ServerResponse} res
   */
  async function handle(req, res) {
    const target = req.url ?? '/';
    const url = new URL(target, 'http://localhost');
    let path;
    try {
      path = url.pathname.split('/').map(decodeURIComponent).join('/');
    } catch {
      path = url.pathname;
    }
    log.push({ method: req.method ?? 'GET', url: target, path, origin: req.headers.origin });
    open += 1;
    site.busiest = Math.max(site.busiest, open);
    res.on('close', () => (open -= 1));
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (req.method !== 'GET') {
      res.writeHead(405, { Allow: 'GET', 'Content-Type': 'text/plain' });
      res.end('only GET');
      return;
    }
    const fault = faults.get(path) ?? {};
    const gone = new Promise((resolve) => res.on('close', resolve));
    if (fault.delayMs) await Promise.race([delay(fault.delayMs), gone]);
    if (res.destroyed) return;
    if (fault.status) {
      res.writeHead(fault.status, { 'Content-Type': 'text/plain' });
      res.end(`${fault.status}: fault`);
      return;
    }

    const found = answer(url, path, fault);
    if (!found) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('404: Not Found');
      return;
    }
    let body = fault.body ?? found.body;
    if (fault.badJson) body = '{ "this is": not json';
    const type = found.json ? 'application/json; charset=utf-8' : 'text/plain; charset=utf-8';

    if (fault.chunkedChars) {
      res.writeHead(200, { 'Content-Type': type });
      const piece = 'x'.repeat(64 * 1024);
      for (let sent = 0; sent < fault.chunkedChars && !res.destroyed; sent += piece.length) {
        await write(res, piece.slice(0, Math.min(piece.length, fault.chunkedChars - sent)));
      }
      res.end();
      return;
    }
    const bytes = Buffer.from(body, 'utf8');
    const headers = { 'Content-Type': type, 'Content-Length': String(fault.contentLength ?? bytes.length) };
    if (fault.stall) {
      res.writeHead(200, headers);
      res.write(bytes.subarray(0, Math.floor(bytes.length / 2)));
      await gone;
      return;
    }
    if (fault.contentLength !== undefined && fault.contentLength < bytes.length) {
      // Announcing less than is sent: send what was announced, then close.
      res.writeHead(200, headers);
      res.end(bytes.subarray(0, fault.contentLength));
      return;
    }
    if (fault.contentLength !== undefined && fault.contentLength > bytes.length) {
      // Announcing more than is sent: the connection ends early.
      res.writeHead(200, headers);
      res.write(bytes);
      await new Promise((resolve) => setImmediate(resolve));
      res.destroy();
      return;
    }
    res.writeHead(200, headers);
    res.end(bytes);
  }

  // The file or listing a path names, or null.
  function answer(url, path, fault) {
    const raw = /^\/raw\/([^/]+)\/([^/]+)\/([^/]+)\/(.+)$/.exec(path);
    if (raw) {
      const files = repositories.get(`${raw[1]}/${raw[2]}`)?.get(raw[3]);
      const body = files?.[raw[4]];
      return body === undefined ? null : { body, json: raw[4].endsWith('.json') };
    }
    const trees = /^\/api\/repos\/([^/]+)\/([^/]+)\/git\/trees\/([^/]+)$/.exec(path);
    if (trees && url.searchParams.get('recursive') === '1') {
      const files = repositories.get(`${trees[1]}/${trees[2]}`)?.get(trees[3]);
      if (!files) return null;
      return { body: JSON.stringify(listing(files, fault.padding ?? 0)), json: true };
    }
    return null;
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    keepIdleConnections(server);
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve(undefined));
  });
  const address = server.address();
  site.port = typeof address === 'object' && address ? address.port : 0;
  site.url = `http://localhost:${site.port}`;
  site.endpoints = {
    sitePrefix: `${site.url}/site/`,
    rawContentBaseUrl: `${site.url}/raw`,
    gitTreesApiBaseUrl: `${site.url}/api`,
  };
  return site;
}

// The listing of a repository's files as the trees API gives it: folders
// and files in path order, each folder before what it holds.
function listing(files, padding) {
  const tree = [];
  for (let i = 0; i < padding; i++) tree.push({ path: `padding/file-${i}.txt`, mode: '100644', type: 'blob', sha: sha(i), size: 1 });
  const folders = new Set();
  for (const path of Object.keys(files).sort()) {
    const segments = path.split('/');
    for (let depth = 1; depth < segments.length; depth++) {
      const folder = segments.slice(0, depth).join('/');
      if (!folders.has(folder)) {
        folders.add(folder);
        tree.push({ path: folder, mode: '040000', type: 'tree', sha: sha(folder.length) });
      }
    }
    tree.push({ path, mode: '100644', type: 'blob', sha: sha(path.length), size: Buffer.byteLength(files[path]) });
  }
  return { sha: sha(0), url: '', tree, truncated: false };
}

function sha(seed) {
  return String(seed).padStart(40, '0');
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function write(res, text) {
  return new Promise((resolve) => {
    if (!res.write(text)) res.once('drain', resolve);
    else setImmediate(resolve);
  });
}
