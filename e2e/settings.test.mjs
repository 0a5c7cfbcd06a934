// A provider key typed into the settings window reaches the spotlight window
// through "settings-updated", and the settings file on disk holds the secret
// values only encrypted.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { driveProgram } from './webdriver.mjs';


const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const KEY = 'gsk_e2e_7Qp2Vw9Lr4Xn';
const SENSITIVE_KEYS = ['ai_configs', 'subagents', 'mcp_servers', 'hooks', 'skills', 'memories'];

const program = driveProgram();

/** Runs a command from the current window's page: {ok: value} or {err: text}. */
function call(command, args = {}) {
  return program.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     __KESMOR_HOST__.invoke(arguments[0], arguments[1]).then((ok) => done({ ok }), (err) => done({ err: String(err) }));`,
    [command, args],
  );
}

/** The window's settings store once its first load has ended. */
function settingsOfWindow(expression) {
  return program.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     // The app's modules load after the page itself has: wait for the store.
     const deadline = Date.now() + 15000;
     (function read() {
       const store = window.__KESMOR_SETTINGS__;
       if (store) return store.ready.then(() => done({ value: ${expression} }));
       if (Date.now() > deadline) return done({ missing: true });
       setTimeout(read, 20);
     })();`,
  );
}

function sessionPath(tail) {
  return `/session/${program.session.id}${tail}`;
}

async function element(css) {
  const found = await program.driver.request('POST', sessionPath('/element'), { using: 'css selector', value: css });
  return found[ELEMENT];
}

async function click(css) {
  await program.driver.request('POST', sessionPath(`/element/${await element(css)}/click`), {});
}

async function type(css, text) {
  await program.driver.request('POST', sessionPath(`/element/${await element(css)}/value`), { text });
}

async function switchTo(handle) {
  await program.driver.request('POST', sessionPath('/window'), { handle });
}

async function waitForHandles(count, limit = 20000) {
  const deadline = Date.now() + limit;
  for (;;) {
    const handles = await program.driver.request('GET', sessionPath('/window/handles'));
    if (handles.length >= count) return handles;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${count} windows, have ${handles.length}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test('a key saved in the settings window reaches the spotlight, and is stored only encrypted', async () => {
  const [spotlight] = await waitForHandles(1);
  assert.deepEqual(await settingsOfWindow('store.configs.groq.apiKey'), { value: '' });

  assert.deepEqual(await call('open_settings_window'), { ok: null });
  const handles = await waitForHandles(2);
  const settingsWindow = handles.find((handle) => handle !== spotlight);
  await switchTo(settingsWindow);
  await program.session.waitFor('return location.pathname === "/settings" && document.readyState === "complete";');
  assert.deepEqual(await settingsOfWindow('store.selectedProvider'), { value: 'groq' });

  // The user opens the AI tab, types the key and leaves the field, which saves.
  await click('#tab-ai');
  await type('#ai-api-key', KEY);
  await click('section.tab h2');

  await switchTo(spotlight);
  await program.session.waitFor(`return window.__KESMOR_SETTINGS__?.configs.groq.apiKey === ${JSON.stringify(KEY)};`);

  const path = join(program.root, 'data', 'com.kesmor.desktop', 'quilm-secure.dat');
  const text = readFileSync(path, 'utf8');
  assert.ok(!text.includes(KEY), 'the key is in the settings file in the clear');
  assert.equal(statSync(path).mode & 0o777, 0o600);
  const file = JSON.parse(text);
  for (const key of SENSITIVE_KEYS) {
    assert.equal(typeof file[key], 'string', `${key} is stored`);
    assert.throws(() => JSON.parse(file[key]), `${key} is stored as readable JSON`);
  }
  assert.equal(file.ai_selected_provider, 'groq');
  const { ok: decrypted } = await call('decrypt_value', { encoded: file.ai_configs });
  assert.equal(JSON.parse(decrypted.plaintext).groq.apiKey, KEY);
});
