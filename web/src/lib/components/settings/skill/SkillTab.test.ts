import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installedPlugin } from '$lib/services/plugin/testSupport';
import { settingsStore } from '$lib/stores/settings.svelte';
import type { Plugin, Skill } from '$lib/stores/settingsRecords';
import { sealed, useFakeHost } from '$lib/stores/testing/fakeHost';
import { resetSettings } from '$lib/stores/testing/settingsReset';
import { newSkillId } from './skillRules';
import SkillTab from './SkillTab.svelte';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);

const host = useFakeHost();

// Imports run against a real server: the waits and the tests allow for a loaded machine.
vi.setConfig({ testTimeout: 30_000 });
const until = <T>(check: () => T) => vi.waitFor(check, { timeout: 10_000 });

const user = (id: string, fields: Partial<Skill> = {}): Skill => ({ id, name: id, description: `About ${id}`, enabled: true, origin: 'user', ...fields });
const fromKit = (id: string, fields: Partial<Skill> = {}): Skill => user(id, { origin: 'plugin', pluginName: 'Kit', ...fields });

async function showTab(skills: Skill[], plugins: Plugin[] = []) {
  host().seed({ skills: sealed(JSON.stringify(skills)), plugins: JSON.stringify(plugins) });
  resetSettings(settingsStore);
  await settingsStore.load();
  render(SkillTab);
}

// Each save ends with the event; a test waits for its saves before the next test's file.
const saved = (count = 1) =>
  until(() => expect(host().emitted.filter((e) => e.event === 'settings-updated')).toHaveLength(count));
const storedSkills = () => JSON.parse(Buffer.from((host().file.skills as string).slice(3), 'base64').toString()) as Skill[];

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('what the skills screen shows', () => {
  it('lists user skills first, then plugin groups, folded, leaving reserved skills out', async () => {
    await showTab([
      fromKit('k1'),
      user('mine'),
      fromKit('k2', { subagentId: 'agent' }),
      user('old', { origin: undefined }),
      user('orphan', { origin: 'plugin' }),
      fromKit('o1', { pluginName: 'Other' }),
    ]);
    expect(screen.getAllByRole('listitem').map((row) => within(row).getByRole('switch').getAttribute('aria-label'))).toEqual([
      'mine',
      'old',
    ]);
    const groups = screen.getAllByRole('region');
    expect(groups.map((group) => group.getAttribute('aria-label'))).toEqual(['Kit', 'Other']);
    expect(within(groups[0]).getByText('1 skills')).toBeTruthy();

    await fireEvent.click(within(groups[0]).getByRole('button', { name: /Expand/ }));
    expect(within(groups[0]).getAllByRole('listitem')).toHaveLength(1);
    expect(within(groups[0]).getByRole('button', { name: /Collapse/ })).toBeTruthy();
  });

  it.each([
    { name: 'no skill at all', skills: [], note: "Add skills to extend your AI's capabilities." },
    { name: 'only reserved skills', skills: [fromKit('k', { subagentId: 'a' })], note: 'Plugin skills are displayed in their respective subagent configuration' },
  ])('explains an empty screen with $name', async ({ skills, note }) => {
    await showTab(skills);
    expect(screen.getByText('No active skills')).toBeTruthy();
    expect(screen.getByText(note)).toBeTruthy();
  });
});

