// Drives the real program through WebKitGTK's WebDriver: its packaged page
// boots and a command travels the bridge from the page and back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { driveProgram } from './webdriver.mjs';

const program = driveProgram();

test('the packaged page boots at the app origin', async () => {
  assert.equal(await program.session.title(), 'Mr Quilm');
  assert.equal(await program.session.url(), 'app://localhost/index.html');
  assert.equal(await program.session.execute('return __KESMOR_HOST__.windowLabel();'), 'search');
});

test('a command travels the bridge and its rejection comes back as a string', async () => {
  const outcome = await program.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    __KESMOR_HOST__.invoke('e2e_no_such_command', { probe: true })
      .then((value) => done({ resolved: value }), (error) => done({ type: typeof error, error }));`);
  assert.deepEqual(outcome, { type: 'string', error: 'Command e2e_no_such_command not found' });
});
