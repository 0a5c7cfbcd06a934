// The language chosen in the settings window is the language of both windows
// at once, and of every settings window opened after.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { driveProgram } from './webdriver.mjs';

const program = driveProgram();

// The settings page once its screens have mounted.
const SETTINGS_PAGE = 'return location.pathname === "/settings" && !!document.querySelector("#tab-ai");';

// The settings window's own title (what the window manager and the task bar
// show), once it is the expected one or after a while.
async function windowTitle(expected) {
  const session = program.session;
  const deadline = Date.now() + 10000;
  for (;;) {
    const { value } = await session.invoke('plugin:window|title', { label: 'settings' });
    if (value === expected || Date.now() > deadline) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** The settings frame as the user reads it once it is in the language: window title, title, tab labels and the document's language. */
async function frame(lang) {
  const session = program.session;
  await session.waitFor(SETTINGS_PAGE);
  await session.waitFor(`return document.documentElement.lang === ${JSON.stringify(lang)};`, 5000).catch(() => {});
  const title = await session.text('.sidebar .title');
  return {
    lang: await session.execute('return document.documentElement.lang;'),
    window: await windowTitle(title),
    title,
    tabs: [await session.text('#tab-general'), await session.text('#tab-ai')],
  };
}

test('choosing Portuguese turns both windows, and the next settings window, to Portuguese', async () => {
  const session = program.session;
  const [spotlight] = await session.waitForHandles(1);
  assert.deepEqual(await session.settings('store.locale'), { value: 'en' });
  assert.equal(await session.execute('return document.documentElement.lang;'), 'en');

  assert.deepEqual(await session.invoke('open_settings_window'), { value: null });
  const settingsWindow = (await session.waitForHandles(2)).find((handle) => handle !== spotlight);
  await session.switchTo(settingsWindow);
  assert.deepEqual(await frame('en'), { lang: 'en', window: 'Settings', title: 'Settings', tabs: ['General', 'AI & Models'] });

  await session.click('#general-language option[value="pt"]');
  assert.deepEqual(await frame('pt'), { lang: 'pt', window: 'Configurações', title: 'Configurações', tabs: ['Geral', 'IA & Modelos'] });

  // The spotlight hears of the change and follows it.
  await session.switchTo(spotlight);
  await session.waitFor('return document.documentElement.lang === "pt";');
  assert.deepEqual(await session.settings('store.locale'), { value: 'pt' });

  // A settings window opened afresh starts in the kept language.
  await session.switchTo(settingsWindow);
  await session.closeWindow();
  await session.switchTo(spotlight);
  assert.deepEqual(await session.invoke('open_settings_window'), { value: null });
  const reopened = (await session.waitForHandles(2)).find((handle) => handle !== spotlight);
  assert.notEqual(reopened, settingsWindow);
  await session.switchTo(reopened);
  assert.deepEqual(await frame('pt'), { lang: 'pt', window: 'Configurações', title: 'Configurações', tabs: ['Geral', 'IA & Modelos'] });
});
