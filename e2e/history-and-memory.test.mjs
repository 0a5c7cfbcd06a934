// The settings window's memories and history deletions reach the spotlight:
// a memory added in the brain tab is in the spotlight's settings and stored
// only encrypted, and after the settings window deletes every session the
// spotlight's next message opens a new session, which the history lists.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { driveProgram } from './webdriver.mjs';

const MEMORY = 'Prefiro respostas curtas, em português';

const program = driveProgram();
const windows = {};

// The spotlight's history store, once the window's modules have loaded.
const TICKETS_READY = 'return !!window.__KESMOR_TICKETS__;';

async function logFromSpotlight(text) {
  const { session } = program;
  await session.switchTo(windows.spotlight);
  await session.waitFor(TICKETS_READY);
  return session.executeAsync(
    `const [text, done] = arguments;
     const store = window.__KESMOR_TICKETS__;
     store.logMessage('user', text).then((id) => done({ id, session: store.currentSession?.id ?? null }));`,
    [text],
  );
}

test('a memory added in the brain tab reaches the spotlight and is stored encrypted', async () => {
  const { session } = program;
  [windows.spotlight] = await session.waitForHandles(1);
  assert.deepEqual(await session.invoke('open_settings_window'), { value: null });
  windows.settings = (await session.waitForHandles(2)).find((handle) => handle !== windows.spotlight);
  await session.switchTo(windows.settings);
  await session.waitFor('return location.pathname === "/settings" && document.readyState === "complete";');
  await session.settings('true');

  await session.click('#tab-brain');
  await session.click('section.tab header button');
  await session.type('#memory-content', MEMORY);
  await session.click('[role="dialog"] button.primary');
  await session.waitFor('return !document.querySelector("[role=dialog]");');
  assert.equal(await session.text('li .content'), MEMORY);

  await session.switchTo(windows.spotlight);
  await session.waitFor(
    `return window.__KESMOR_SETTINGS__?.memories.some((m) => m.content === ${JSON.stringify(MEMORY)});`,
  );

  const file = JSON.parse(readFileSync(join(program.root, 'data', 'com.kesmor.desktop', 'quilm-secure.dat'), 'utf8'));
  assert.ok(!file.memories.includes('Prefiro'), 'the memory is stored in the clear');
  const { value } = await session.invoke('decrypt_value', { encoded: file.memories });
  const [stored] = JSON.parse(value.plaintext);
  assert.equal(stored.content, MEMORY);
  assert.equal(stored.category, 'Personal');
  assert.equal('enabled' in stored, false);
});

test('the history store of the spotlight keeps its events as the back end answers them', async () => {
  const { session } = program;
  await session.switchTo(windows.spotlight);
  await session.waitFor(TICKETS_READY);
  // 300 events, a quarter of them logged four at a time, some with texts
  // that arrive changed (a lone half of an emoji).
  const { stored, reloaded } = await session.executeAsync(
    `const done = arguments[0];
     const store = window.__KESMOR_TICKETS__;
     (async () => {
       for (let n = 0; n < 300; n += 4) {
         if (n % 16 === 0) {
           await Promise.all([
             store.logMessage('user', 'pergunta ' + n + ' \uD83D', 10, 8, 2),
             store.logToolCall('native__read_file', '{"path":"a"}', 'ok', n, true),
             store.logDecision('uma', 'stop'),
             store.logMessage('assistant', 'resposta ' + n),
           ]);
         } else {
           for (let k = 0; k < 4; k++) await store.logMessage(k % 2 ? 'assistant' : 'user', 'texto ' + (n + k));
         }
       }
       const reloaded = await store.getSessionEvents(store.currentSession.id);
       done({ stored: store.events, reloaded });
     })().catch((error) => done({ stored: String(error), reloaded: null }));`,
  );
  assert.equal(reloaded.length, 300);
  assert.deepEqual(stored, reloaded);
});

test('after the settings window deletes every session, the next message opens a new one', async () => {
  const { session } = program;
  const first = await logFromSpotlight('Primeira conversa');
  assert.notEqual(first.id, '');

  await session.switchTo(windows.settings);
  await session.click('#tab-general');
  await session.click('.panel button.danger');
  await session.click('[role="dialog"] button.danger');
  await session.waitFor('return !document.querySelector("[role=dialog]");');

  await session.switchTo(windows.spotlight);
  await session.waitFor('return window.__KESMOR_TICKETS__.currentSession === null;');
  const second = await logFromSpotlight('Segunda conversa');
  assert.notEqual(second.id, '');
  assert.notEqual(second.session, first.session);

  const { value: sessions } = await session.invoke('get_all_sessions');
  assert.deepEqual(
    sessions.map((s) => [s.id, s.user_message_count, s.title]),
    [[second.session, 1, 'Segunda conversa']],
  );
});
