// Importing a plugin of 500 skill files from a repository site on loopback,
// against a bare loop of the same requests (the same addresses, one after the
// other, each body read whole, each request abortable) in the same run. What
// the importer adds is its time limits, capped reads, sanitising and the
// store's records; it reads the files a few at a time, as it does for its
// users.
// Target: at most 1.3 times the baseline.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { afterAll } from 'vitest';
import { PluginService } from '$lib/services/plugin.service';
import { MemoryPluginStore } from '$lib/services/plugin/testSupport';
import { benchInRounds } from './fairRun';
import { startFakeRepository } from '../../testing/fake-repository/server.mjs';

const SKILLS = 500;
const site = await startFakeRepository();
afterAll(() => site.close());

const paragraph = 'Keep each answer short, name the files you touch, and say what you did not check. ';
const files: Record<string, string> = {
  '.claude-plugin/plugin.json': JSON.stringify({ name: 'Bench Kit', version: '1.0.0', description: 'Five hundred skills.' }),
  '.mcp.json': JSON.stringify({ mcpServers: {} }),
};
for (let i = 0; i < SKILLS; i++) files[`skills/skill-${i}/SKILL.md`] = `# Skill ${i}\n\n${paragraph.repeat(24)}\n`;
site.addRepository('bench', 'kit', files);

const raw = (path: string) => `${site.endpoints.rawContentBaseUrl}/bench/kit/main/${path}`;
const addresses = [
  raw('.claude-plugin/plugin.json'),
  raw('.mcp.json'),
  `${site.endpoints.gitTreesApiBaseUrl}/repos/bench/kit/git/trees/main?recursive=1`,
  ...Object.keys(files)
    .filter((path) => path.endsWith('SKILL.md'))
    .sort()
    .map(raw),
];

async function importPlugin(): Promise<void> {
  const store = new MemoryPluginStore({ repositoryEndpoints: site.endpoints });
  const plugin = await new PluginService({ store }).importFromGithub('bench/kit');
  if (plugin.skills.length !== SKILLS) throw new Error(`imported ${plugin.skills.length} skills`);
}

// Each request carries a signal of its own, as every request of the program
// must be one its caller or a time limit can abort: under Node, fetch pays
// for the signal itself far more than for anything the importer does with it.
async function fetchEach(): Promise<void> {
  for (const address of addresses) await (await fetch(address, { signal: new AbortController().signal })).text();
}

// Both paths a few times, in turn, before either is timed, so that neither
// pays for the other's first compilation or for the heap's first growth.
for (let round = 0; round < 3; round++) {
  await importPlugin();
  await fetchEach();
}

// Timed in rounds, the figure beside its baseline (fairRun.ts).
benchInRounds(`importing ${SKILLS} skill files from loopback`, [
  { name: 'importing the plugin', figure: importPlugin, baseline: fetchEach },
]);
