// What the spotlight's web process holds over a conversation: the program is
// started under WebDriver as the end-to-end tests start it, with the fake AI
// peer of testing/ as its provider, and takes turns typed into its search
// field, each answered at once with an answer of one kind. The figures are the
// web process's resident memory after the first turns, after many more, and
// after "New session", each beside the page's own figure at start. A page
// keeps what its first answer loads once for all (the modules that render
// and highlight an answer, the code compiled for them, the fonts of a code
// block): its figure after one turn and "New session" is the least a used
// page holds, which "New session" after many turns comes back to.
//
//   node bench/spotlight_memory.mjs PROGRAM REPORT.json [plain|rich]...
//
// The report holds the figures in MiB with the page's elements and messages
// beside them.
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { ndjsonLines, startFakeAiPeer } from '../testing/fake-ai-peer/peer.mjs';
import { launchProgram, useFakeProvider } from '../e2e/webdriver.mjs';
import { withSecondTry } from './report.mjs';
import { spotlightAnswer } from './web/spotlight_answers.mjs';

// Turns before the first figure, then turns before the second.
const FIRST_TURNS = 20;
const MORE_TURNS = 40;
// Seconds of quiet before each figure.
const QUIET_SECONDS = 10;
const ENTER = '\uE007';
const ESCAPE = '\uE00C';

const [program, report, ...kinds] = process.argv.slice(2);
if (!program || !report) {
  console.error('usage: node bench/spotlight_memory.mjs PROGRAM REPORT.json [plain|rich]...');
  process.exit(2);
}

// The processes under pid, itself included.
function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const queue = [pid];
  while (queue.length) {
    const next = queue.shift();
    found.push(next);
    queue.push(...(children.get(next) ?? []));
  }
  return found;
}

function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// Resident memory of a process in MiB: its anonymous memory (the heaps of
// its scripts, documents, drawing and graphics), and beside it the whole
// proportional share (Pss), which also counts the pages of the libraries it
// maps, shared with whatever else maps them.
function residentMiB(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1]) / 1024;
  return { anonymous: field('Pss_Anon'), whole: field('Pss') };
}

// The page's own figures: elements in the document and messages in the store.
const PAGE_FIGURES = `return {
  elements: document.getElementsByTagName('*').length,
  messages: window.__KESMOR_CHAT__?.chatHistory.length ?? 0,
};`;

async function figures(session, webProcess) {
  // The collector runs on its own timers, and what it frees goes back to the
  // system a while later: the figure is the least over a quiet spell.
  let mib = Infinity;
  let whole = Infinity;
  for (let second = 0; second < QUIET_SECONDS; second++) {
    await sleep(1000);
    const resident = residentMiB(webProcess);
    mib = Math.min(mib, resident.anonymous);
    whole = Math.min(whole, resident.whole);
  }
  return { mib, whole, ...(await session.execute(PAGE_FIGURES)) };
}

async function turn(session, peer, kind, n) {
  peer.reply('POST', '/api/chat', {
    chunks: [
      ndjsonLines([{ message: { content: spotlightAnswer(kind, n) }, done: false }]),
      ndjsonLines([{ message: { content: '' }, done: true, prompt_eval_count: 3, eval_count: 4 }]),
    ],
  });
  const before = await session.execute('return window.__KESMOR_CHAT__.chatHistory.length;');
  await session.type('[data-testid="search-field"]', `Question ${n}${ENTER}`);
  await session.waitFor(
    `const chat = window.__KESMOR_CHAT__;
     return !chat.isLoading && chat.chatHistory.length >= ${before + 2};`,
    60000,
  );
}

async function openHistory(session) {
  await session.click('[data-testid="open-history"]');
  await session.waitFor('return !!document.querySelector(\'[data-testid="history-new"]\');');
}

async function newSession(session) {
  await openHistory(session);
  await session.click('[data-testid="history-new"]');
  await session.waitFor('return window.__KESMOR_CHAT__.chatHistory.length === 0;');
}

