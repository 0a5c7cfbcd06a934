import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { createRawSnippet, flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '$lib/i18n';
import Layout from './+layout.svelte';
import SettingsPage from './settings/+page.svelte';

const location = vi.hoisted(() => ({ pathname: '/' }));
vi.mock('$app/state', () => ({
  page: {
    get url() {
      return new URL(`app://localhost${location.pathname}`);
    },
  },
}));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$lib/host', () => ({
  invoke: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
  windowLabel: () => 'search',
}));

afterEach(() => {
  cleanup();
  setLocale('en');
});

const children = createRawSnippet(() => ({ render: () => '<p>page body</p>' }));

describe('root layout', () => {
  it.each([
    { path: '/', spotlightHidden: false, pageHidden: true },
    { path: '/settings', spotlightHidden: true, pageHidden: false },
    { path: '/settings/extra', spotlightHidden: false, pageHidden: true },
  ])('at $path mounts the spotlight and shows the role it needs', ({ path, spotlightHidden, pageHidden }) => {
    location.pathname = path;
    render(Layout, { children });
    expect(screen.getByTestId('spotlight')).toBeTruthy();
    expect(screen.getByTestId('spotlight-container').classList.contains('forced-hidden')).toBe(spotlightHidden);
    expect(screen.getByTestId('page').classList.contains('forced-hidden')).toBe(pageHidden);
  });
});

describe('settings page', () => {
  it.each([
    {
      locale: 'en',
      title: 'Settings',
      labels: ['General', 'AI & Models', 'MCP', 'Skills', 'Hooks', 'Subagents', 'Plugins', 'Brain', 'Security'],
    },
    {
      locale: 'pt',
      title: 'Configurações',
      labels: ['Geral', 'IA & Modelos', 'MCP', 'Skills', 'Hooks', 'Subagentes', 'Plugins', 'Cérebro', 'Segurança'],
    },
  ])('shows the nine tabs in $locale, starting at the first', ({ locale, title, labels }) => {
    setLocale(locale);
    render(SettingsPage);
    expect(screen.getByRole('heading', { name: title })).toBeTruthy();
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((tab) => tab.textContent?.trim())).toEqual(labels);
    expect(tabs.map((tab) => tab.getAttribute('aria-selected'))).toEqual(['true', ...Array(8).fill('false')]);
    expect(screen.getByText('Kesmor v0.1.0')).toBeTruthy();
  });

  it('selects a tab on click and redraws when the language changes', async () => {
    render(SettingsPage);
    await fireEvent.click(screen.getByRole('tab', { name: 'Security' }));
    expect(screen.getByRole('tab', { name: 'Security' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('tabpanel').getAttribute('aria-labelledby')).toBe('tab-security');
    setLocale('pt');
    flushSync();
    expect(screen.getByRole('tab', { name: 'Segurança' }).getAttribute('aria-selected')).toBe('true');
  });
});
