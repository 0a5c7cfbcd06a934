// The spotlight in the real program: a typed request streams its answer from a
// fake provider, an answer full of hostile markup renders inert, Escape hides
// the window, the pickers switch the model and manage the history, and a
// chart sent by the back end is drawn.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';
import { ndjsonLines, startFakeAiPeer } from '../testing/fake-ai-peer/peer.mjs';
import { driveProgram, useFakeProvider } from './webdriver.mjs';

const program = driveProgram();
let peer;

const ENTER = '\uE007';
const ESCAPE = '\uE00C';

// Saves a screenshot of the current window when KESMOR_SCREENSHOTS names a folder.
async function shoot(name) {
  const folder = process.env.KESMOR_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  // The window's picture follows the page by a few frames.
  await new Promise((resolve) => setTimeout(resolve, 800));
  writeFileSync(join(folder, `${name}.png`), await program.session.screenshot());
}

function answer(pieces, delayMs = 120) {
  return {
    chunks: [
      ...pieces.map((content) => ndjsonLines([{ message: { content }, done: false }])),
      ndjsonLines([{ message: { content: '' }, done: true, prompt_eval_count: 3, eval_count: 4 }]),
    ],
    delayMs,
  };
}

async function send(text) {
  const { session } = program;
  await session.type('[data-testid="search-field"]', text);
  await session.type('[data-testid="search-field"]', ENTER);
}

// Until the answer has ended: while it loads, a banner above the field
// pushes everything down, and a click aimed before it goes would land below
// its target once it has gone.
async function answered() {
  await program.session.waitFor('return !window.__KESMOR_CHAT__.isLoading && !document.querySelector(\'[data-testid="banner"]\');');
}

// The program's start hook may still run while other hooks do: everything
// here waits for the session and runs once, before the first test's steps.
let prepared;
function prepare() {
  prepared ??= setUp();
  return prepared;
}