async function measure(kind) {
  const peer = await startFakeAiPeer();
  peer.replyAlways('GET', '/api/tags', { body: { models: [{ name: 'kesmor-test' }] } });
  const launched = await launchProgram(program);
  try {
    const { session, driver } = launched;
    await session.invoke('plugin:window|show');
    await useFakeProvider(session, peer.url);
    // The kernel keeps the first 15 characters of a command's name.
    const webProcesses = descendants(driver.pid).filter((pid) => commandOf(pid) === 'WebKitWebProces');
    if (webProcesses.length !== 1) throw new Error(`expected one web process, found ${webProcesses.length}`);
    const [webProcess] = webProcesses;

    // The history picker is opened once before the start figure: what its
    // first drawing costs (the web view keeps what it compiled to draw it)
    // belongs to no turn.
    await openHistory(session);
    await session.press(ESCAPE);
    await session.waitFor('return !document.querySelector(\'[data-testid="history-new"]\');');

    const start = await figures(session, webProcess);
    await turn(session, peer, kind, 0);
    await newSession(session);
    const used = await figures(session, webProcess);
    for (let n = 0; n < FIRST_TURNS; n++) await turn(session, peer, kind, n);
    const first = await figures(session, webProcess);
    for (let n = FIRST_TURNS; n < FIRST_TURNS + MORE_TURNS; n++) await turn(session, peer, kind, n);
    const more = await figures(session, webProcess);
    await newSession(session);
    const fresh = await figures(session, webProcess);
    return { start, used, first, more, fresh };
  } finally {
    await launched.stop();
    await peer.close();
  }
}

// Each kind is measured in RUNS launches of the program, the kinds taking
// turns; every figure is the median of its runs.
const RUNS = 3;
const chosen = kinds.length ? kinds : ['plain', 'rich'];
const runs = Object.fromEntries(chosen.map((kind) => [kind, []]));
for (let run = 0; run < RUNS; run++) for (const kind of chosen) runs[kind].push(await withSecondTry(() => measure(kind)));

const middle = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
};
const results = {};
for (const kind of chosen) {
  const at = (key) => ({
    mib: middle(runs[kind].map((figures) => figures[key].mib)),
    whole: middle(runs[kind].map((figures) => figures[key].whole)),
    elements: middle(runs[kind].map((figures) => figures[key].elements)),
    messages: middle(runs[kind].map((figures) => figures[key].messages)),
  });
  const [start, used, first, more, fresh] = ['start', 'used', 'first', 'more', 'fresh'].map(at);
  const added = middle(runs[kind].map((figures) => figures.more.mib - figures.first.mib));
  const given = middle(runs[kind].map((figures) => figures.more.mib - figures.fresh.mib));
  const kept = middle(runs[kind].map((figures) => figures.fresh.mib - figures.used.mib));
  results[kind] = { runs: runs[kind], start, used, first, more, fresh, added, given, kept };
  const line = (label, figure) =>
    `  ${label.padEnd(26)} ${figure.mib.toFixed(1).padStart(7)} MiB  ${(figure.mib - start.mib).toFixed(1).padStart(6)} over start  ` +
    `(${figure.whole.toFixed(1)} MiB with libraries)  ${figure.elements} elements, ${figure.messages} messages`;
  console.log(`spotlight memory, ${kind} answers (web process, anonymous resident memory, median of ${RUNS} runs):`);
  console.log(line('at start', start));
  console.log(line('after 1 turn, New session', used));
  console.log(line(`after ${FIRST_TURNS} turns`, first));
  console.log(line(`after ${MORE_TURNS} more`, more));
  console.log(line('after "New session"', fresh));
  console.log(
    `  ${MORE_TURNS} more turns added ${added.toFixed(1)} MiB; "New session" gave back ${given.toFixed(1)} MiB, ` +
      `keeping ${kept.toFixed(1)} MiB over a page used for 1 turn`,
  );
}
writeFileSync(report, JSON.stringify({ program, memory: results }, null, 2));
