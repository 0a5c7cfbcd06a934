// Opening the marketplace picker on a catalogue of 100 agent entries served
// on loopback, as the plugins screen opens it: the catalogue, then every
// agent's file six at a time, each one's needs put into the picker's list as
// it arrives. The baseline is a bare loop of the same requests in the same
// run: the catalogue, then the same 100 files six at a time, each body read
// whole, each request abortable. What the picker adds is its time limits,
// capped reads, the reading of each file's needs and the list's updates.
// Target: at most 1.3 times the baseline.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { afterAll } from 'vitest';
import { loadMarketplace } from '$lib/components/settings/plugins/marketplaceUtils';
import { FILE_READS_AT_ONCE } from '$lib/services/plugin.service';
import { benchInRounds } from './fairRun';
import { generateMarketplace } from '../../testing/fake-repository/marketplaces.mjs';
import { startFakeRepository } from '../../testing/fake-repository/server.mjs';

const ENTRIES = 100;
const site = await startFakeRepository();
afterAll(() => site.close());

// Agents that need the agent before them and the skills of a plugin, as the
// public marketplaces' agents do; no plugin entries, so every entry is a file.
const files = generateMarketplace({ agents: ENTRIES });
site.addRepository('bench', 'market', files);

const raw = (path: string) => `${site.endpoints.rawContentBaseUrl}/bench/market/main/${path}`;
const catalogue = raw('.claude-plugin/marketplace.json');
const agentFiles = Object.keys(files)
  .filter((path) => /^agents\/[^/]+\/agents\/[^/]+\.md$/.test(path))
  .map(raw);
if (agentFiles.length !== ENTRIES) throw new Error(`the marketplace has ${agentFiles.length} agent files`);

// The fake repository logs every request for the tests: each open starts on
// an empty log, so that neither side pays for a log grown by the opens
// before it.
async function openPicker(): Promise<void> {
  site.reset();
  const loaded = await loadMarketplace({
    address: 'bench/market',
    target: undefined,
    dependencyAddress: 'bench/market',
    plugins: [],
    endpoints: site.endpoints,
  });
  const read = loaded?.items.filter((item) => item.requiredSkills.length > 0 || item.requiredSubAgents.length > 0).length;
  if (loaded?.items.length !== ENTRIES || read === 0) throw new Error(`the picker holds ${loaded?.items.length} rows`);
}

// Each request carries a signal of its own, as every request of the program
// must be one its caller or a time limit can abort: under Node, fetch pays
// for the signal itself far more than for anything the picker does with it.
async function fetchSixAtATime(): Promise<void> {
  site.reset();
  await (await fetch(catalogue, { signal: new AbortController().signal })).text();
  let next = 0;
  const worker = async () => {
    while (next < agentFiles.length) await (await fetch(agentFiles[next++], { signal: new AbortController().signal })).text();
  };
  await Promise.all(Array.from({ length: FILE_READS_AT_ONCE }, worker));
}

// Both paths, in turn, before either is timed, so that neither pays for the
// other's first compilation or for the heap's first growth. The picker runs
// far more code of its own than the bare loop, which the engine is still
// compiling through its first twenty or so opens: the first ten take about
// twice the loop's time. Both are timed warm.
const WARM_UP = 40;
for (let round = 0; round < WARM_UP; round++) {
  await openPicker();
  await fetchSixAtATime();
}

// Timed in rounds of two samples a side, turn about (fairRun.ts): a sample
// takes a tenth of a second or more, and the machine's speed shifts from one
// second to the next.
benchInRounds(
  `opening the picker on a marketplace of ${ENTRIES} entries`,
  [{ name: 'opening the marketplace picker', figure: openPicker, baseline: fetchSixAtATime }],
  { rounds: 30, samples: 2 },
);
