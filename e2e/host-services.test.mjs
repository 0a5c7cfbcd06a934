// The host services of the real program, called from its own page through the
// bridge: admission by the grants, the settings store on disk, events, window
// commands, start at login and notifications on the desktop's bus.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, realpathSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { HOOK_TIMEOUT, HOST_READY, endProcess, launchProgram } from './webdriver.mjs';

const program = process.env.KESMOR_PROGRAM;
if (!program) throw new Error('set KESMOR_PROGRAM to the program to drive');

let root;
let launched;
let session;
let notificationServer;
let notificationLog;

function notificationServerPresent() {
  try {
    const answer = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.Notifications'],
    { encoding: 'utf8' });
    return answer.trim() === '(true,)';
  } catch {
    return false;
  }
}

async function until(condition, limit = 15000) {
  const deadline = Date.now() + limit;
  while (!(await condition())) {
    if (Date.now() > deadline) return false;
    await sleep(50);
  }
  return true;
}

// Each call's outcome from the page, in order: { ok: value } or { err: text }.
function outcomes(calls) {
  return session.executeAsync(`
    const done = arguments[arguments.length - 1];
    (async () => {
      const outcomes = [];
      for (const [command, args] of arguments[0]) {
        try { outcomes.push({ ok: (await __KESMOR_HOST__.invoke(command, args)) ?? null }); }
        catch (error) { outcomes.push({ err: error }); }
      }
      return outcomes;
    })().then(done, (error) => done({ failed: String(error) }));`, [calls]);
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'kesmor-e2e-services-'));
  // A recording notification server on the private desktop's session bus.
  notificationLog = join(root, 'notifications.log');
  // The system's Python, which has the Debian package python3-dbusmock.
  notificationServer = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'notification_daemon', '-l', notificationLog,
    '-p', JSON.stringify({ capabilities: 'body body-markup' })], { stdio: 'ignore' });
  assert.ok(await until(notificationServerPresent), 'the notification server did not start');

  launched = await launchProgram(program, root);
  session = launched.session;
}, { timeout: HOOK_TIMEOUT });

after(async () => {
  await launched?.stop();
  if (notificationServer) await endProcess(notificationServer);
}, { timeout: HOOK_TIMEOUT });

test('host-service calls are admitted by the grants and refused with their texts', async () => {
  const answers = await outcomes([
    ['plugin:app|name', {}],
    ['plugin:app|version', {}],
    ['plugin:window|minimize', {}],
    ['plugin:store|Load', { path: 'x.json' }],
    ['plugin:shell|spawn', { program: 'sh' }],
    ['plugin:updater|download_and_install', {}],
    ['plugin:tray|new', {}],
    ['plugin:updater|check', {}],
    ['plugin:shell|open', { path: 'file:///etc/passwd' }],
  ]);
  assert.deepEqual(answers, [
    { ok: 'Kesmor' },
    { ok: '0.1.0' },
    { err: 'Command plugin:window|minimize not allowed by ACL' },
    { err: 'Command plugin:store|Load not allowed by ACL' },
    { err: 'Command plugin:shell|spawn is refused by Kesmor' },
    { err: 'Command plugin:updater|download_and_install is refused by Kesmor' },
    { err: 'Command plugin:tray|new is not supported by Kesmor' },
    { err: 'Updater not available: no release signing key is configured' },
    { err: 'Only http, https, mailto and tel addresses can be opened' },
  ]);
});

