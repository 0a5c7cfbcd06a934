#!/usr/bin/env node
// A tool server of our own for the tests, built on the MCP TypeScript SDK.
//
//   node server.mjs                    speaks MCP over standard input and output
//   node server.mjs --http [--port N]  stateless Streamable HTTP with JSON answers
//                                      on loopback, at /mcp (and /rpc)
//
// Over HTTP it prints "mcp-server listening on http://localhost:<port>/mcp" once
// it listens, answers HEAD with 200 (a reachability probe), and allows the
// app's pages to call it across origins (CORS, preflight included).
//
// Its tools: "echo" answers its text, "add" the sum of a and b, "env" the value
// of one variable of its environment, "fail" a tool error with its message.
import http from 'node:http';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { z } from 'zod';
import { keepIdleConnections } from '../keep-idle-connections.mjs';

function buildServer() {
  const server = new McpServer({ name: 'kesmor-test-server', version: '1.0.0' });
  const text = (value) => ({ content: [{ type: 'text', text: String(value) }] });
  server.registerTool(
    'echo',
    { description: 'Answers the text it is given', inputSchema: { text: z.string() } },
    async ({ text: value }) => text(value),
  );
  server.registerTool(
    'add',
    { description: 'Adds two numbers', inputSchema: { a: z.number(), b: z.number() } },
    async ({ a, b }) => text(a + b),
  );
  server.registerTool(
    'env',
    { description: 'Answers the value of an environment variable', inputSchema: { name: z.string() } },
    async ({ name }) => text(process.env[name] ?? '(unset)'),
  );
  server.registerTool(
    'fail',
    { description: 'Fails with the message it is given', inputSchema: { message: z.string() } },
    async ({ message }) => ({ isError: true, content: [{ type: 'text', text: message }] }),
  );
  return server;
}

function allowOrigin(req, res) {
  res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '*');
  res.setHeader('Access-Control-Allow-Methods', 'GET, POST, HEAD, OPTIONS');
  res.setHeader('Access-Control-Allow-Headers', req.headers['access-control-request-headers'] ?? '*');
  res.setHeader('Access-Control-Expose-Headers', 'Mcp-Session-Id');
}

async function serveHttp(port) {
  const paths = new Set(['/mcp', '/rpc']);
  const httpServer = http.createServer(async (req, res) => {
    allowOrigin(req, res);
    const path = new URL(req.url ?? '/', 'http://localhost').pathname;
    if (req.method === 'OPTIONS') {
      res.writeHead(204).end();
      return;
    }
    if (req.method === 'HEAD') {
      res.writeHead(paths.has(path) ? 200 : 404).end();
      return;
    }
    if (!paths.has(path)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    // Stateless: every request gets a server and a transport of its own.
    const server = buildServer();
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
    res.on('close', () => {
      void transport.close();
      void server.close();
    });
    try {
      await server.connect(transport);
      await transport.handleRequest(req, res);
    } catch (error) {
      if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' }).end(String(error));
    }
  });
  keepIdleConnections(httpServer);
  await new Promise((resolve) => httpServer.listen(port, '127.0.0.1', resolve));
  const { port: bound } = httpServer.address();
  process.stdout.write(`mcp-server listening on http://localhost:${bound}/mcp\n`);
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => httpServer.close(() => process.exit(0)));
}

const args = process.argv.slice(2);
if (args.includes('--http')) {
  const portIndex = args.indexOf('--port');
  await serveHttp(portIndex >= 0 ? Number(args[portIndex + 1]) : 0);
} else {
  await buildServer().connect(new StdioServerTransport());
}
