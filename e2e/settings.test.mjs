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

  // The user opens the AI tab, types the key and leaves the field, which saves.
  await program.session.click('#tab-ai');
  await program.session.type('#ai-api-key', KEY);
  await program.session.click('section.tab h2');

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
