import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '$lib/i18n';
import { settingsStore, type UserMemory } from '$lib/stores/settings.svelte';
import { sealed, useFakeHost } from '$lib/stores/testing/fakeHost';
import { resetSettings } from '$lib/stores/testing/settingsReset';
import { toastStore } from '$lib/stores/toast.store.svelte';
import MemoryTab from './MemoryTab.svelte';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);

const host = useFakeHost();

const STORED: UserMemory[] = [
  { id: 'm1', content: 'Meu nome é Ana', category: 'Personal', createdAt: '2025-01-15T10:00:00.000Z' },
  { id: 'm2', content: 'Trabalho com design', category: 'Work', createdAt: '2025-02-01T08:30:00.000Z', enabled: false },
];

async function showTab(memories: UserMemory[] = STORED, locale = 'en') {
  host().seed({ memories: sealed(JSON.stringify(memories)), locale });
  resetSettings(settingsStore);
  await settingsStore.load();
  host().calls.length = 0;
  render(MemoryTab);
}

/** The list as the settings file holds it after the save that follows a change. */
async function storedList(): Promise<UserMemory[]> {
  await vi.waitFor(() => expect(host().emitted.map((e) => e.event)).toContain('settings-updated'));
  host().emitted.length = 0;
  const encrypted = host().file.memories as string;
  return JSON.parse(Buffer.from(encrypted.slice(3), 'base64').toString('utf8'));
}

const rows = () => screen.getAllByRole('listitem');
const dialog = () => screen.getByRole('dialog');
const contentField = () => within(dialog()).getByLabelText('Content') as HTMLTextAreaElement;
const saveButton = () => within(dialog()).getByRole('button', { name: 'Save' }) as HTMLButtonElement;

beforeEach(() => {
  toastStore.toast = { message: '', type: 'info', visible: false };
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setLocale('en');
});

