import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { setLocale, t } from '$lib/i18n';
import { HOOK_RESULTS_KEY, type HookResult } from '$lib/services/scheduler/hookScheduler.svelte';
import { settingsStore } from '$lib/stores/settings.svelte';
import type { Hook, Subagent } from '$lib/stores/settingsRecords';
import { sealed, useFakeHost } from '$lib/stores/testing/fakeHost';
import { resetSettings } from '$lib/stores/testing/settingsReset';
import HookTab from './HookTab.svelte';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);

const host = useFakeHost();
const until = <T>(check: () => T) => vi.waitFor(check, { timeout: 10_000 });

const cron = (id: string, expression: string | undefined, fields: Partial<Hook> = {}): Hook => ({
  id,
  name: `Hook ${id}`,
  prompt: `Prompt ${id}`,
  trigger: { type: 'cron', cronExpression: expression },
  enabled: true,
  origin: 'user',
  ...fields,
});
const agent = (id: string, name: string): Subagent => ({
  id,
  name,
  description: '',
  provider: 'openai',
  model: 'm',
  systemPrompt: '',
  mcpServerIds: [],
  skillIds: [],
  enabled: false,
  osIntegrationEnabled: false,
  webSearchEnabled: false,
});

async function showTab(hooks: Hook[], subagents: Subagent[] = []) {
  host().seed({ hooks: sealed(JSON.stringify(hooks)), subagents: sealed(JSON.stringify(subagents)) });
  resetSettings(settingsStore);
  await settingsStore.load();
  render(HookTab);
}

const saves = () => host().emitted.filter((e) => e.event === 'settings-updated').length;
const storedHooks = () => JSON.parse(Buffer.from((host().contents.hooks as string).slice(3), 'base64').toString()) as Hook[];
const rows = () => screen.queryAllByTestId('hook-row');

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the hook rows', () => {
  it('show the trigger, origin, agent and run button as each hook has them', async () => {
    await showTab(
      [
        cron('a', '0 8 * * *'),
        cron('b', '7 7 * * 1', { subagentId: 'sa', origin: 'plugin', pluginName: 'Kit', description: 'From a kit' }),
        { id: 'c', name: 'Hook c', prompt: 'p', trigger: { type: 'manual' }, enabled: false, subagentId: 'gone' },
      ],
      [agent('sa', 'Writer')],
    );
    const [a, b, c] = rows();
    expect(within(a).getByText('Daily at 8am')).toBeTruthy();
    expect(within(a).getByText('Main Agent (General)')).toBeTruthy();
    expect(within(a).queryByRole('button', { name: /Run Now/ })).toBeNull();
    expect(within(b).getByText('7 7 * * 1')).toBeTruthy();
    expect(within(b).getByText('Plugin: Kit')).toBeTruthy();
    expect(within(b).getByText('Writer')).toBeTruthy();
    expect(within(b).getByText('From a kit')).toBeTruthy();
    expect(within(c).getAllByText('Manual')).toHaveLength(1);
    expect(within(c).getByText('Main Agent (General)')).toBeTruthy();
    expect(within(c).getByRole('button', { name: 'Run Now: Hook c' })).toBeTruthy();
    expect(within(c).getByRole('switch').getAttribute('title')).toBe('Enable');
  });

  it('switches and deletes at once, saving each change', async () => {
    await showTab([cron('a', '* * * * *'), cron('b', '* * * * *')]);
    await fireEvent.click(within(rows()[0]).getByRole('switch'));
    await until(() => expect(saves()).toBe(1));
    await fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Remove: Hook b' }));
    await until(() => expect(saves()).toBe(2));
    expect(storedHooks()).toEqual([{ ...cron('a', '* * * * *'), enabled: false }]);
  });

  it('tells the user when a save fails', async () => {
    await showTab([cron('a', '* * * * *')]);
    host().fail('plugin:store|save', 'disk full');
    await fireEvent.click(within(rows()[0]).getByRole('switch'));
    await until(() => expect(settingsStore.toast.message).toContain('disk full'));
    expect(settingsStore.toast.type).toBe('error');
  });
});

