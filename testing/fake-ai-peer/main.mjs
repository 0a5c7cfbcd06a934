#!/usr/bin/env node
// Runs the fake AI and metasearch peer as a program: `node main.mjs [--port N]`.
// Tests script it through POST /__peer/reply {method, path, reply, always?},
// read GET /__peer/requests and clear it with POST /__peer/reset.
import { startFakeAiPeer } from './peer.mjs';

const portIndex = process.argv.indexOf('--port');
const port = portIndex > 0 ? Number(process.argv[portIndex + 1]) : 0;
const peer = await startFakeAiPeer({ port });
process.stdout.write(`fake-ai-peer listening on ${peer.url}\n`);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => void peer.close().then(() => process.exit(0)));
