// A small W3C WebDriver client for WebKitGTK's driver (WebKitWebDriver): it
// starts the driver on a free loopback port, opens a session that launches the
// program with --automation, and runs scripts in its page.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { before, after } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class Driver {
  #process;
  #base;
  #log = '';

  static async start({ env = {} } = {}) {
    const driver = new Driver();
    const port = await freePort();
    driver.#base = `http://127.0.0.1:${port}`;
    // A process group of its own, so that stop() also reaches the program it
    // starts and the program's web processes.
    driver.#process = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    driver.#process.stdout.on('data', (chunk) => (driver.#log += chunk));
    driver.#process.stderr.on('data', (chunk) => (driver.#log += chunk));
    const deadline = Date.now() + 15000;
    while (Date.now() < deadline) {
      try {
        const status = await fetch(`${driver.#base}/status`, { signal: AbortSignal.timeout(2000) });
        if (status.ok) return driver;
      } catch {
        // not listening yet
      }
      await sleep(50);
    }
    await driver.stop();
    throw driver.failure('WebKitWebDriver did not start');
  }

  // The driver's process id; the program and its web processes run under it.
  get pid() {
    return this.#process?.pid;
  }

  // What the driver and the program have printed so far.
  get output() {
    return this.#log;
  }

  // An error whose message ends with the last of what the driver and the
  // program printed, so a failure in CI shows what happened.
  failure(message) {
    const tail = this.#log.slice(-6000);
    return new Error(tail ? `${message}\n--- driver and program output ---\n${tail}` : message);
  }

  async request(method, path, body) {
    const response = await fetch(`${this.#base}${path}`, {
      method,
      headers: { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60000),
    }).catch((error) => {
      throw this.failure(`${method} ${path}: ${error.message}`);
    });
    const reply = await response.json();
    if (!response.ok) {
      const { error, message } = reply.value ?? {};
      throw new Error(`${method} ${path}: ${error}: ${message}`);
    }
    return reply.value;
  }

  async newSession(program, args = ['--automation']) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args } } },
    });
    return new Session(this, value.sessionId);
  }

  // Resolves once the driver, the program and its web processes have ended,
  // so nothing they started still writes into the test's folders, and no
  // process left behind holds the test's output pipes open.
  async stop() {
    const child = this.#process;
    if (!child) return;
    await endProcess(child, { group: true });
    child.stdout.destroy();
    child.stderr.destroy();
  }
}

function signal(child, name, group) {
  try {
    if (group) process.kill(-child.pid, name);
    else child.kill(name);
  } catch {
    // already gone
  }
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

// Ends a child process (with group, its whole process group): SIGTERM, and
// SIGKILL for whatever is still there after a few seconds.
export async function endProcess(child, { group = false, grace = 5000 } = {}) {
  if (!exited(child)) {
    const ended = new Promise((resolve) => child.once('exit', resolve));
    signal(child, 'SIGTERM', group);
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(() => resolve(true), grace)));
    if (await Promise.race([ended.then(() => false), late])) {
      signal(child, 'SIGKILL', group);
      await ended;
    }
    clearTimeout(timer);
  }
  // Members of the group that outlived its leader.
  if (group) signal(child, 'SIGKILL', true);
}

