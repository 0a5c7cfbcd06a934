// The confirmation of a risky tool call in the real spotlight window, and the
// audit log on disk and in the settings window's security tab.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { driveProgram } from './webdriver.mjs';

const SECRET = 'sk-e2e-7Qp2Vw9Lr4Xn';
const ENTER = '\uE007';

const program = driveProgram();
const windows = {};

test('Enter in the confirmation dialog answers false', async () => {
  const { session } = program;
  [windows.spotlight] = await session.waitForHandles(1);
  await session.waitFor('return !!window.__KESMOR_SECURITY__;');
  assert.deepEqual(await session.invoke('set_search_size', { width: 720, height: 640 }), { value: null });
  assert.deepEqual(await session.invoke('plugin:window|show'), { value: null });
  // The spotlight focuses its field a moment after it starts; a dialog opened
  // before that would lose the focus to it.
  await session.waitFor('return document.activeElement?.dataset.testid === "search-field";');

  await session.execute(
    `window.__answer = 'pending';
     window.__KESMOR_SECURITY__
       .requestToolConfirmation('native__shell_bash', '{"command":"rm -rf ~/tmp/build"}', 'call-1', { serverName: 'Linux OS Integration' })
       .then((allowed) => (window.__answer = allowed));`,
  );
  // The dialog takes the focus as it opens and hands it to Cancel.
  await session.waitFor(
    'return document.querySelector("[role=dialog]")?.contains(document.activeElement) === true && document.activeElement.textContent.trim() === "Cancel";',
  );
  assert.match(await session.text('[role="dialog"]'), /Command Execution[^]*Shell Bash[^]*Linux OS Integration[^]*rm -rf ~\/tmp\/build/);

  await session.driver.request('POST', `/session/${session.id}/actions`, {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: ENTER }, { type: 'keyUp', value: ENTER }] }],
  });
  await session.waitFor('return window.__answer !== "pending";');
  assert.equal(await session.execute('return window.__answer;'), false);
  assert.equal(await session.execute('return !!document.querySelector("[role=dialog]");'), false);
});

test('a flushed audit entry is redacted on disk and listed by the security tab', async () => {
  const { session } = program;
  await session.switchTo(windows.spotlight);
  await session.executeAsync(
    `const [secret, done] = arguments;
     const logger = window.__KESMOR_SECURITY__.auditLogger;
     logger
       .log({ type: 'tool_call', toolName: 'native__shell_bash', toolArgs: JSON.stringify({ command: 'deploy', apiKey: secret }), riskLevel: 'exec', approved: false })
       .then(() => logger.flush())
       .then(() => done(true));`,
    [SECRET],
  );

  const path = join(program.root, 'data', 'com.kesmor.desktop', 'quilm-secure.dat');
  const text = readFileSync(path, 'utf8');
  assert.ok(!text.includes(SECRET), 'the secret argument is on disk');
  assert.equal(statSync(path).mode & 0o777, 0o600);
  const [entry] = JSON.parse(JSON.parse(text).audit_log);
  assert.deepEqual(JSON.parse(entry.toolArgs), { command: 'deploy', apiKey: '[REDACTED]' });
  assert.equal(entry.approved, false);

  assert.deepEqual(await session.invoke('open_settings_window'), { value: null });
  windows.settings = (await session.waitForHandles(2)).find((handle) => handle !== windows.spotlight);
  await session.switchTo(windows.settings);
  await session.waitFor('return location.pathname === "/settings" && document.readyState === "complete";');
  await session.settings('true');
  await session.click('#tab-security');
  await session.waitFor('return document.querySelectorAll(".entry").length === 1;');
  // The driver's visible text leaves out the one-line arguments, which may end
  // in an ellipsis; the page's own rendering of the row holds them.
  const row = await session.execute('return document.querySelector(".entry").innerText;');
  assert.match(row, /native__shell_bash/);
  assert.match(row, /Denied/);
  assert.match(row, /"apiKey":"\[REDACTED\]"/);
});