describe('the hook editor', () => {
  it('makes a new hook that runs every minute when the schedule is left alone', async () => {
    await showTab([]);
    await fireEvent.click(screen.getByRole('button', { name: /New Hook/ }));
    const save = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    expect((screen.getByLabelText('Schedule') as HTMLSelectElement).value).toBe('custom');
    expect((screen.getByLabelText('Cron Expression') as HTMLInputElement).value).toBe('* * * * *');
    expect(save.disabled).toBe(true);
    await fireEvent.input(screen.getByLabelText('Hook Name'), { target: { value: 'Tick' } });
    expect(save.disabled).toBe(true);
    await fireEvent.input(screen.getByLabelText('Prompt'), { target: { value: 'Say the time' } });
    await fireEvent.click(save);
    await until(() => expect(saves()).toBe(1));
    const [stored] = storedHooks();
    expect(stored).toEqual({
      id: expect.stringMatching(/^[0-9a-f-]{36}$/),
      name: 'Tick',
      prompt: 'Say the time',
      trigger: { type: 'cron', cronExpression: '* * * * *' },
      enabled: true,
      origin: 'user',
    });
  });

  it.each([
    { locale: 'en', typed: '* * * * *0 12 15 * *', reason: 'This expression has 9 fields; a cron expression has five, separated by spaces.' },
    { locale: 'en', typed: '  ', reason: 'Enter a cron expression: five fields separated by spaces.' },
    { locale: 'pt', typed: '0 12', reason: 'Esta expressão tem 2 campos; uma expressão cron tem cinco, separados por espaços.' },
    { locale: 'pt', typed: '15', reason: 'Esta expressão tem 1 campo; uma expressão cron tem cinco, separados por espaços.' },
  ])('refuses to save "$typed" in $locale, saying why under the field until it is mended', async ({ locale, typed, reason }) => {
    await showTab([]);
    // After the load, which takes the stored language.
    setLocale(locale);
    onTestFinished(() => void setLocale('en'));
    await tick();
    await fireEvent.click(screen.getByRole('button', { name: new RegExp(t('hooks.newHook')) }));
    await fireEvent.input(screen.getByLabelText(t('hooks.nameLabel')), { target: { value: 'Payroll' } });
    await fireEvent.input(screen.getByLabelText(t('hooks.promptLabel')), { target: { value: 'Remind me' } });
    const field = screen.getByLabelText(t('hooks.cronExpression')) as HTMLInputElement;
    await fireEvent.input(field, { target: { value: typed } });
    expect(screen.queryByRole('alert')).toBeNull();

    await fireEvent.click(screen.getByRole('button', { name: t('common.save') }));
    expect(screen.getByRole('alert').textContent).toBe(reason);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(document.activeElement).toBe(field);
    expect(saves()).toBe(0);

    await fireEvent.input(field, { target: { value: '0 12 15 * *' } });
    expect(screen.queryByRole('alert')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: t('common.save') }));
    await until(() => expect(saves()).toBe(1));
    expect(storedHooks()[0].trigger).toEqual({ type: 'cron', cronExpression: '0 12 15 * *' });
  });

  it.each([
    { name: 'a preset opens as the preset', expression: '0 12 * * *', schedule: '0 12 * * *', custom: null },
    { name: 'another expression opens as custom', expression: '5 4 * * *', schedule: 'custom', custom: '5 4 * * *' },
    { name: 'no expression opens as every minute', expression: undefined, schedule: 'custom', custom: '* * * * *' },
  ])('$name', async ({ expression, schedule, custom }) => {
    await showTab([cron('a', expression)]);
    await fireEvent.click(screen.getByRole('button', { name: 'Edit: Hook a' }));
    expect((screen.getByLabelText('Schedule') as HTMLSelectElement).value).toBe(schedule);
    const field = screen.queryByLabelText('Cron Expression') as HTMLInputElement | null;
    expect(field?.value ?? null).toBe(custom);
  });

  it('merges the result, dropping what it leaves out, keeping switch, origin, plugin and a lost agent', async () => {
    await showTab([cron('a', '0 8 * * *', { enabled: false, origin: 'plugin', pluginName: 'Kit', description: 'kept', subagentId: 'gone' })]);
    await fireEvent.click(screen.getByRole('button', { name: 'Edit: Hook a' }));
    expect((screen.getByLabelText('Responsible Agent') as HTMLSelectElement).value).toBe('');
    await fireEvent.change(screen.getByLabelText('Trigger Type'), { target: { value: 'manual' } });
    expect(screen.queryByLabelText('Schedule')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await until(() => expect(saves()).toBe(1));
    expect(storedHooks()).toEqual([
      {
        id: 'a',
        enabled: false,
        name: 'Hook a',
        description: 'kept',
        prompt: 'Prompt a',
        trigger: { type: 'manual' },
        subagentId: 'gone',
        origin: 'plugin',
        pluginName: 'Kit',
      },
    ]);
  });

  it('turns a manual hook back into a cron one from custom every minute, with a chosen preset or agent', async () => {
    await showTab([{ id: 'm', name: 'M', prompt: 'p', trigger: { type: 'manual' }, enabled: true }], [agent('sa', 'Writer')]);
    await fireEvent.click(screen.getByRole('button', { name: 'Edit: M' }));
    await fireEvent.change(screen.getByLabelText('Trigger Type'), { target: { value: 'cron' } });
    expect((screen.getByLabelText('Cron Expression') as HTMLInputElement).value).toBe('* * * * *');
    await fireEvent.change(screen.getByLabelText('Schedule'), { target: { value: '0 9 * * 0' } });
    await fireEvent.change(screen.getByLabelText('Responsible Agent'), { target: { value: 'sa' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await until(() => expect(saves()).toBe(1));
    expect(storedHooks()[0]).toMatchObject({ trigger: { type: 'cron', cronExpression: '0 9 * * 0' }, subagentId: 'sa' });
  });
});

describe('the history', () => {
  const result = (id: string, fields: Partial<HookResult> = {}): HookResult => ({
    id,
    name: `Run ${id}`,
    prompt: `Prompt ${id}`,
    response: `Answer ${id}`,
    timestamp: Date.UTC(2026, 0, 14, 10, 16),
    model: 'gpt',
    provider: 'openai',
    ...fields,
  });

  it('shows a run with its tokens and tools, and renders its text without running anything', async () => {
    localStorage.setItem(
      HOOK_RESULTS_KEY,
      JSON.stringify([
        result('new', {
          response: '**bold** <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>',
          toolsUsed: ['native__read_file'],
          promptTokens: 12,
          completionTokens: 3,
        }),
        result('old'),
      ]),
    );
    await showTab([]);
    await fireEvent.click(screen.getByRole('button', { name: /Execution History/ }));
    expect(screen.getByText('Select an execution to view details')).toBeTruthy();
    await fireEvent.click(screen.getByText('Run new'));
    expect(screen.getByText(/Input: 12 → Output:\s*3 \(15\)/)).toBeTruthy();
    expect(screen.getByText('native__read_file')).toBeTruthy();
    const response = screen.getByTestId('hook-response');
    expect(response.querySelector('strong')?.textContent).toBe('bold');
    expect(response.querySelector('script')).toBeNull();
    expect(response.innerHTML).not.toContain('onerror');
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();

    await fireEvent.click(screen.getByText('Run old'));
    expect(screen.queryByText(/Input:/)).toBeNull();
  });

  it('removes one run or all, and does not follow later runs', async () => {
    localStorage.setItem(HOOK_RESULTS_KEY, JSON.stringify([result('a'), result('b')]));
    await showTab([]);
    await fireEvent.click(screen.getByRole('button', { name: /Execution History/ }));
    await fireEvent.click(screen.getByText('Run a'));
    localStorage.setItem(HOOK_RESULTS_KEY, JSON.stringify([result('c'), result('a'), result('b')]));
    expect(screen.queryByText('Run c')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Delete this execution: Run a' }));
    expect(screen.getByText('Select an execution to view details')).toBeTruthy();
    expect(screen.getByText('Run c')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Clear All' }));
    expect(screen.getByText('No executions recorded')).toBeTruthy();
    expect(localStorage.getItem(HOOK_RESULTS_KEY)).toBeNull();
  });
});
