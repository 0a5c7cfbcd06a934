// From Enter to the provider's request, and from the first token to its
// paint, in the real spotlight: the program is started under WebDriver as the
// end-to-end tests start it, with the fake AI peer of testing/ as its
// provider, which answers each request at once with one token and then holds
// the stream open. Each sample types a request into the search field and
// presses Enter. The baseline is a bare handler in the same page (the same
// web view and scheme): a field whose Enter sends the very request the
// spotlight sent, with fetch, and writes the first token it reads into the
// page. The request's system message holds two reads of the history (the
// recent sessions and the memories), which the spotlight must have from the
// back end before its request can leave: the bare handler asks the back end
// for the same two, side by side, before it sends. Samples of the two sides
// alternate. Writes a report in Google Benchmark's JSON form, so that
// scripts/bench-table.py pairs each figure with its baseline.
//
//   node bench/spotlight_latency.mjs PROGRAM REPORT.json
import { writeFileSync } from 'node:fs';
import { ndjsonLines, startFakeAiPeer } from '../testing/fake-ai-peer/peer.mjs';
import { launchProgram, useFakeProvider } from '../e2e/webdriver.mjs';
import { entry, median, withSecondTry } from './report.mjs';

const SAMPLES = 15;
const WARM_UP = 3;
const ENTER = '\uE007';
const FIELD = '[data-testid="search-field"]';

const [program, report] = process.argv.slice(2);
if (!program || !report) {
  console.error('usage: node bench/spotlight_latency.mjs PROGRAM REPORT.json');
  process.exit(2);
}

// Runs in the page once. Times are milliseconds since the epoch, as the
// peer's are. `enter` is when the key event was made; `painted` is when the
// frame that first shows the token has been drawn: a change made while a
// frame runs its callbacks is drawn by that frame, any other by the next one,
// and a task queued from a frame's callbacks runs once the frame is drawn.
const INSTRUMENT = `
  const clock = () => performance.timeOrigin + performance.now();
  const bench = (window.__latency = { token: null, enter: null, dom: null, painted: null });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') bench.enter = performance.timeOrigin + event.timeStamp;
  }, true);

  const drawn = new MessageChannel();
  let inFrame = false;
  let afterFrame = [];
  drawn.port1.onmessage = () => {
    inFrame = false;
    const waiting = afterFrame;
    afterFrame = [];
    for (const run of waiting) run();
  };
  const frame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => frame((time) => {
    if (!inFrame) {
      inFrame = true;
      drawn.port2.postMessage(0);
    }
    callback(time);
  });

  const shows = () =>
    (document.querySelector('[data-testid="message-assistant"] .markdown')?.textContent ?? '').includes(bench.token) ||
    (document.getElementById('bench-bare-output')?.textContent ?? '').includes(bench.token);
  new MutationObserver(() => {
    if (bench.token === null || bench.dom !== null || !shows()) return;
    bench.dom = clock();
    afterFrame.push(() => (bench.painted = clock()));
    if (!inFrame) window.requestAnimationFrame(() => {});
  }).observe(document.body, { subtree: true, childList: true, characterData: true });

  // The bare side: a field whose Enter sends the given request and shows the first token.
  const field = document.createElement('input');
  field.id = 'bench-bare-field';
  field.style.cssText = 'position: fixed; right: 0; bottom: 0; width: 4rem';
  const output = document.createElement('div');
  output.id = 'bench-bare-output';
  output.style.cssText = 'position: fixed; right: 0; bottom: 2rem';
  document.body.append(field, output);
  field.addEventListener('keydown', async (event) => {
    if (event.key !== 'Enter') return;
    const { url, body } = window.__bareRequest;
    const controller = (window.__bareAbort = new AbortController());
    try {
      const host = window.__KESMOR_HOST__;
      await Promise.all([host.invoke('get_tickets_data_summary', { limit: 5 }), host.invoke('get_memory_data_context', { limit: 20 })]);
      const response = await fetch(url, { method: 'POST', body, signal: controller.signal });
      const { value } = await response.body.getReader().read();
      output.textContent = JSON.parse(new TextDecoder().decode(value).split('\\n')[0]).message.content;
    } catch {
      // cancelled once measured
    }
  });
  return true;`;