test('a store file is saved privately in the data folder and read again after a reload', async () => {
  // A file of the test's own: the page's settings store holds quilm-secure.dat.
  const path = 'e2e-store.dat';
  const [loaded] = await outcomes([['plugin:store|load', { path }]]);
  const first = loaded.ok;
  assert.equal(typeof first, 'number');
  const saved = await outcomes([
    ['plugin:store|set', { rid: first, key: 'locale', value: 'pt' }],
    ['plugin:store|set', { rid: first, key: 'ai_configs', value: 'ZW5jcnlwdGVk' }],
    ['plugin:store|save', { rid: first }],
  ]);
  assert.deepEqual(saved, [{ ok: null }, { ok: null }, { ok: null }]);
  const file = join(root, 'data', 'com.kesmor.desktop', path);
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { ai_configs: 'ZW5jcnlwdGVk', locale: 'pt' });
  assert.equal(statSync(file).mode & 0o777, 0o600);

  // Marked, so that the wait cannot end on the old page before it unloads.
  await session.execute('window.__beforeReload = true; location.reload();');
  await session.waitFor(`if (window.__beforeReload) return false; ${HOST_READY}`);
  const rid = (await outcomes([['plugin:store|load', { path }]]))[0].ok;
  assert.equal(typeof rid, 'number');
  assert.notEqual(rid, first);
  assert.deepEqual(await outcomes([
    ['plugin:store|get', { rid, key: 'locale' }],
    ['plugin:store|get', { rid: first, key: 'locale' }],
  ]), [{ ok: ['pt', true] }, { err: `Store handle ${first} is not open in this window` }]);
});

test('an event comes back to the page that listens to it', async () => {
  const received = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    __KESMOR_HOST__.listen('e2e-ping', (event) => done(event.payload))
      .then(() => __KESMOR_HOST__.emit('e2e-ping', { text: 'olá', n: [1, 2] }))
      .catch((error) => done({ failed: error }));`);
  assert.deepEqual(received, { text: 'olá', n: [1, 2] });
});

test('the page hides and shows its own window', async () => {
  const answers = await outcomes([
    ['plugin:window|is_visible', {}],
    ['plugin:window|hide', {}],
    ['plugin:window|is_visible', {}],
    ['plugin:window|show', {}],
    ['plugin:window|is_visible', {}],
    ['plugin:window|set_content_protected', { value: true }],
  ]);
  assert.deepEqual(answers, [
    { ok: true }, { ok: null }, { ok: false }, { ok: null }, { ok: true },
    { err: 'content protection is not supported on X11' },
  ]);
});

test('start at login writes and removes the XDG autostart entry', async () => {
  const entry = join(root, 'config', 'autostart', 'com.kesmor.desktop.desktop');
  assert.deepEqual(await outcomes([['plugin:autostart|enable', {}], ['plugin:autostart|is_enabled', {}]]),
    [{ ok: null }, { ok: true }]);
  const text = readFileSync(entry, 'utf8');
  assert.match(text, /^\[Desktop Entry\]\n/);
  assert.ok(text.includes(`\nExec=${realpathSync(program)}\n`), text);
  assert.deepEqual(await outcomes([['plugin:autostart|disable', {}], ['plugin:autostart|is_enabled', {}]]),
    [{ ok: null }, { ok: false }]);
  assert.equal(existsSync(entry), false);
});

test('a notification of the page reaches the desktop with its markup escaped', async () => {
  assert.deepEqual(await outcomes([
    ['plugin:notification|is_permission_granted', {}],
    ['plugin:notification|notify', { options: { title: 'Resposta pronta', body: 'Use <b>bold</b> & more' } }],
  ]), [{ ok: true }, { ok: null }]);
  let call = '';
  assert.ok(await until(() => {
    // The daemon hears every program on the session bus; this test's call is the one with its title.
    const calls = existsSync(notificationLog) ? readFileSync(notificationLog, 'utf8').split('\n') : [];
    call = calls.find((l) => l.includes(' Notify ') && l.includes('"Resposta pronta"')) ?? '';
    return call !== '';
  }), 'no Notify call arrived');
  assert.ok(call.includes('"Kesmor"'), call);
  assert.ok(call.includes('"Resposta pronta"'), call);
  assert.ok(call.includes('"Use &lt;b&gt;bold&lt;/b&gt; &amp; more"'), call);
});