describe('editing skills', () => {
  it.each([
    { name: 'Git  Assistant', taken: [], id: 'git-assistant' },
    { name: 'Análise Rápida', taken: [], id: 'análise-rápida' },
    { name: 'Git Assistant', taken: ['git-assistant'], id: 'git-assistant-2' },
    { name: 'Git Assistant', taken: ['git-assistant', 'git-assistant-2'], id: 'git-assistant-3' },
  ])('gives "$name" the id $id', ({ name, taken, id }) => {
    expect(newSkillId(name, taken.map((t) => user(t)))).toBe(id);
  });

  it('creates two skills of one name under two ids, so deleting one keeps the other', async () => {
    await showTab([]);
    for (const round of [1, 2]) {
      await fireEvent.click(screen.getByRole('button', { name: 'New Skill' }));
      const editor = screen.getByRole('dialog', { name: 'New Skill' });
      expect(within(editor).getByRole('button', { name: 'Save' })).toHaveProperty('disabled', true);
      await fireEvent.input(within(editor).getByLabelText('Skill Name'), { target: { value: 'Git Assistant' } });
      await fireEvent.input(within(editor).getByLabelText('Content (Prompt / Rules)'), {
        target: { value: '# Rules\nUse short commits.\n' },
      });
      await fireEvent.click(within(editor).getByRole('button', { name: 'Save' }));
      await saved(round);
    }
    expect(storedSkills().map((s) => [s.id, s.content, s.origin])).toEqual([
      ['git-assistant', 'Use short commits.', 'user'],
      ['git-assistant-2', 'Use short commits.', 'user'],
    ]);

    await fireEvent.click(screen.getAllByRole('button', { name: 'Remove: Git Assistant' })[0]);
    await saved(3);
    expect(storedSkills().map((s) => s.id)).toEqual(['git-assistant-2']);
  });

  // A text area gives its text with line feeds only; the cleaning keeps a
  // heading ended by CR LF where such a text comes from elsewhere.
  it("saves an edit without its heading lines, keeping the skill's other fields", async () => {
    const [content, stored] = ['# Title\nOne line', 'One line'];
    await showTab([fromKit('k', { content: 'old' })]);
    await fireEvent.click(screen.getByRole('button', { name: /Expand/ }));
    await fireEvent.click(screen.getByRole('button', { name: 'Edit: k' }));
    const editor = screen.getByRole('dialog', { name: 'Edit Skill' });
    expect((within(editor).getByLabelText('Skill Name') as HTMLInputElement).value).toBe('k');
    await fireEvent.input(within(editor).getByLabelText('Content (Prompt / Rules)'), { target: { value: content } });
    await fireEvent.click(within(editor).getByRole('button', { name: 'Save' }));
    await saved();
    expect(storedSkills()).toEqual([fromKit('k', { content: stored })]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('closes the editor with Escape and with a click outside it', async () => {
    await showTab([]);
    await fireEvent.click(screen.getByRole('button', { name: 'New Skill' }));
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'New Skill' }));
    await fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('plugin groups', () => {
  it('shows the group on while its visible skills are, and a click switches all of them on', async () => {
    await showTab([fromKit('a'), fromKit('b'), fromKit('reserved', { enabled: false, subagentId: 'agent' })]);
    const toggle = screen.getByRole('switch', { name: 'Kit' });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    await fireEvent.click(toggle);
    await saved();
    expect(storedSkills().map((s) => s.enabled)).toEqual([true, true, true]);
    expect(toggle.getAttribute('aria-checked')).toBe('true');

    await fireEvent.click(toggle);
    await saved(2);
    expect(storedSkills().map((s) => s.enabled)).toEqual([false, false, false]);
    // The switch does not fold the group.
    expect(screen.queryAllByRole('listitem')).toHaveLength(0);
  });

  it('removes a plugin skill through its plugin, so it can be restored with its flag', async () => {
    const plugin = installedPlugin({
      skills: ['a', 'b'].map((id) => ({ id, name: id, description: '', path: `skills/${id}/SKILL.md`, content: '', enabled: true })),
    });
    await showTab([fromKit('a', { enabled: false }), fromKit('b')], [plugin]);
    await fireEvent.click(screen.getByRole('button', { name: /Expand/ }));
    await fireEvent.click(screen.getByRole('button', { name: 'Remove: a' }));
    await saved();
    expect(storedSkills().map((s) => s.id)).toEqual(['b']);
    expect(JSON.parse(host().file.plugins as string)[0].skills[0]).toMatchObject({ id: 'a', enabled: false, removed: true });
  });

  it('removes a whole group, reserved skills too', async () => {
    await showTab([fromKit('a'), user('mine'), fromKit('r', { subagentId: 'agent' })], [installedPlugin()]);
    await fireEvent.click(screen.getByRole('button', { name: 'Remove: Kit' }));
    await saved();
    expect(storedSkills().map((s) => s.id)).toEqual(['mine']);
    expect(screen.queryByRole('region')).toBeNull();
  });
});