await withSecondTry(measure);

async function measure() {
  const peer = await startFakeAiPeer();
  peer.replyAlways('GET', '/api/tags', { body: { models: [{ name: 'kesmor-test' }] } });
  const launched = await launchProgram(program);
  try {
    const { session } = launched;
    await session.invoke('plugin:window|show');
    await useFakeProvider(session, peer.url);
    if ((await session.execute(INSTRUMENT)) !== true) throw new Error('the page could not be instrumented');

    // One sample: the token the peer answers with, then the key press.
    async function sample(token, press) {
      const index = peer.requests.length;
      peer.reply('POST', '/api/chat', { chunks: [ndjsonLines([{ message: { content: token }, done: false }])], hang: true });
      await session.execute('Object.assign(window.__latency, { token: arguments[0], enter: null, dom: null, painted: null});', [token]);
      await press();
      await session.waitFor('return window.__latency.painted !== null;', 30000);
      const times = await session.execute('return window.__latency;');
      const request = peer.requests[index];
      if (!request || request.path !== '/api/chat') throw new Error('the provider was not asked');
      return { request, toRequest: request.receivedAt - times.enter, toPaint: times.painted - request.receivedAt, toDom: times.dom - request.receivedAt };
    }

    let turn = 0;
    async function spotlight() {
      const token = `Token${turn++}`;
      const measured = await sample(token, async () => {
        await session.type(FIELD, `Question ${turn}`);
        await session.press(ENTER);
      });
      await session.execute('window.__KESMOR_CHAT__.cancel();');
      await session.waitFor('return !window.__KESMOR_CHAT__.isLoading;');
      return measured;
    }
    async function bare() {
      const token = `Bare${turn++}`;
      const measured = await sample(token, async () => {
        await session.execute('document.getElementById("bench-bare-field").focus();');
        await session.press(ENTER);
      });
      await session.execute('window.__bareAbort?.abort();');
      return measured;
    }

    // The warm-up opens the session and gives the bare side the spotlight's request.
    let recorded;
    for (let i = 0; i < WARM_UP; i++) recorded = (await spotlight()).request;
    await session.execute('window.__bareRequest = { url: arguments[0], body: arguments[1] };', [`${peer.url}/api/chat`, recorded.body]);
    await bare();

    const figure = [];
    const baseline = [];
    for (let i = 0; i < SAMPLES; i++) {
      if (i % 2) {
        figure.push(await spotlight());
        baseline.push(await bare());
      } else {
        baseline.push(await bare());
        figure.push(await spotlight());
      }
    }

    const rows = [
      ['BM_SpotlightEnterToRequest', 'Enter to the provider\'s request', 'toRequest'],
      ['BM_SpotlightFirstTokenPainted', 'first token to its paint', 'toPaint'],
    ];
    const benchmarks = [];
    for (const [name, label, field] of rows) {
      const mine = median(figure.map((s) => s[field]));
      const bareMs = median(baseline.map((s) => s[field]));
      benchmarks.push(entry(name, mine, SAMPLES), entry(`${name}_Baseline`, bareMs, SAMPLES));
      const spread = (list) => `${Math.min(...list.map((s) => s[field])).toFixed(1)}–${Math.max(...list.map((s) => s[field])).toFixed(1)}`;
      console.log(
        `spotlight ${label}: ${mine.toFixed(1)} ms (${spread(figure)}), bare page ${bareMs.toFixed(1)} ms (${spread(baseline)}), ` +
          `median of ${SAMPLES} samples each`,
      );
    }
    console.log(`spotlight first token to the page: ${median(figure.map((s) => s.toDom)).toFixed(1)} ms, bare page ${median(baseline.map((s) => s.toDom)).toFixed(1)} ms`);
    writeFileSync(
      report,
      JSON.stringify(
        { context: { executable: program, note: 'Enter to the request and the first token to its paint, in the spotlight against a bare handler' }, benchmarks },
        null,
        2,
      ),
    );
  } finally {
    await launched.stop();
    await peer.close();
  }
}
