// The bridge's round trips measured from outside, as the end-to-end tests
// drive the program: the real program and the bare web views of
// bare_webview.cpp, each started with --automation under WebKitGTK's
// WebDriver, make 10,000 awaited calls and then 10,000 in flight, in rounds
// that take each side in turn. Beside the in-process figures of make bench
// (no automation), this tells how much of the program's gap to the bare
// views comes from the automation mode itself. Run inside a private desktop:
//
//   scripts/with-desktop.sh node bench/bridge_webdriver.mjs \
//       build/release/backend/kesmor build/release/bench/bare_webview_bench [ROUNDS]
import { Driver, launchProgram } from '../e2e/webdriver.mjs';

const ROUND_TRIPS = 10_000;

const [program, bareProgram, roundsText = '5'] = process.argv.slice(2);
if (!program || !bareProgram) {
  console.error('usage: node bench/bridge_webdriver.mjs PROGRAM BARE_PROGRAM [ROUNDS]');
  process.exit(2);
}
const rounds = Number(roundsText);

// The page's time for the calls, in milliseconds; a text when they failed.
function timed(call, inFlight) {
  const calls = inFlight
    ? `await Promise.all(Array.from({ length: ${ROUND_TRIPS} }, () => ${call}));`
    : `for (let i = 0; i < ${ROUND_TRIPS}; ++i) await ${call};`;
  return `const done = arguments[arguments.length - 1];
    (async () => { const started = performance.now(); ${calls} return performance.now() - started; })()
      .then(done, (error) => done(String(error)));`;
}

const SIDES = [
  { name: 'program', call: "__KESMOR_HOST__.invoke('get_os_info')" },
  { name: 'bare view', call: "call('get_os_info')", bare: true },
  { name: 'bare view, worker hop', call: "hop('get_os_info')", bare: true },
];

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function run(session, script) {
  const milliseconds = await session.executeAsync(script);
  if (typeof milliseconds !== 'number') throw new Error(`the calls failed: ${milliseconds}`);
  return milliseconds;
}

const launched = await launchProgram(program);
let bareDriver;
try {
  bareDriver = await Driver.start();
  const bare = await bareDriver.newSession(bareProgram, ['--automation']);
  await bare.waitFor("return typeof globalThis.hop === 'function';", 30000);
  const sessionOf = (side) => (side.bare ? bare : launched.session);

  const results = {};
  for (const inFlight of [false, true]) {
    const mode = inFlight ? 'in flight' : 'awaited';
    for (const side of SIDES) {
      results[`${side.name}|${mode}`] = [];
      await run(sessionOf(side), timed(side.call, inFlight)); // warm-up
    }
    for (let round = 0; round < rounds; ++round) {
      // Each round starts with another side, so no side always follows the same one.
      for (let i = 0; i < SIDES.length; ++i) {
        const side = SIDES[(round + i) % SIDES.length];
        results[`${side.name}|${mode}`].push(await run(sessionOf(side), timed(side.call, inFlight)));
      }
    }
  }

  for (const mode of ['awaited', 'in flight']) {
    const of = (name) => results[`${name}|${mode}`];
    const ratio = (figure, baseline) => median(of(figure).map((time, i) => of(baseline)[i] / time));
    console.log(
      `${mode}, ${ROUND_TRIPS} calls, median of ${rounds} rounds: ` +
        SIDES.map((side) => `${side.name} ${median(of(side.name)).toFixed(0)} ms`).join(', ') +
        `; program / bare view ${ratio('program', 'bare view').toFixed(2)}, ` +
        `program / worker hop ${ratio('program', 'bare view, worker hop').toFixed(2)}, ` +
        `worker hop / bare view ${ratio('bare view, worker hop', 'bare view').toFixed(2)}`,
    );
  }
} finally {
  await bareDriver?.stop();
  await launched.stop();
}
