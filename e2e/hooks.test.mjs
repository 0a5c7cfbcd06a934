// Hooks, end to end: an "Every minute" hook made on the real hooks screen
// runs in the hidden spotlight window at each of three minutes (the fake AI
// peer answers), and its runs show in the history; a hook whose model asks to
// write a file is refused the write, unattended, and the refusal reaches the
// model's second request.
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { startFakeAiPeer } from '../testing/fake-ai-peer/peer.mjs';
import { driveProgram, HOOK_TIMEOUT } from './webdriver.mjs';

const PATH = '/v1/chat/completions';
const TICK_PROMPT = 'Say the minute';
const WRITE_PROMPT = 'Write the report';

const launched = driveProgram();
let peer;

before(async () => {
  peer = await startFakeAiPeer();
}, { timeout: HOOK_TIMEOUT });
after(() => peer?.close());

// Saves a screenshot of the current window when KESMOR_SCREENSHOTS names a folder.
async function snap(session, name) {
  const folder = process.env.KESMOR_SCREENSHOTS;
  if (!folder) return;
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  writeFileSync(join(folder, `${name}.png`), await session.screenshot());
}

function promptOf(request) {
  return request.json?.messages?.find((message) => message.role === 'user')?.content;
}

async function setSelect(session, css, value) {
  await session.execute(
    `const [css, value] = arguments;
     const select = document.querySelector(css);
     select.value = value;
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
    [css, value],
  );
}

test('an every-minute hook runs on time in the hidden spotlight and a refused write reaches the model', { timeout: 330000 }, async () => {
  const { session } = launched;
  peer.replyAlways('POST', PATH, { body: { choices: [{ message: { content: 'It is **now**.' } }] } });

  const [spotlight] = await session.waitForHandles(1);
  assert.deepEqual(await session.invoke('open_settings_window'), { value: null });
  const settingsWindow = (await session.waitForHandles(2)).find((handle) => handle !== spotlight);
  await session.switchTo(settingsWindow);
  await session.waitFor('return location.pathname === "/settings" && document.readyState === "complete";');
  await session.settings('true');
  // The provider points at the fake peer; the save tells the spotlight window.
  await session.executeAsync(
    `const [url, done] = arguments;
     const store = window.__KESMOR_SETTINGS__;
     store.selectedProvider = 'openai';
     store.configs.openai = { apiKey: 'sk-e2e', baseUrl: url + '/v1', model: 'gpt-e2e' };
     store.save().then(() => done(null), (error) => done(String(error)));`,
    [peer.url],
  );

  await session.click('#tab-hooks');
  await session.click('section.tab header button.primary');
  await session.type('#hook-name', 'Ticker');
  await setSelect(session, '#hook-schedule', '* * * * *');
  await session.type('#hook-prompt', TICK_PROMPT);
  await snap(session, 'hooks-editor');
  await session.click('button[form="hook-editor"]');
  await session.waitFor('return document.querySelectorAll("[data-testid=hook-row]").length === 1;');
  const savedAt = Date.now();
  await snap(session, 'hooks-list');

  // Three runs, each stamped when its request reaches the peer.
  const arrivals = [];
  const deadline = Date.now() + 200000;
  while (arrivals.length < 3) {
    assert.ok(Date.now() < deadline, `only ${arrivals.length} runs arrived`);
    const ticks = peer.requestsTo('POST', PATH).filter((request) => promptOf(request) === TICK_PROMPT);
    while (arrivals.length < ticks.length) arrivals.push(Date.now());
    assert.deepEqual(await session.invoke('plugin:window|is_visible', { label: 'search' }), { value: false });
    await sleep(100);
  }
  const minutes = arrivals.map((at) => Math.floor(at / 60000));
  const lateness = arrivals.map((at) => at % 60000);
  console.log(`hook runs arrived ${lateness.map((ms) => `${ms} ms`).join(', ')} after their minutes`);
  assert.ok(arrivals[0] - savedAt < 65000);
  assert.deepEqual(minutes, [minutes[0], minutes[0] + 1, minutes[0] + 2]);
  for (const ms of lateness) assert.ok(ms < 5000, `a run came ${ms} ms after its minute`);
  const first = peer.requestsTo('POST', PATH).find((request) => promptOf(request) === TICK_PROMPT);
  assert.equal(first.json.model, 'gpt-e2e');

  // Off again, so no tick comes between the write hook's two requests.
  await session.click('[data-testid=hook-row] [role=switch]');
  await session.waitFor('return window.__KESMOR_SETTINGS__.hooks[0].enabled === false;');

  await session.click('section.tab header button.secondary');
  await session.waitFor('return document.querySelectorAll("[role=dialog] .entry").length >= 3;');
  await session.click('[role=dialog] .entry .pick');
  await session.waitFor('return document.querySelector("[data-testid=hook-response] strong")?.textContent === "now";');
  await snap(session, 'hooks-history');
  await session.click('[role=dialog] button.close');

  // A manual hook whose model wants to write a file.
  const target = join(launched.root, 'hook-wrote-this.txt');
  const before = peer.requestsTo('POST', PATH).length;
  peer.reply(
    'POST',
    PATH,
    {
      body: {
        choices: [
          {
            message: {
              content: '',
              tool_calls: [
                { id: 'call_write', type: 'function', function: { name: 'native__write_file', arguments: JSON.stringify({ path: target, content: 'x' }) } },
              ],
            },
          },
        ],
      },
    },
    { body: { choices: [{ message: { content: 'I could not write it.' } }] } },
  );
  await session.click('section.tab header button.primary');
  await session.type('#hook-name', 'Writer');
  await setSelect(session, '#hook-trigger', 'manual');
  await session.type('#hook-prompt', WRITE_PROMPT);
  await session.click('button[form="hook-editor"]');
  await session.waitFor('return document.querySelectorAll("[data-testid=hook-row]").length === 2;');
  await session.click('[data-testid=hook-row]:nth-child(2) button[title="Run Now"]');

  const deadlineWrite = Date.now() + 60000;
  let writes = [];
  while (writes.length < 2) {
    assert.ok(Date.now() < deadlineWrite, 'the write hook did not ask twice');
    writes = peer.requestsTo('POST', PATH).slice(before).filter((request) => promptOf(request) === WRITE_PROMPT);
    await sleep(100);
  }
  assert.ok(writes[0].json.tools.some((tool) => tool.function.name === 'native__write_file'));
  const answers = writes[1].json.messages.filter((message) => message.role === 'tool');
  assert.deepEqual(
    answers.map((message) => [message.tool_call_id, message.content]),
    [['call_write', '{"error":"Tool native__write_file needs confirmation and cannot run in a scheduled hook"}']],
  );
  assert.equal(existsSync(target), false);
  await snap(session, 'hooks-two');

  // The subagents screen beside it, with its editor open.
  await session.click('#tab-subagents');
  await session.click('section.tab header button.primary');
  await session.waitFor('return !!document.querySelector("#subagent-name");');
  await session.type('#subagent-name', 'Analyst');
  await setSelect(session, '#subagent-provider', 'openai');
  await session.waitFor('return !!document.querySelector("select#subagent-model") || !!document.querySelector("p#subagent-model.warning");', 30000);
  await snap(session, 'subagents-editor');
  await session.execute('const body = document.querySelector("[role=dialog] .body"); body.scrollTop = body.scrollHeight;');
  await snap(session, 'subagents-editor-end');
});
