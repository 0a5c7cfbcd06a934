// From Enter to the provider's request, and from the first token to its
// paint, in the real spotlight: the program is started under WebDriver as the
// end-to-end tests start it, with the fake AI peer of testing/ as its
// provider, which answers each request at once with one token (and ends the
// spotlight's answer a while later). Each sample types a request into the
// search field and presses Enter. The baseline is a bare handler in the same page (the same
// web view and scheme): a field whose Enter writes out the request the
// spotlight sent, with the field's text as its question, sends it with fetch,
// and writes the first token it reads into the page. It does with plain DOM calls and no framework what the spotlight must
// do for a turn besides building its request. The request's system message
// holds two reads of the history (the recent sessions and the memories),
// which the spotlight must have from the back end before its request can
// leave: the bare handler asks the back end for the same two, side by side,
// and logs the question to a session of its own, as the spotlight logs its
// message, before it sends. It draws the turn as the spotlight does (see
// INSTRUMENT). Samples of the two sides alternate. Writes a report in Google Benchmark's JSON form, so that
// scripts/bench-table.py pairs each figure with its baseline.
//
//   node bench/spotlight_latency.mjs PROGRAM REPORT.json
import { writeFileSync } from 'node:fs';
import { ndjsonLines, startFakeAiPeer } from '../testing/fake-ai-peer/peer.mjs';
import { launchProgram, useFakeProvider } from '../e2e/webdriver.mjs';
import { entry, median, withSecondTry } from './report.mjs';

const SAMPLES = 81;
// Spotlight turns before the samples. The spotlight's turn runs far more code
// than the bare handler, and for its first ten or so turns the engine's
// compiler threads are still optimising it beside the turn (about 12 ms of
// compiling a turn): Enter to the request then reads 18 ms instead of 11.
// The bare handler is compiled by its first sample. Both are measured warm.
const WARM_UP = 15;
// How long after its token the spotlight's answer ends: long after its paint.
const ANSWER_ENDS_AFTER_MS = 250;
const ENTER = '\uE007';
const FIELD = '[data-testid="search-field"]';
const BARE_FIELD = '#bench-bare-field';

const [program, report] = process.argv.slice(2);
if (!program || !report) {
  console.error('usage: node bench/spotlight_latency.mjs PROGRAM REPORT.json');
  process.exit(2);
}

