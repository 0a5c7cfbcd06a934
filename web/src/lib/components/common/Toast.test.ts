import { cleanup, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toastStore, type ToastType } from '$lib/stores/toast.store.svelte';
import Toast from './Toast.svelte';

// jsdom has no Web Animations; the transition is not what these tests check.
vi.mock('svelte/transition', () => ({ fly: () => ({ duration: 0 }) }));

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.runAllTimers();
  vi.useRealTimers();
});

describe('Toast', () => {
  it.each([
    { type: 'success', icon: 'lucide-circle-check', color: 'oklch(72.3% .219 149.579)' },
    { type: 'error', icon: 'lucide-circle-alert', color: 'oklch(63.7% .237 25.331)' },
    { type: 'info', icon: 'lucide-info', color: 'oklch(62.3% .214 259.815)' },
    { type: 'warning', icon: 'lucide-info', color: 'oklch(62.3% .214 259.815)' },
  ])('shows a $type notice with its colour and icon', ({ type, icon, color }) => {
    render(Toast);
    toastStore.showToast('Saved', type as ToastType);
    flushSync();
    const toast = screen.getByRole('status');
    expect(toast.textContent).toContain('Saved');
    expect(toast.querySelector(`svg.${icon}`)).not.toBeNull();
    const expected = document.createElement('span');
    expected.style.backgroundColor = color;
    expect((toast.querySelector('.bar') as HTMLElement).style.backgroundColor).toBe(expected.style.backgroundColor);
  });

  it('hides 3000 ms after the latest notice', () => {
    toastStore.showToast('first');
    vi.advanceTimersByTime(2000);
    toastStore.showToast('second', 'error');
    vi.advanceTimersByTime(2000);
    expect(toastStore.toast).toEqual({ message: 'second', type: 'error', visible: true });
    vi.advanceTimersByTime(1000);
    expect(toastStore.toast.visible).toBe(false);
    expect(toastStore.toast.message).toBe('second');
  });
});
