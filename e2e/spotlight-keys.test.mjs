// Keys typed on the desktop (XTest) into the real spotlight across a hide and a
// show: after Escape hides it, after Ctrl+Space hides it, and after a hide
// asked for over the bridge while the settings window is active, the next
// Ctrl+Space shows it and every key typed then reaches its input, ten rounds
// each; Enter answers the first confirmation dialog after an Escape hide.
// Runs alone: the keys and the shortcut's grab are the desktop's.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { focusedRole, key, type, until } from './desktop.mjs';
import { driveProgram } from './webdriver.mjs';

const program = driveProgram();
const ROUNDS = 10;
const FIELD = 'document.querySelector(\'[data-testid="search-field"]\')';

async function visible() {
  return (await program.session.invoke('plugin:window|is_visible', { label: 'search' })).value === true;
}

// Shown, and holding the keyboard focus as the X server has it.
async function shown() {
  return (await visible()) && focusedRole() === 'search';
}

async function hidden() {
  return !(await visible());
}

async function clearField() {
  await program.session.execute(`${FIELD}.value = ''; ${FIELD}.dispatchEvent(new Event('input', { bubbles: true }));`);
}

async function field() {
  return program.session.execute(`return ${FIELD}.value;`);
}

// Ctrl+Space brings the spotlight back; "hello" typed then arrives whole.
async function showAndType(round) {
  key('ctrl+space');
  assert.ok(await until(shown), `round ${round}: Ctrl+Space did not show the spotlight (focus: "${focusedRole()}")`);
  type('hello');
  await until(async () => (await field()) === 'hello', 5000);
  const focused = await program.session.execute('return document.activeElement?.dataset.testid ?? document.activeElement?.tagName;');
  assert.equal(await field(), 'hello', `round ${round}, the page's focus on ${focused}`);
  await clearField();
}

let started;
function start() {
  started ??= (async () => {
    assert.ok(await until(shown, 60000), `the spotlight is not shown (focus: "${focusedRole()}")`);
    await clearField();
  })();
  return started;
}

test('"hello" typed after an Escape hide arrives whole', async () => {
  await start();
  for (let round = 0; round < ROUNDS; round++) {
    key('Escape');
    assert.ok(await until(hidden), `round ${round}: Escape did not hide the spotlight`);
    await showAndType(round);
  }
});

test('"hello" typed after a Ctrl+Space hide arrives whole', async () => {
  await start();
  for (let round = 0; round < ROUNDS; round++) {
    key('ctrl+space');
    assert.ok(await until(hidden), `round ${round}: Ctrl+Space did not hide the spotlight`);
    await showAndType(round);
  }
});

test('Enter answers the first confirmation dialog after an Escape hide', async () => {
  await start();
  const { session } = program;
  key('Escape');
  assert.ok(await until(hidden));
  key('ctrl+space');
  assert.ok(await until(shown));
  await session.execute(
    `window.__answer = 'pending';
     window.__KESMOR_SECURITY__
       .requestToolConfirmation('native__shell_bash', '{"command":"ls"}', 'call-keys', { serverName: 'Linux OS Integration' })
       .then((allowed) => (window.__answer = allowed));`,
  );
  await session.waitFor('return document.activeElement?.textContent.trim() === "Cancel";');
  key('Return');
  await session.waitFor('return window.__answer !== "pending";');
  assert.equal(await session.execute('return window.__answer;'), false);
});

test('"hello" typed after a hide over the bridge, the settings window active, arrives whole', async () => {
  await start();
  const { session } = program;
  const [spotlight] = await session.waitForHandles(1);
  assert.deepEqual(await session.invoke('open_settings_window'), { value: null });
  assert.ok(await until(async () => focusedRole() === 'settings'), `the settings window has no focus ("${focusedRole()}")`);
  assert.ok(await hidden());
  try {
    for (let round = 0; round < ROUNDS; round++) {
      await showAndType(round);
      assert.deepEqual(await session.invoke('plugin:window|hide', { label: 'search' }), { value: null });
      assert.ok(await until(async () => (await hidden()) && focusedRole() === 'settings'), `round ${round}: "${focusedRole()}"`);
    }
  } finally {
    const handles = await session.waitForHandles(2);
    await session.switchTo(handles.find((handle) => handle !== spotlight));
    await session.closeWindow();
    await session.switchTo(spotlight);
  }
});
