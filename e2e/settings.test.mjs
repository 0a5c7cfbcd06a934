// A provider key typed into the settings window reaches the spotlight window
// through "settings-updated", and the settings file on disk holds the secret
// values only encrypted.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { driveProgram } from './webdriver.mjs';

const KEY = 'gsk_e2e_7Qp2Vw9Lr4Xn';
const SENSITIVE_KEYS = ['ai_configs', 'subagents', 'mcp_servers', 'hooks', 'skills', 'memories'];

const program = driveProgram();

test('a key saved in the settings window reaches the spotlight, and is stored only encrypted', async () => {
  const [spotlight] = await program.session.waitForHandles(1);
  assert.deepEqual(await program.session.settings('store.configs.groq.apiKey'), { value: '' });

  assert.deepEqual(await program.session.invoke('open_settings_window'), { value: null });
  const handles = await program.session.waitForHandles(2);
  const settingsWindow = handles.find((handle) => handle !== spotlight);
  await program.session.switchTo(settingsWindow);
  await program.session.waitFor('return location.pathname === "/settings" && document.readyState === "complete";');
  assert.deepEqual(await program.session.settings('store.selectedProvider'), { value: 'groq' });

  // The user opens the AI tab and types the key, leaving the field (which
  // saves, and makes both windows reload) and coming back to it on the way:
  // no reload takes back what was typed after a save.
  await program.session.click('#tab-ai');
  for (const part of KEY.match(/.{1,4}/g)) {
    await program.session.type('#ai-api-key', part);
    await program.session.execute('document.activeElement.blur();');
  }
  await program.session.click('section.tab h2');
  assert.equal(await program.session.execute('return document.querySelector("#ai-api-key").value;'), KEY);

  await program.session.switchTo(spotlight);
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
  const { value: decrypted } = await program.session.invoke('decrypt_value', { encoded: file.ai_configs });
  assert.equal(JSON.parse(decrypted.plaintext).groq.apiKey, KEY);
});