// Runs in the page once. Times are milliseconds since the epoch, as the
// peer's are. `enter` is when the key event was made; `painted` is when the
// frame that first shows the token has been drawn. A change made while a
// frame runs its callbacks is drawn by that frame; a change made later, even
// in a task that runs before the frame is over (a network read queued while
// the frame was laid out), is drawn by the next one. A frame has been laid
// out when the resize observers it reports to have run, and a task queued
// from a frame's callbacks runs once the frame is drawn.
const INSTRUMENT = `
  const clock = () => performance.timeOrigin + performance.now();
  const bench = (window.__latency = { token: null, enter: null, dom: null, painted: null });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') bench.enter = performance.timeOrigin + event.timeStamp;
  }, true);

  // Frames are told apart by the time their callbacks are given: every
  // callback of one frame is given the same.
  const drawn = new MessageChannel();
  let frameTime = null;
  let started = 0;
  let laidOut = 0;
  let finished = 0;
  const afterFrame = new Map();
  let nextFrame = [];
  drawn.port1.onmessage = (message) => {
    finished = message.data;
    for (const run of afterFrame.get(finished) ?? []) run();
    afterFrame.delete(finished);
  };
  // A speck whose size each frame changes, so that its observer reports once
  // the frame has been laid out.
  const speck = document.createElement('div');
  speck.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; visibility: hidden; pointer-events: none';
  document.body.append(speck);
  new ResizeObserver(() => (laidOut = started)).observe(speck);
  const frame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => frame((time) => {
    if (time !== frameTime) {
      frameTime = time;
      started++;
      speck.style.width = started % 2 ? '2px' : '1px';
      afterFrame.set(started, nextFrame);
      nextFrame = [];
      drawn.port2.postMessage(started);
    }
    callback(time);
  });

  const shows = () =>
    (document.querySelector('[data-testid="message-assistant"] .markdown')?.textContent ?? '').includes(bench.token) ||
    (document.getElementById('bench-bare-output')?.textContent ?? '').includes(bench.token);
  new MutationObserver(() => {
    if (bench.token === null || bench.dom !== null || !shows()) return;
    bench.dom = clock();
    const painted = () => (bench.painted = clock());
    if (finished < started && laidOut < started) afterFrame.get(started).push(painted);
    else {
      nextFrame.push(painted);
      window.requestAnimationFrame(() => {});
    }
  }).observe(document.body, { subtree: true, childList: true, characterData: true });

  // The bare side: a field whose Enter sends the given request and shows the
  // first token. It draws, with plain DOM calls, what the spotlight must draw
  // for a turn, when the spotlight draws it, in the spotlight's own markup
  // and styles: rows copied from the spotlight's history, in a list of its
  // own that takes the history's place in the panel while the bare side
  // runs (show() and hide() below, called outside the timed span). Once the
  // request has left, it draws the question's row and the answer's row with
  // its typing dots above the rows of the turns before (the newest SHOWN
  // messages, newest first, as in the spotlight), the banner with its
  // pulsing icon at the top of the panel, where the spotlight's moves the
  // whole panel down, the send button's stop icon and the box's turning
  // border; with the first token, the answer's text in the place of its
  // dots, and its actions no longer held hidden; at the end of the turn, the
  // border stops.
  const SHOWN = 20;
  const style = document.createElement('style');
  style.textContent = \`
    @property --bench-angle { syntax: '<angle>'; initial-value: 0deg; inherits: false; }
    #bench-bare { position: fixed; left: 0; right: 0; bottom: 0; display: flex; flex-direction: column; gap: 4px; color: #fff; font-size: 14px; }
    #bench-bare .box { padding: 1px; border-radius: 1rem; background: rgb(255 255 255 / 14%); }
    #bench-bare .box.turning { background: conic-gradient(from var(--bench-angle), transparent 0deg, #fff 60deg, transparent 120deg); animation: bench-turn 2s linear infinite; }
    #bench-bare .inner { display: flex; justify-content: space-between; padding: 8px; border-radius: calc(1rem - 1px); background: rgb(18 18 20 / 96%); }
    @keyframes bench-turn { to { --bench-angle: 360deg; } }\`;
  const icon = (extra = '') =>
    \`<svg \${extra} xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect x="4" y="8" width="16" height="12" rx="2"/><path d="M12 8V4H8"/><path d="M9 13v2"/><path d="M15 13v2"/></svg>\`;
  const bare = document.createElement('div');
  bare.id = 'bench-bare';
  bare.innerHTML = \`<div class="box"><div class="inner"><input id="bench-bare-field" style="width: 4rem"><button type="button">\${icon()}</button></div></div>\`;
  document.head.append(style);
  document.body.append(bare);
  const field = document.getElementById('bench-bare-field');
  const panel = () => document.querySelector('[data-testid="spotlight"]');
  const banner = document.createElement('div');
  const box = bare.querySelector('.box');
  const send = bare.querySelector('button');

  const history = () => document.querySelector('[data-testid="chat-history"]');
  // A copy of a row, with no test ids: the page's own lookups find only the
  // spotlight's rows.
  const copy = (node) => {
    const made = node.cloneNode(true);
    for (const marked of [made, ...made.querySelectorAll('[data-testid]')]) marked.removeAttribute('data-testid');
    return made;
  };
  let output = null;
  let rows = null;
  window.__bareShow = () => {
    const shown = history();
    const userRow = shown.querySelector('[data-testid="message-user"]');
    const answerRow = shown.querySelector('[data-testid="message-assistant"]');
    // The rows a turn draws, as the spotlight draws them: the question's
    // (its text a Markdown paragraph), the answer's while it waits (the
    // typing dots where its text will be, with the scoped class the
    // spotlight's own carry, and its actions held hidden), and the answer's
    // text once its first words are in.
    const user = copy(userRow);
    user.querySelector('.markdown').innerHTML = '<p></p>';
    const waiting = copy(answerRow);
    const scope = [...waiting.classList].find((name) => name.startsWith('svelte-')) ?? '';
    const text = waiting.querySelector('.markdown');
    text.innerHTML = '<p></p>';
    const dots = document.createElement('span');
    dots.className = \`dots \${scope}\`;
    dots.innerHTML = \`<i class="\${scope}"></i><i class="\${scope}"></i><i class="\${scope}"></i>\`;
    text.replaceWith(dots);
    waiting.querySelector('.actions').classList.add('waiting');
    rows = { user, waiting, text };
    output = document.createElement('div');
    output.id = 'bench-bare-output';
    output.className = shown.className;
    output.append(...[...shown.children].filter((row) => row.matches('.row')).slice(0, SHOWN).map(copy));
    shown.after(output);
    shown.style.display = 'none';
    banner.className = \`banner \${[...panel().classList].find((name) => name.startsWith('svelte-')) ?? ''}\`;
  };
  window.__bareHide = () => {
    banner.remove();
    output?.remove();
    output = null;
    history().style.display = '';
  };

  field.addEventListener('keydown', async (event) => {
    if (event.key !== 'Enter') return;
    const { url, request } = window.__bareRequest;
    const controller = (window.__bareAbort = new AbortController());
    const question = field.value || 'Question';
    field.value = '';
    try {
      const host = window.__KESMOR_HOST__;
      const reads = Promise.all([host.invoke('get_tickets_data_summary', { limit: 5 }), host.invoke('get_memory_data_context', { limit: 20 })]);
      // The question is logged after the reads are asked, unawaited, as the
      // spotlight logs a later message of its session.
      const logged = { sessionId: window.__bareSession, eventType: 'message', role: 'user', content: question, metadata: null, parentEventId: null };
      void host.invoke('log_event', logged).catch(() => {});
      await reads;
      // The request is written out at the key press, as the spotlight's is:
      // the recorded one, with this question as its last message.
      const messages = [...request.messages.slice(0, -1), { role: 'user', content: question }];
      const body = JSON.stringify({ ...request, messages });
      const asked = fetch(url, { method: 'POST', body, signal: controller.signal });
      const user = rows.user.cloneNode(true);
      user.querySelector('.markdown p').textContent = question;
      const answer = rows.waiting.cloneNode(true);
      output.prepend(answer, user);
      while (output.children.length > SHOWN) output.lastElementChild.remove();
      banner.innerHTML = \`\${icon('class="pulse"')}<span>Thinking...</span>\`;
      panel().prepend(banner);
      send.innerHTML = icon('class="stop"');
      box.classList.add('turning');
      controller.signal.addEventListener('abort', () => {
        box.classList.remove('turning');
        banner.remove();
        send.innerHTML = icon();
      });
      const response = await asked;
      const { value } = await response.body.getReader().read();
      const token = JSON.parse(new TextDecoder().decode(value).split('\\n')[0]).message.content;
      const text = rows.text.cloneNode(true);
      text.firstChild.textContent = token;
      answer.querySelector('.dots').replaceWith(text);
      answer.querySelector('.actions').classList.remove('waiting');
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

    // One sample: the token the peer answers with, then the key press, once
    // the page has drawn what came before it (the typed question): a person
    // presses Enter on a page that shows what they typed. Given an end, the
    // answer ends that long after its token, else it is held open. The key
    // is pressed `delay` ms after a frame: see phase().
    async function sample(token, prepare, endAfterMs, delay) {
      const index = peer.requests.length;
      const first = ndjsonLines([{ message: { content: token }, done: false }]);
      peer.reply(
        'POST',
        '/api/chat',
        endAfterMs === undefined
          ? { chunks: [first], hang: true }
          : { chunks: [first, ndjsonLines([{ message: { content: '' }, done: true, prompt_eval_count: 3, eval_count: 4 }])], delayMs: [0, endAfterMs] },
      );
      await session.execute('Object.assign(window.__latency, { token: arguments[0], enter: null, dom: null, painted: null});', [token]);
      await prepare();
      await session.executeAsync('const [delay, done] = arguments; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, delay)));', [delay]);
      await session.press(ENTER);
      await session.waitFor('return window.__latency.painted !== null;', 30000);
      const times = await session.execute('return window.__latency;');
      const request = peer.requests[index];
      if (!request || request.path !== '/api/chat') throw new Error('the provider was not asked');
      return { request, toRequest: request.receivedAt - times.enter, toPaint: times.painted - request.receivedAt, toDom: times.dom - request.receivedAt };
    }

    // The spotlight's turns end as a person's do, with the whole answer: a
    // turn cancelled instead would have the next one begin by taking its
    // "cancelled" mark off the page, which a send after a finished turn does
    // not do.
    let turn = 0;
    // A person's Enter falls anywhere in a frame, and a token is painted by
    // the first frame after it is in the page: pressed always just after a
    // frame, the two sides' tokens reached the page at the same points of the
    // frame every time, and a side whose token came a little later than the
    // other's, or whose request left a little sooner, waited a whole frame
    // more in most samples or in none. The k-th sample of each side is
    // pressed phase(k) ms after a frame, spread evenly over a frame of 60 Hz,
    // the same spread on both sides.
    let spotlightSamples = 0;
    let bareSamples = 0;
    const phase = (k) => Math.floor(((k * 0.6180339887) % 1) * 17);
    async function spotlight() {
      const token = `Token${turn++}`;
      const measured = await sample(token, () => session.type(FIELD, `Question ${turn}`), ANSWER_ENDS_AFTER_MS, phase(spotlightSamples++));
      await session.waitFor('return !window.__KESMOR_CHAT__.isLoading;');
      return measured;
    }
    // The bare side's question is typed into its field once its rows are
    // drawn, as the spotlight's is typed after its last drawing: a key press
    // right after the page had drawn a whole list found the allocator still
    // holding the memory that drawing had just freed, so the turn's tiles
    // were drawn on pages already mapped, where the spotlight's were mapped
    // anew (about 210 page faults a bare turn against 610 once its question
    // is typed first, and 950 a spotlight turn).
    async function bare() {
      const token = `Bare${turn++}`;
      const measured = await sample(token, async () => {
        await session.execute('window.__bareShow();');
        await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
        await session.type(BARE_FIELD, `Question ${turn}`);
      }, undefined, phase(bareSamples++));
      await session.execute('window.__bareAbort?.abort(); window.__bareHide();');
      return measured;
    }

    // The bare side sends the spotlight's last request, whose conversation
    // grows with every turn, with its own question: both write out and send
    // bodies of the same size.
    const giveBare = (measured) =>
      session.execute('window.__bareRequest = { url: arguments[0], request: JSON.parse(arguments[1]) };', [`${peer.url}/api/chat`, measured.request.body]);
    async function spotlightThenBare() {
      const measured = await spotlight();
      await giveBare(measured);
      return measured;
    }

    // The warm-up opens the session and gives the bare side the spotlight's request.
    for (let i = 0; i < WARM_UP; i++) await spotlightThenBare();
    const { value: bareSession } = await session.invoke('start_session');
    await session.execute('window.__bareSession = arguments[0];', [bareSession.id]);
    await bare();

    const figure = [];
    const baseline = [];
    for (let i = 0; i < SAMPLES; i++) {
      if (i % 2) {
        figure.push(await spotlightThenBare());
        baseline.push(await bare());
      } else {
        baseline.push(await bare());
        figure.push(await spotlightThenBare());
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
