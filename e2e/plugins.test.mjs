// A marketplace served by the fake repository site is imported through the
// real settings screens in the real web view (its security policy and the
// site's CORS answers included), and the spotlight window sees the plugins.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { generateMarketplace } from '../testing/fake-repository/marketplaces.mjs';
import { loadFixture, startFakeRepository } from '../testing/fake-repository/server.mjs';
import { HOOK_TIMEOUT, launchProgram } from './webdriver.mjs';

const launched = {};
let site;

before(async () => {
  if (!process.env.KESMOR_PROGRAM) throw new Error('set KESMOR_PROGRAM to the program to drive');
  site = await startFakeRepository();
  site.addRepository('acme', 'market', loadFixture('market'));
  // The settings file as the program finds it: the repository addresses
  // point at the fake site.
  const root = mkdtempSync(join(tmpdir(), 'kesmor-e2e-'));
  const folder = join(root, 'data', 'com.kesmor.desktop');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'quilm-secure.dat'), JSON.stringify({ repository_endpoints: JSON.stringify(site.endpoints) }), {
    mode: 0o600,
  });
  Object.assign(launched, await launchProgram(process.env.KESMOR_PROGRAM, root));
}, { timeout: HOOK_TIMEOUT });

after(async () => {
  await launched.stop?.();
  await site?.close();
}, { timeout: HOOK_TIMEOUT });

// The picker has read every agent's file: its progress line is gone.
const READ = 'return !!document.querySelector("#marketplace-title") && !document.querySelector("[role=dialog] footer [role=status]");';

// Saves a screenshot of the current window when KESMOR_SCREENSHOTS names a folder.
async function snap(session, name) {
  const folder = process.env.KESMOR_SCREENSHOTS;
  if (!folder) return;
  // Two frames, so what the last change drew is on screen.
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  writeFileSync(join(folder, `${name}.png`), await session.screenshot());
}

test('a marketplace imports through the plugins screen, and the spotlight sees it', async () => {
  const { session } = launched;
  const [spotlight] = await session.waitForHandles(1);
  assert.deepEqual(await session.invoke('open_settings_window'), { value: null });
  const settingsWindow = (await session.waitForHandles(2)).find((handle) => handle !== spotlight);
  await session.switchTo(settingsWindow);
  await session.waitFor('return location.pathname === "/settings" && document.readyState === "complete";');
  assert.deepEqual(await session.settings('store.repositoryEndpoints'), { value: site.endpoints });

  await session.click('#tab-plugins');
  await session.click('section.tab header button');
  await session.type('#import-plugin-address', 'acme/market');
  await snap(session, 'plugins-import');
  await session.click('button[form="import-plugin-form"]');

  // The catalogue opens the picker; once the agents' files are read,
  // ticking the analyst ticks what it needs.
  await session.waitFor('return !!document.querySelector("#marketplace-title");');
  await session.waitFor(READ, 60000);
  await session.click('[role="dialog"] [role="tab"]:nth-child(2)');
  await session.click('#market-agent-analyst');
  await snap(session, 'plugins-marketplace');
  const ticked = await session.execute(
    'return [...document.querySelectorAll("[role=dialog] input[type=checkbox]:checked")].map((box) => box.id);',
  );
  assert.deepEqual(ticked, ['market-agent-analyst', 'market-agent-helper']);
  await session.click('[role="dialog"] footer button.primary');

  await session.waitFor('return !document.querySelector("#marketplace-title");', 60000);
  const names = await session.settings('store.plugins.map((plugin) => plugin.manifest.name)');
  assert.deepEqual(names, { value: ['Data Tools', 'Charts', 'Analyst', 'Helper'] });
  assert.deepEqual(
    await session.settings('store.mcpServers.map((server) => [server.name, server.enabled, server.pluginName])'),
    { value: [['sqlite', false, 'Data Tools']] },
  );
  await snap(session, 'plugins-installed');

  // Every request was a plain GET from the app's origin.
  assert.ok(site.log.length > 0);
  for (const entry of site.log) assert.deepEqual([entry.method, entry.origin], ['GET', 'app://localhost']);

  // The other window reloads its settings on the save's event.
  await session.switchTo(spotlight);
  await session.waitFor(
    'return window.__KESMOR_SETTINGS__?.plugins.map((plugin) => plugin.manifest.name).join() === "Data Tools,Charts,Analyst,Helper";',
  );
  await session.waitFor('return window.__KESMOR_SETTINGS__?.skills.some((skill) => skill.name === "DATA TOOLS");');

  // The skills screen shows what the plugins brought.
  await session.switchTo(settingsWindow);
  await session.click('#tab-skills');
  await session.waitFor('return document.querySelectorAll("section.group").length > 0;');
  await snap(session, 'skills');
});

test('editing one of two plugins of a marketplace adds to that one, and a failure leaves the picker buttons clear', async () => {
  const { session } = launched;
  site.addRepository('acme', 'toolkit', generateMarketplace({ plugins: 6 }));
  await session.click('#tab-plugins');
  await session.click('section.tab header button');
  await session.type('#import-plugin-address', 'acme/toolkit');
  await session.click('button[form="import-plugin-form"]');
  await session.waitFor(READ, 60000);
  await session.click('#market-plugin-business-analytics');
  await session.click('#market-plugin-review-analytics');
  await session.click('[role="dialog"] footer button.primary');
  await session.waitFor('return document.querySelector(".toast")?.textContent.includes("2 plugins imported successfully!");', 60000);
  const first = await session.settings('store.plugins.find((plugin) => plugin.id === "business-analytics")');
  assert.equal(first.value.skills.length, 3);

  await session.click('button[aria-label="Edit: review-analytics"]');
  await session.waitFor(READ, 60000);
  assert.equal(await session.text('#marketplace-title'), 'Add more items');
  const locked = await session.execute('return [...document.querySelectorAll("[role=dialog] input[type=checkbox]:disabled")].map((box) => box.id);');
  assert.deepEqual(locked, ['market-plugin-business-analytics', 'market-plugin-review-analytics']);

  // The next entry's manifest cannot be read: the error toast shows while
  // the picker stays open, beside its buttons rather than over them.
  for (const path of ['.claude-plugin/plugin.json', 'plugin.json']) {
    site.fault(`/raw/acme/toolkit/main/plugins/cloud-analytics/${path}`, { status: 500 });
  }
  await session.click('#market-plugin-cloud-analytics');
  await session.click('[role="dialog"] footer button.primary');
  await session.waitFor('return document.querySelector(".toast")?.textContent.includes("Could not find a valid plugin.json");', 60000);
  await snap(session, 'plugins-error-over-picker');
  const covered = await session.execute(`
    const toast = document.querySelector('.toast').getBoundingClientRect();
    return [...document.querySelectorAll('[role=dialog] footer button')].filter((button) => {
      const r = button.getBoundingClientRect();
      return r.left < toast.right && toast.left < r.right && r.top < toast.bottom && toast.top < r.bottom;
    }).map((button) => button.textContent.trim());`);
  assert.deepEqual(covered, []);

  site.reset();
  await session.click('[role="dialog"] footer button.primary');
  await session.waitFor('return !document.querySelector("#marketplace-title");', 60000);
  const edited = await session.settings('store.plugins.find((plugin) => plugin.id === "review-analytics")');
  assert.deepEqual(edited.value.subPaths, ['plugins/cloud-analytics']);
  assert.equal(edited.value.skills.length, 6);
  assert.deepEqual(await session.settings('store.plugins.find((plugin) => plugin.id === "business-analytics")'), first);
});