describe('memory settings', () => {
  it('shows each memory with its category, date and switch', async () => {
    await showTab();
    const [first, second] = rows();
    expect(within(first).getByText('Personal')).toBeTruthy();
    expect(within(first).getByText('1/15/2025')).toBeTruthy();
    expect(within(first).getByRole('switch', { name: 'Use in conversations' }).getAttribute('aria-checked')).toBe('true');
    expect(within(second).getByRole('switch', { name: 'Use in conversations' }).getAttribute('aria-checked')).toBe('false');
    expect(second.classList.contains('off')).toBe(true);
  });

  it('writes the date in the interface language', async () => {
    await showTab(STORED, 'pt');
    expect(within(rows()[0]).getByText('15/01/2025')).toBeTruthy();
    expect(within(rows()[0]).getByText('Pessoal')).toBeTruthy();
  });

  it('puts a new memory first, without an enabled flag', async () => {
    await showTab();
    await fireEvent.click(screen.getByRole('button', { name: 'Add Memory' }));
    expect(within(dialog()).getByRole('heading', { name: 'New Memory' })).toBeTruthy();
    expect((within(dialog()).getByLabelText('Category') as HTMLSelectElement).value).toBe('Personal');
    expect(document.activeElement).toBe(contentField());

    await fireEvent.change(within(dialog()).getByLabelText('Category'), { target: { value: 'Project' } });
    await fireEvent.input(contentField(), { target: { value: 'Projeto Atlas entrega em março' } });
    await fireEvent.click(saveButton());

    expect(screen.queryByRole('dialog')).toBeNull();
    const [created, ...rest] = await storedList();
    expect(created).toEqual({
      id: expect.stringMatching(/^[0-9a-f-]{36}$/),
      content: 'Projeto Atlas entrega em março',
      category: 'Project',
      createdAt: expect.stringMatching(/^\d{4}-\d\d-\d\dT/),
    });
    expect(rest).toEqual(STORED);
    expect(within(rows()[0]).getByText('Projeto Atlas entrega em março')).toBeTruthy();
  });

  it('switches a memory off, then on again', async () => {
    await showTab([STORED[0]]);
    const toggle = () => fireEvent.click(screen.getByRole('switch', { name: 'Use in conversations' }));

    await toggle();
    expect((await storedList())[0].enabled).toBe(false);
    expect(rows()[0].classList.contains('off')).toBe(true);
    await toggle();
    expect((await storedList())[0].enabled).toBe(true);
    expect(screen.getByRole('switch', { name: 'Use in conversations' }).getAttribute('aria-checked')).toBe('true');
  });

  it('edits a memory in place, keeping its id, date and flag', async () => {
    await showTab();
    await fireEvent.click(within(rows()[1]).getByRole('button', { name: 'Edit memory' }));
    expect(within(dialog()).getByRole('heading', { name: 'Edit Memory' })).toBeTruthy();
    expect(contentField().value).toBe('Trabalho com design');

    await fireEvent.input(contentField(), { target: { value: 'Trabalho com design de produto' } });
    await fireEvent.change(within(dialog()).getByLabelText('Category'), { target: { value: 'Context' } });
    await fireEvent.click(saveButton());

    expect(await storedList()).toEqual([
      STORED[0],
      { ...STORED[1], content: 'Trabalho com design de produto', category: 'Context' },
    ]);
  });

  it('saves blanks but not the empty text', async () => {
    await showTab([]);
    await fireEvent.click(screen.getByRole('button', { name: 'Add Memory' }));
    expect(saveButton().disabled).toBe(true);
    await fireEvent.click(saveButton());
    expect(dialog()).toBeTruthy();

    await fireEvent.input(contentField(), { target: { value: '   ' } });
    expect(saveButton().disabled).toBe(false);
    await fireEvent.click(saveButton());
    expect((await storedList()).map((m) => m.content)).toEqual(['   ']);
  });

  it.each([
    { name: 'Escape', close: () => fireEvent.keyDown(window, { key: 'Escape' }) },
    { name: 'the backdrop', close: () => fireEvent.click(screen.getByTestId('modal-backdrop')) },
    { name: 'Cancel', close: () => fireEvent.click(within(dialog()).getByRole('button', { name: 'Cancel' })) },
  ])('closes the dialog on $name without saving', async ({ close }) => {
    await showTab();
    await fireEvent.click(within(rows()[0]).getByRole('button', { name: 'Edit memory' }));
    await fireEvent.input(contentField(), { target: { value: 'mudado' } });
    await fireEvent.click(dialog());
    expect(dialog()).toBeTruthy();

    await close();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(settingsStore.memories).toEqual(STORED);
    expect(host().writtenKeys()).toEqual([]);
  });

  it('shows the empty state once the last memory is deleted', async () => {
    await showTab([STORED[0]]);
    expect(screen.queryByText('No memories yet')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Delete memory' }));

    expect(screen.getByText('No memories yet')).toBeTruthy();
    expect(await storedList()).toEqual([]);
  });

  it('tells of a refused save and keeps the change in the list', async () => {
    await showTab();
    host().fail('encrypt_value', 'SECURE_STORE_UNAVAILABLE: Cannot store sensitive data without the settings store service.');
    await fireEvent.click(screen.getByRole('button', { name: 'Add Memory' }));
    await fireEvent.input(contentField(), { target: { value: 'Nova' } });
    await fireEvent.click(saveButton());

    expect(screen.queryByRole('dialog')).toBeNull();
    await vi.waitFor(() => expect(toastStore.toast.visible).toBe(true));
    expect(toastStore.toast).toMatchObject({
      type: 'error',
      message: 'Could not save the settings: SECURE_STORE_UNAVAILABLE: Cannot store sensitive data without the settings store service.',
    });
    expect(rows().map((row) => within(row).getByText(/Nova|Meu nome|Trabalho/).textContent)).toEqual([
      'Nova',
      'Meu nome é Ana',
      'Trabalho com design',
    ]);
  });
});
