// The answer render path timed in the real web view: the program is started
// under WebDriver as the end-to-end tests start it, and its spotlight page
// renders the long answer of bench/web/long_answer.mjs through the same
// function its conversation uses, interleaved with the Markdown renderer
// alone (the package's own build, loaded into the same page) on the same
// text. Writes a report in Google Benchmark's JSON form, so that
// scripts/bench-table.py pairs the figure with its baseline.
//
//   node bench/render_webview.mjs PROGRAM REPORT.json
import { readFileSync, writeFileSync } from 'node:fs';
import { entry, median } from './report.mjs';
import { launchProgram } from '../e2e/webdriver.mjs';
import { longAnswer } from './web/long_answer.mjs';

const NAME = 'BM_RenderAnswerWebView';
// Samples of each side, taken in pairs whose first side alternates.
const SAMPLES = 30;
// The web view's clock counts whole milliseconds: a sample is a batch of runs
// lasting at least this long.
const SAMPLE_MS = 25;
// Each script the driver runs stops after this long, far below its limit.
const ROUND_MS = 4000;

const [program, report] = process.argv.slice(2);
if (!program || !report) {
  console.error('usage: node bench/render_webview.mjs PROGRAM REPORT.json');
  process.exit(2);
}

const markedBuild = readFileSync(new URL('../web/node_modules/marked/lib/marked.umd.js', import.meta.url), 'utf8');

// Runs in the page: pairs of samples until the round's time is up (at least
// one pair), each sample the mean of a batch of runs in milliseconds.
const ROUND = `
  const [text, batch, roundMs, wanted] = arguments;
  const render = window.__KESMOR_RENDER__.renderAnswer;
  const marked = window.__benchMarked;
  const parse = (source) => marked.parse(source, { async: false });
  const time = (run) => {
    const start = performance.now();
    for (let i = 0; i < batch; i++) run(text);
    return (performance.now() - start) / batch;
  };
  const figure = [];
  const baseline = [];
  const end = performance.now() + roundMs;
  do {
    if (figure.length % 2) {
      figure.push(time(render));
      baseline.push(time(parse));
    } else {
      baseline.push(time(parse));
      figure.push(time(render));
    }
  } while (figure.length < wanted && performance.now() < end);
  return { figure, baseline };`;

const launched = await launchProgram(program);
try {
  const { session } = launched;
  await session.waitFor('return !!window.__KESMOR_RENDER__;', 30000);
  // The package's build defines the global `marked` when nothing else is there to take it.
  const loaded = await session.execute(
    `${markedBuild}\n;window.__benchMarked = new globalThis.marked.Marked(); return typeof window.__benchMarked.parse;`,
  );
  if (loaded !== 'function') throw new Error(`the Markdown renderer did not load in the page (${loaded})`);

  const text = longAnswer(16_000);
  // Warm-up, which also sizes the batch from the faster side's time.
  const warm = await session.execute(ROUND, [text, 1, 0, 3]);
  const single = Math.max(0.01, Math.min(median(warm.figure), median(warm.baseline)));
  const batch = Math.max(1, Math.ceil(SAMPLE_MS / single));
  const figure = [];
  const baseline = [];
  while (figure.length < SAMPLES) {
    const result = await session.execute(ROUND, [text, batch, ROUND_MS, SAMPLES - figure.length]);
    figure.push(...result.figure);
    baseline.push(...result.baseline);
  }

  const figureMs = median(figure);
  const baselineMs = median(baseline);
  const iterations = figure.length * batch;
  writeFileSync(
    report,
    JSON.stringify(
      {
        context: { executable: program, note: 'the answer render path in the web view against the Markdown renderer alone' },
        benchmarks: [entry(NAME, figureMs, iterations), entry(`${NAME}_Baseline`, baselineMs, iterations)],
      },
      null,
      2,
    ),
  );
  console.log(
    `render answer in the web view: ${figureMs.toFixed(3)} ms, Markdown renderer alone ${baselineMs.toFixed(3)} ms, ` +
      `${(figureMs / baselineMs).toFixed(2)}x (median of ${figure.length} samples of ${batch} runs each)`,
  );
} finally {
  await launched.stop();
}