// The key under which WebDriver answers an element reference.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// The spotlight window's height while a dialog covers it.
const SPOTLIGHT_TALLEST = 700;

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  #path(tail) {
    return `/session/${this.id}${tail}`;
  }

  title() {
    return this.driver.request('GET', this.#path('/title'));
  }

  url() {
    return this.driver.request('GET', this.#path('/url'));
  }

  execute(script, args = []) {
    return this.driver.request('POST', this.#path('/execute/sync'), { script, args });
  }

  // script receives its arguments and, last, the callback that ends it.
  executeAsync(script, args = []) {
    return this.driver.request('POST', this.#path('/execute/async'), { script, args });
  }

  async waitFor(script, limit = 20000) {
    const deadline = Date.now() + limit;
    for (;;) {
      if (await this.execute(script)) return;
      if (Date.now() > deadline) throw this.driver.failure(`timed out waiting for: ${script}`);
      await sleep(50);
    }
  }

  // A command run from the current window's page: { value } or { error } (the rejection, a string).
  invoke(name, args = {}) {
    return this.executeAsync(
      `const [name, args, done] = arguments;
       __KESMOR_HOST__.invoke(name, args).then((value) => done({ value: value ?? null }), (error) => done({ error: String(error) }));`,
      [name, args],
    );
  }

  // An expression over the window's settings store (`store`) once its first
  // load has ended: { value }, or { missing: true } if the store never came.
  settings(expression) {
    return this.executeAsync(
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

  async element(css) {
    const found = await this.driver.request('POST', this.#path('/element'), { using: 'css selector', value: css });
    return found[ELEMENT];
  }

  // Clicks the element where it stands once the page has stopped moving it:
  // the driver aims at the element's place when the click is sent, and the
  // spotlight window grows to its full height while a dialog is open, which
  // moves the dialog down a moment after it appears.
  async click(css) {
    const element = await this.element(css);
    await this.executeAsync(
      `const [element, tallest, done] = arguments;
       const deadline = Date.now() + 10000;
       let last = '';
       let same = 0;
       (function look() {
         const box = element.getBoundingClientRect();
         const place = [box.x, box.y, box.width, box.height, innerWidth, innerHeight].join();
         const growing = document.querySelector('[data-testid="spotlight"]') && document.querySelector('[aria-modal="true"]') && innerHeight < tallest;
         same = place === last && !growing ? same + 1 : 0;
         last = place;
         if (same >= 3 || Date.now() > deadline) return done();
         setTimeout(look, 16);
       })();`,
      [{ [ELEMENT]: element }, SPOTLIGHT_TALLEST],
    );
    await this.driver.request('POST', this.#path(`/element/${element}/click`), {});
  }

  async type(css, text) {
    await this.driver.request('POST', this.#path(`/element/${await this.element(css)}/value`), { text });
  }

  // Presses and releases one key wherever the focus is, as the keyboard would.
  async press(key) {
    await this.driver.request('POST', this.#path('/actions'), {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
    });
  }

  async text(css) {
    return this.driver.request('GET', this.#path(`/element/${await this.element(css)}/text`));
  }

  // The current window as PNG bytes.
  async screenshot() {
    return Buffer.from(await this.driver.request('GET', this.#path('/screenshot')), 'base64');
  }

  async switchTo(handle) {
    await this.driver.request('POST', this.#path('/window'), { handle });
  }

  // Closes the current window, as its close button would.
  async closeWindow() {
    await this.driver.request('DELETE', this.#path('/window'));
  }

  // The handles of the program's windows, once there are at least count.
  async waitForHandles(count, limit = 20000) {
    const deadline = Date.now() + limit;
    for (;;) {
      const handles = await this.driver.request('GET', this.#path('/window/handles'));
      if (handles.length >= count) return handles;
      if (Date.now() > deadline) throw this.driver.failure(`timed out waiting for ${count} windows, have ${handles.length}`);
      await sleep(100);
    }
  }

  close() {
    return this.driver.request('DELETE', this.#path(''));
  }
}

// True once the page has loaded with its bridge module.
export const HOST_READY = 'return !!globalThis.__KESMOR_HOST__ && document.readyState === "complete";';

// How long a test file's start or end may take before it fails.
export const HOOK_TIMEOUT = 120000;

// Starts the driver and a session of the program in private folders, and
// waits until its page has booted. stop() ends both and removes the folders
// (root, when the caller gives one, is removed too).
// env adds to the program's environment.
export async function launchProgram(program, root = mkdtempSync(join(tmpdir(), 'kesmor-e2e-')), { env = {} } = {}) {
  let driver;
  let session;
  const stop = async () => {
    // Closing the session ends the program; stopping the driver ends
    // whatever a failed close left running.
    await session?.close().catch(() => {});
    await driver?.stop();
    // The program may still be writing its caches while it ends.
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  };
  try {
    driver = await Driver.start({
      env: {
        HOME: join(root, 'home'),
        XDG_DATA_HOME: join(root, 'data'),
        XDG_CONFIG_HOME: join(root, 'config'),
        XDG_CACHE_HOME: join(root, 'cache'),
        // The web process's shader cache outlives the session by a moment.
        MESA_SHADER_CACHE_DISABLE: 'true',
        ...env,
      },
    });
    session = await driver.newSession(program);
    await session.waitFor(HOST_READY);
  } catch (error) {
    await stop();
    throw error;
  }
  return { root, driver, session, stop };
}

// For a test file: launches the program of KESMOR_PROGRAM before its tests
// and stops it after them. The returned object holds the session once the
// tests run.
export function driveProgram() {
  const program = process.env.KESMOR_PROGRAM;
  if (!program) throw new Error('set KESMOR_PROGRAM to the program to drive');
  const launched = {};
  before(async () => Object.assign(launched, await launchProgram(program)), { timeout: HOOK_TIMEOUT });
  after(async () => launched.stop?.(), { timeout: HOOK_TIMEOUT });
  return launched;
}

// Makes the fake AI peer at url the window's validated provider, answering as
// the model "kesmor-test" (the peer lists it), and waits until the model
// button shows it.
export async function useFakeProvider(session, url) {
  const saved = await session.executeAsync(
    `const [url, done] = arguments;
     const store = window.__KESMOR_SETTINGS__;
     store.ready.then(async () => {
       store.selectedProvider = 'ollama';
       store.updateConfig('ollama', { apiKey: '', baseUrl: url, model: 'kesmor-test' });
       store.setProviderValidated('ollama', true);
       await store.save();
       done(true);
     }, (error) => done(String(error)));`,
    [url],
  );
  if (saved !== true) throw new Error(`the settings were not saved: ${saved}`);
  await session.waitFor('return document.querySelector(\'[data-testid="open-models"]\')?.textContent.includes("kesmor-test");');
}
