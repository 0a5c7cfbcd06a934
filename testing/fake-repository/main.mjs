#!/usr/bin/env node
// Serves every fixture folder as a repository of the owner "fixtures" on its
// main branch: `node main.mjs [--port N]`, then point the settings key
// repository_endpoints at the endpoints it prints.
import { readdirSync } from 'node:fs';
import { FIXTURES, loadFixture, startFakeRepository } from './server.mjs';

const portIndex = process.argv.indexOf('--port');
const port = portIndex > 0 ? Number(process.argv[portIndex + 1]) : 0;
const site = await startFakeRepository({ port });
for (const name of readdirSync(FIXTURES)) site.addRepository('fixtures', name, loadFixture(name));
process.stdout.write(`fake-repository listening on ${site.url}\n${JSON.stringify(site.endpoints)}\n`);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => void site.close().then(() => process.exit(0)));