async function setUp() {
  const deadline = Date.now() + 120000;
  while (!program.session && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
  peer = await startFakeAiPeer();
  peer.replyAlways('GET', '/api/tags', { body: { models: [{ name: 'kesmor-test' }, { name: 'library/other-model' }] } });
  const { session } = program;
  assert.deepEqual(await session.invoke('plugin:window|show'), { value: null });
  await useFakeProvider(session, peer.url);
}

after(async () => peer?.close());

test('a typed request streams its answer piece by piece', async () => {
  await prepare();
  const { session } = program;
  peer.reply('POST', '/api/chat', answer(['The ', 'answer ', 'grows ', '**piece** ', 'by ', 'piece', '.'], 300));
  // Every text the newest answer shows while it streams in, and where its
  // row ends while it waits and once its first words are in.
  await session.execute(`
    window.__seen = [];
    window.__ends = {};
    new MutationObserver(() => {
      const row = document.querySelector('[data-testid="message-assistant"]');
      const text = row?.querySelector('.markdown')?.textContent ?? '';
      if (row) window.__ends[text ? 'words' : 'waiting'] ??= row.nextElementSibling?.getBoundingClientRect().top;
      if (text && window.__seen.at(-1) !== text) window.__seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  await send('Hello there');
  await session.waitFor(
    'return document.querySelector(\'[data-testid="message-assistant"] .markdown\')?.textContent.trim() === "The answer grows piece by piece.";',
  );
  const seen = await session.execute('return window.__seen;');
  assert.ok(seen.length >= 3, `the answer showed ${JSON.stringify(seen)}`);
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i].startsWith(seen[i - 1].trim()), JSON.stringify(seen));
  // The first words take the place of the typing dots: the question's row
  // below does not move by as much as a fraction of a pixel, which would
  // have every row below drawn again.
  const ends = await session.execute('return window.__ends;');
  assert.ok(ends.waiting !== undefined && ends.waiting === ends.words, `the row below the answer moved: ${JSON.stringify(ends)}`);
  assert.equal(await session.execute('return document.querySelector(\'[data-testid="message-assistant"] strong\')?.textContent;'), 'piece');
  assert.equal(await session.execute('return document.querySelector(\'[data-testid="search-field"]\').value;'), '');
  await shoot('spotlight-answer');
});

test('an answer full of hostile markup renders inert and its links navigate nowhere', async () => {
  await prepare();
  const { session } = program;
  const corpus = [
    'Look: <script>window.__pwned = 1</script>',
    '<img src="x" onerror="window.__pwned = 2">',
    '[file](file:///etc/passwd) [js](javascript:window.__pwned=3) <a href="file:///etc/hosts" target="_blank">blank</a>',
    '<svg onload="window.__pwned = 4"><path d="M0 0L5 5"/></svg>',
    '<style>body { display: none }</style><div style="position:fixed;inset:0;background:red">cover</div>',
    '<form><input value="x"><button>go</button></form><iframe src="https://example.com"></iframe>',
    '```mermaid\n%%{init: {"themeCSS": "body{display:none}", "securityLevel": "loose"}}%%\ngraph TD; A-->B\n```',
    // Prose about HTML keeps what follows the tag it names.
    'Put your CSS in a <style> element in the head.',
    'Then reload the page to see it.',
  ].join('\n\n');
  peer.reply('POST', '/api/chat', answer([corpus]));
  await send('Show me everything');
  await session.waitFor('return document.querySelectorAll(\'[data-testid="message-assistant"]\')[0]?.textContent.includes("cover");');
  await session.waitFor(
    'return !!document.querySelector(\'[data-testid="message-assistant"] [data-testid="mermaid"] .drawing\')?.shadowRoot?.querySelector("svg");',
  );
  const probe = await session.execute(`
    const bubble = document.querySelectorAll('[data-testid="message-assistant"]')[0];
    return {
      pwned: window.__pwned ?? null,
      scripts: bubble.querySelectorAll(
        'script, style, form, input, iframe, .markdown button, [onerror], [onload], [target], .markdown [style]',
      ).length,
      diagram: bubble.querySelector('[data-testid="mermaid"] .drawing')?.shadowRoot?.querySelector('svg') ? 'drawn' : 'none',
      hrefs: [...bubble.querySelectorAll('.markdown a')].map((a) => a.getAttribute('href')),
      path: !!bubble.querySelector('.markdown svg path'),
      bodyShown: getComputedStyle(document.body).display,
      prose: /a <style> element in the head\\.\\s*Then reload the page to see it\\./.test(bubble.querySelector('.markdown').textContent),
    };`);
  assert.deepEqual(probe, { pwned: null, scripts: 0, diagram: 'drawn', hrefs: [null, null, null], path: true, bodyShown: 'block', prose: true });
  await answered();

  // A link clicked in an answer, or put there by hand, leaves the page where it is.
  await session.execute(`
    window.__marker = 'still here';
    const bubble = document.querySelectorAll('[data-testid="message-assistant"]')[0].querySelector('.markdown');
    bubble.insertAdjacentHTML('beforeend', '<a id="by-hand" href="file:///etc/passwd" target="_blank">by hand</a>');`);
  await session.click('#by-hand');
  await session.click('[data-testid="message-assistant"] .markdown a');
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await session.execute('return window.__marker;'), 'still here');
  assert.equal(await session.url(), 'app://localhost/index.html');
  await shoot('spotlight-corpus');
});

test('render_chart from the page draws its chart', async () => {
  await prepare();
  const { session } = program;
  const sent = await session.invoke('render_chart', {
    chartType: 'line',
    data: [{ x: 'Jan', y: 3 }, { x: 'Feb', y: 5 }, { x: 'Mar', y: 4 }],
    title: 'Sales',
    yLabel: 'Units',
  });
  assert.equal(typeof sent.value, 'string', JSON.stringify(sent));
  await session.waitFor('return document.querySelectorAll(\'[data-testid="chart"] svg circle\').length === 3;');
  assert.equal(await session.text('[data-testid="chart"] .title'), 'Sales');
  await shoot('spotlight-chart');
});

test('the model picker lists the validated provider and a click stores the model', async () => {
  await prepare();
  const { session } = program;
  await session.click('[data-testid="open-models"]');
  await session.waitFor('return document.querySelectorAll(\'[data-testid="model-option"]\').length === 2;');
  const providers = await session.execute(
    'return [...document.querySelectorAll(\'[data-testid="model-provider"]\')].map((row) => row.dataset.provider);',
  );
  assert.deepEqual(providers, ['ollama']);
  await shoot('spotlight-model-picker');
  // A second click on the chip closes the picker, a third opens it again.
  await session.click('[data-testid="open-models"]');
  await session.waitFor('return !document.querySelector(\'[data-testid="model-picker"]\');');
  await session.click('[data-testid="open-models"]');
  await session.waitFor('return document.querySelectorAll(\'[data-testid="model-option"]\').length === 2;');
  await session.click('[data-model="library/other-model"]');
  const stored = await session.settings("[store.selectedProvider, store.configs.ollama.model]");
  assert.deepEqual(stored.value, ['ollama', 'library/other-model']);
  await session.waitFor('return !document.querySelector(\'[data-testid="model-picker"]\');');
  await session.waitFor('return document.querySelector(\'[data-testid="open-models"]\').textContent.includes("other-model");');
});

test('the history picker lists, renames, deletes and loads sessions', async () => {
  await prepare();
  const { session } = program;
  // Each conversation let go of has its drawing's memory handed back by the
  // page's process, which says so.
  await session.execute('window.__released = 0; addEventListener("kesmor-memory-released", () => window.__released++);');
  // A second session beside the first one.
  await session.click('[data-testid="open-history"]');
  await session.waitFor('return !!document.querySelector(\'[data-testid="history-new"]\');');
  await session.click('[data-testid="history-new"]');
  await session.waitFor('return !document.querySelector(\'[data-testid="message-user"]\');');
  await session.waitFor('return window.__released === 1;');
  peer.reply('POST', '/api/chat', answer(['Second ', 'session.']));
  await send('Another question');
  await session.waitFor('return document.querySelector(\'[data-testid="message-assistant"] .markdown\')?.textContent.includes("Second session.");');
  await answered();

  await session.click('[data-testid="open-history"]');
  await session.waitFor('return document.querySelectorAll(\'[data-testid="history-row"]\').length === 2;');
  await shoot('spotlight-history');

  // Rename the older session (the last row).
  const older = await session.execute('return [...document.querySelectorAll(\'[data-testid="history-row"]\')].at(-1).dataset.sessionId;');
  await session.click(`[data-session-id="${older}"] [data-testid="history-rename"]`);
  await session.execute('document.querySelector(\'[data-testid="history-rename-field"]\').value = "";');
  await session.type('[data-testid="history-rename-field"]', `Renamed chat${ENTER}`);
  await session.waitFor(`return document.querySelector('[data-session-id="${older}"] .title')?.textContent === 'Renamed chat';`);
  const sessions = await session.invoke('get_all_sessions');
  assert.equal(sessions.value.find((entry) => entry.id === older)?.title, 'Renamed chat');

  // Load it: its messages come back.
  await session.click(`[data-session-id="${older}"]`);
  await session.waitFor('return document.querySelector(\'[data-testid="message-user"]\')?.textContent.includes("Show me everything");');
  await session.waitFor('return window.__released === 2;');

  // Delete the newer one with two presses.
  await session.click('[data-testid="open-history"]');
  await session.waitFor('return document.querySelectorAll(\'[data-testid="history-row"]\').length === 2;');
  const newer = await session.execute('return document.querySelector(\'[data-testid="history-row"]\').dataset.sessionId;');
  await session.click(`[data-session-id="${newer}"] [data-testid="history-delete"]`);
  await session.click(`[data-session-id="${newer}"] [data-testid="history-delete-confirm"]`);
  await session.waitFor('return document.querySelectorAll(\'[data-testid="history-row"]\').length === 1;');
  const left = await session.invoke('get_all_sessions');
  assert.deepEqual(left.value.map((entry) => entry.id), [older]);
  await session.type('[data-testid="history-picker"] [data-testid="history-row"]', ESCAPE);
  await session.waitFor('return !document.querySelector(\'[data-testid="history-picker"]\');');
});

// A PNG of one pixel.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

test('a text file and a PNG dragged onto the spotlight show their chips and the Screenshot chip', async () => {
  await prepare();
  const { session } = program;
  const folder = join(program.root, 'home', 'drops');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'notes.txt'), 'dropped words');
  writeFileSync(join(folder, 'pixel.png'), PIXEL);
  await session.invoke('center_search_window');
  const box = await session.execute(
    'const r = document.querySelector(\'[data-testid="search-box"]\').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];',
  );
  // Where the window manager has put the window, once it stays put.
  let origin = null;
  for (let reads = 0; reads < 100; reads++) {
    const { value } = await session.invoke('plugin:window|inner_position', { label: 'search' });
    if (origin && value.x === origin.x && value.y === origin.y) break;
    origin = value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const [x, y] = [Math.round(origin.x + box[0]), Math.round(origin.y + box[1])];
  const source = spawn(
    join(dirname(process.env.KESMOR_PROGRAM), 'kesmor_drag_source'),
    [String(x), String(y), `file://${join(folder, 'notes.txt')}`, `file://${join(folder, 'pixel.png')}`],
    { stdio: 'inherit' },
  );
  const ended = new Promise((resolve) => source.once('exit', resolve));
  await session.waitFor('return document.querySelectorAll(\'[data-testid="attachment-file"]\').length === 2;', 30000);
  assert.equal(await ended, 0);
  await session.waitFor('return !!document.querySelector(\'[data-testid="attachment-screenshot"]\');');
  const chips = await session.execute(
    'return [...document.querySelectorAll(\'[data-testid="attachments"] > span\')].map((chip) => chip.textContent.trim());',
  );
  assert.deepEqual(chips, ['Screenshot', 'notes.txt', 'pixel.png']);
  await shoot('spotlight-drop');
});

test('the settings window draws its selects and inputs dark', async () => {
  await prepare();
  const { session } = program;
  const [spotlight] = await session.waitForHandles(1);
  assert.deepEqual(await session.invoke('open_settings_window'), { value: null });
  const settings = (await session.waitForHandles(2)).find((handle) => handle !== spotlight);
  await session.switchTo(settings);
  await session.waitFor('return location.pathname === "/settings" && !!document.querySelector("#general-language");');
  const look = await session.execute(`
    const select = getComputedStyle(document.querySelector('#general-language'));
    return { appearance: select.appearance, background: select.backgroundColor, color: select.color, scheme: select.colorScheme };`);
  assert.deepEqual(look, { appearance: 'none', background: 'rgb(26, 26, 26)', color: 'rgb(255, 255, 255)', scheme: 'dark' });
  await shoot('settings-general');
  await session.click('#tab-ai');
  await session.waitFor('return !!document.querySelector("#ai-provider");');
  await shoot('settings-ai');
  await session.switchTo(spotlight);
});

test('Escape hides the window', async () => {
  await prepare();
  const { session } = program;
  // Opening the settings window hid the spotlight.
  await session.invoke('plugin:window|show');
  assert.deepEqual(await session.invoke('plugin:window|is_visible'), { value: true });
  await session.type('[data-testid="search-field"]', ESCAPE);
  const deadline = Date.now() + 10000;
  let visible = true;
  while (visible && Date.now() < deadline) {
    visible = (await session.invoke('plugin:window|is_visible')).value;
    if (visible) await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(visible, false);
});
