// The real spotlight window is only as tall as what its page draws: as tall as
// its panel when the panel is alone, growing with an answer up to 700 pixels,
// taking a picker in, and shrinking again with a new session; the screen under
// the panel stays the desktop's; and GTK's own drawing is dark. Runs alone: it
// moves the desktop's pointer.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, test } from 'node:test';
import { ndjsonLines, startFakeAiPeer } from '../testing/fake-ai-peer/peer.mjs';
import { focusedRole, shootScreen, until, xdotool } from './desktop.mjs';
import { driveProgram, useFakeProvider } from './webdriver.mjs';

const program = driveProgram();
const TALLEST = 700;
let peer;

after(async () => peer?.close());

function answer(text) {
  return {
    chunks: [
      ndjsonLines([{ message: { content: text }, done: false }]),
      ndjsonLines([{ message: { content: '' }, done: true, prompt_eval_count: 3, eval_count: 4 }]),
    ],
    delayMs: 50,
  };
}

async function windowHeight() {
  return (await program.session.invoke('plugin:window|inner_size', { label: 'search' })).value.height;
}

// The lowest of the panel and an open picker, in whole pixels.
async function drawnBottom() {
  return program.session.execute(`
    const bottoms = [...document.querySelectorAll('[data-testid="spotlight"], [data-window-extent]')]
      .map((element) => element.getBoundingClientRect().bottom);
    return Math.ceil(Math.max(...bottoms));`);
}

// The window's height settles on what its page draws.
async function settlesOnItsContent(what) {
  const settled = await until(async () => (await windowHeight()) === Math.min(TALLEST, await drawnBottom()));
  assert.ok(settled, `${what}: the window is ${await windowHeight()} pixels high, its page draws ${await drawnBottom()}`);
  return windowHeight();
}

// Whether the spotlight's window is the one under a point of the screen: the
// window there, or the window manager's frame holding it.
function spotlightAt(spotlight, x, y) {
  xdotool('mousemove', String(x), String(y));
  const under = /WINDOW=(\d+)/.exec(xdotool('getmouselocation', '--shell'))?.[1];
  if (!under) return false;
  if (Number(under) === spotlight) return true;
  const children = execFileSync('xwininfo', ['-children', '-id', under], { encoding: 'utf8' });
  return [...children.matchAll(/0x[0-9a-f]+/g)].some((id) => Number(id[0]) === spotlight);
}

async function send(text) {
  await program.session.type('[data-testid="search-field"]', text);
  await program.session.type('[data-testid="search-field"]', '\uE007');
}

test('the window follows what its page draws, from the bare panel to a long answer and back', async () => {
  const { session } = program;
  peer = await startFakeAiPeer();
  peer.replyAlways('GET', '/api/tags', { body: { models: [{ name: 'kesmor-test' }] } });
  await useFakeProvider(session, peer.url);
  assert.ok(await until(() => focusedRole() === 'search', 60000), 'the spotlight has no focus');
  const spotlight = Number(xdotool('getwindowfocus'));
  const [left, top] = xdotool('getwindowgeometry', String(spotlight)).match(/Position: (\d+),(\d+)/).slice(1).map(Number);

  const bare = await settlesOnItsContent('the bare panel');
  assert.ok(bare < 250, `the bare panel's window is ${bare} pixels high`);
  assert.ok(spotlightAt(spotlight, left + 360, top + bare / 2), 'the panel is not the spotlight');
  assert.ok(!spotlightAt(spotlight, left + 360, top + bare + 60), 'under the panel the screen is still the spotlight');
  await shootScreen(session, 'spotlight-size-bare', 2500);

  peer.reply('POST', '/api/chat', answer('A short answer.'));
  await send('Hello');
  await session.waitFor('return document.querySelector(\'[data-testid="chat-history"]\')?.textContent.includes("short answer");');
  const short = await settlesOnItsContent('a short answer');
  assert.ok(short > bare && short < TALLEST, `a short answer's window is ${short} pixels high`);
  assert.ok(!spotlightAt(spotlight, left + 360, top + short + 60), 'under the answer the screen is still the spotlight');
  await shootScreen(session, 'spotlight-size-short', 2500);

  const long = Array.from({ length: 40 }, (_, index) => `Paragraph ${index + 1} of a long answer.`).join('\n\n');
  peer.reply('POST', '/api/chat', answer(long));
  await send('Tell me more');
  await session.waitFor('return document.querySelector(\'[data-testid="chat-history"]\')?.textContent.includes("Paragraph 40");');
  assert.equal(await settlesOnItsContent('a long answer'), TALLEST);
  await shootScreen(session, 'spotlight-size-long', 2500);

  await session.click('[data-testid="open-history"]');
  await session.waitFor('return !!document.querySelector(\'[data-testid="history-new"]\');');
  await session.click('[data-testid="history-new"]');
  await session.waitFor('return !document.querySelector(\'[data-testid="chat-history"]\');');
  assert.equal(await settlesOnItsContent('a new session'), bare);
});

test('a picker opened from the bare panel fits in the window, which shrinks once it closes', async () => {
  const { session } = program;
  const bare = await settlesOnItsContent('the bare panel');
  await session.click('[data-testid="open-history"]');
  await session.waitFor('return !!document.querySelector(\'[data-window-extent]\');');
  const open = await settlesOnItsContent('the history picker');
  assert.ok(open > bare, `the window is ${open} pixels high with the picker open, ${bare} without`);
  const picker = await session.execute('return document.querySelector(\'[data-window-extent]\').getBoundingClientRect().top;');
  assert.ok(picker > 0, `the picker's top is at ${picker}`);
  await shootScreen(session, 'spotlight-size-picker', 2500);
  await session.press('\uE00C');
  await session.waitFor('return !document.querySelector(\'[data-window-extent]\');');
  assert.equal(await settlesOnItsContent('the picker closed'), bare);
});

test('GTK draws what it draws itself (menus, native controls) dark, as the program is', async () => {
  assert.deepEqual(await program.session.invoke('plugin:window|theme', { label: 'search' }), { value: 'dark' });
});
