import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SecureStorage } from '$lib/stores/secureStorage';
import { SettingsStore } from '$lib/stores/settings.svelte';
import { ToastStore } from '$lib/stores/toast.store.svelte';
import { useFakeHost } from '$lib/stores/testing/fakeHost';
import endpoints from '$appconfig/endpoints.json';
import { DEFAULT_REPOSITORY_ENDPOINTS, repositoryEndpointsFrom } from './repositories';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);

const host = useFakeHost();
const loopback = { sitePrefix: 'http://localhost:9/site/', rawContentBaseUrl: 'http://localhost:9/raw', gitTreesApiBaseUrl: 'http://localhost:9/api' };

beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('repository endpoints', () => {
  it('default to the configuration the security policy is made from', () => {
    expect(DEFAULT_REPOSITORY_ENDPOINTS).toEqual(endpoints.repositories);
    expect(repositoryEndpointsFrom(null)).toEqual(endpoints.repositories);
  });

  it.each([
    { name: 'all three members', stored: loopback, expected: loopback },
    {
      name: 'slashes to even out',
      stored: { sitePrefix: 'http://localhost:9/site', rawContentBaseUrl: 'http://localhost:9/raw/', gitTreesApiBaseUrl: 'http://localhost:9/api//' },
      expected: loopback,
    },
  ])('take the stored value with $name', ({ stored, expected }) => {
    expect(repositoryEndpointsFrom(JSON.stringify(stored))).toEqual(expected);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'no JSON', stored: '{raw:' },
    { name: 'a list', stored: JSON.stringify([loopback]) },
    { name: 'a member missing', stored: JSON.stringify({ ...loopback, gitTreesApiBaseUrl: undefined }) },
    { name: 'a member that is no address', stored: JSON.stringify({ ...loopback, rawContentBaseUrl: 'raw' }) },
    { name: 'another scheme', stored: JSON.stringify({ ...loopback, rawContentBaseUrl: 'file:///etc' }) },
    { name: 'a query', stored: JSON.stringify({ ...loopback, gitTreesApiBaseUrl: 'http://localhost:9/api?x=1' }) },
  ])('fall back to the defaults, with a warning, for $name', ({ stored }) => {
    expect(repositoryEndpointsFrom(stored)).toEqual(DEFAULT_REPOSITORY_ENDPOINTS);
    expect(console.warn).toHaveBeenCalledOnce();
  });

  it('are read by every load of the settings and never written', async () => {
    host().seed({ repository_endpoints: JSON.stringify(loopback) });
    const store = new SettingsStore({ storage: new SecureStorage(), toasts: new ToastStore(), autoStart: false });
    await store.load();
    expect(store.repositoryEndpoints).toEqual(loopback);

    host().contents.repository_endpoints = 'no JSON';
    await store.load();
    expect(store.repositoryEndpoints).toEqual(DEFAULT_REPOSITORY_ENDPOINTS);
    await store.save();
    expect(host().writtenKeys()).not.toContain('repository_endpoints');
  });
});
