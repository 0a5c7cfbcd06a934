#!/usr/bin/env node
// Serves every fixture folder as a repository of the owner "fixtures" on its
// main branch, and two generated marketplaces shaped like the public ones
// ("fixtures/toolkit": 161 entries with manifests, commands and agents;
// "fixtures/skills": 92 entries with skills, agents and event hooks):
// `node main.mjs [--port N]`, then point the settings key
// repository_endpoints at the endpoints it prints.
import { readdirSync } from 'node:fs';
import { generateMarketplace } from './marketplaces.mjs';
import { FIXTURES, loadFixture, startFakeRepository } from './server.mjs';

const portIndex = process.argv.indexOf('--port');
const port = portIndex > 0 ? Number(process.argv[portIndex + 1]) : 0;
const site = await startFakeRepository({ port });
for (const name of readdirSync(FIXTURES)) site.addRepository('fixtures', name, loadFixture(name));
site.addRepository('fixtures', 'toolkit', generateMarketplace({ plugins: 68, agents: 93, longDescriptionEvery: 6 }));
site.addRepository('fixtures', 'skills', generateMarketplace({ plugins: 46, agents: 46 }));
process.stdout.write(`fake-repository listening on ${site.url}\n${JSON.stringify(site.endpoints)}\n`);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => void site.close().then(() => process.exit(0)));
