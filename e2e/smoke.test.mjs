// Drives the real program through WebKitGTK's WebDriver: its packaged page
// boots and a command travels the bridge from the page and back.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchProgram } from './webdriver.mjs';

const program = process.env.KESMOR_PROGRAM;
if (!program) throw new Error('set KESMOR_PROGRAM to the program to drive');

let launched;
let session;

before(async () => {
  launched = await launchProgram(program);
  session = launched.session;
});

after(async () => {
  await launched?.stop();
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
