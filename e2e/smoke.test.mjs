// Drives the real program through WebKitGTK's WebDriver: its packaged page
// boots and a command travels the bridge from the page and back.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launch } from './webdriver.mjs';

const program = process.env.KESMOR_PROGRAM;
if (!program) throw new Error('set KESMOR_PROGRAM to the program to drive');

let root;
let driver;
let session;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'kesmor-e2e-'));
  ({ driver, session } = await launch(program, root));
});

after(async () => {
  await session?.close().catch(() => {});
  await driver?.stop();
  // The program may still be writing its caches while it ends.
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test('the packaged page boots at the app origin', async () => {
  assert.equal(await session.title(), 'Mr Quilm');
  assert.equal(await session.url(), 'app://localhost/index.html');
  assert.equal(await session.execute('return __KESMOR_HOST__.windowLabel();'), 'search');
});

test('a command travels the bridge and its rejection comes back as a string', async () => {
  const outcome = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    __KESMOR_HOST__.invoke('e2e_no_such_command', { probe: true })
      .then((value) => done({ resolved: value }), (error) => done({ type: typeof error, error }));`);
  assert.deepEqual(outcome, { type: 'string', error: 'Command e2e_no_such_command not found' });
});
