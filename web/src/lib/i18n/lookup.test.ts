import { afterEach, describe, expect, it, vi } from 'vitest';
import { MessageCatalogue } from './lookup';
import { chooseInitialLocale, normaliseLocale } from './i18n.svelte';

const catalogue = new MessageCatalogue('en');
catalogue.register('en', {
  greeting: 'Hello {name}',
  empty: '',
  onlyEnglish: 'English only',
  count: '{count} items',
  markup: '<b>{name}</b> & co',
  prompt: 'Tools:\n{TOOLS}\n{"json": true}',
  nested: { deep: { key: 'Deep' } },
});
catalogue.register('pt', {
  greeting: 'Olá {name}',
  empty: '',
  count: '{count} itens',
  markup: '<b>{name}</b> & cia',
  prompt: 'Ferramentas:\n{TOOLS}\n{"json": true}',
  nested: { deep: { key: 'Fundo' } },
});

afterEach(() => vi.restoreAllMocks());

describe('lookup', () => {
  it.each([
    { name: 'a text in the live language', locale: 'pt', key: 'nested.deep.key', values: undefined, out: 'Fundo' },
    { name: 'a miss in the live language falls back to English', locale: 'pt', key: 'onlyEnglish', values: undefined, out: 'English only' },
    { name: 'a regional tag falls back to its language', locale: 'pt-BR', key: 'greeting', values: { name: 'Ana' }, out: 'Olá Ana' },
    { name: 'an empty text is a text', locale: 'pt', key: 'empty', values: undefined, out: '' },
    { name: 'no values keeps braces and JSON as stored', locale: 'en', key: 'prompt', values: undefined, out: 'Tools:\n{TOOLS}\n{"json": true}' },
    { name: 'values fill placeholders', locale: 'en', key: 'greeting', values: { name: 'report.pdf' }, out: 'Hello report.pdf' },
    { name: 'numbers have no grouping', locale: 'pt', key: 'count', values: { count: 1000 }, out: '1000 itens' },
    { name: 'zero is written', locale: 'en', key: 'count', values: { count: 0 }, out: '0 items' },
    { name: 'null gives the empty text', locale: 'en', key: 'greeting', values: { name: null }, out: 'Hello ' },
    { name: 'false gives the empty text', locale: 'en', key: 'greeting', values: { name: false }, out: 'Hello ' },
    { name: 'markup is plain text', locale: 'en', key: 'markup', values: { name: 'x' }, out: '<b>x</b> & co' },
  ])('$name', ({ locale, key, values, out }) => {
    expect(catalogue.lookup(locale, key, values)).toBe(out);
  });

  it.each([
    { name: 'a key that no table holds gives the key', key: 'memory.categories.Hobby', values: undefined, out: 'memory.categories.Hobby' },
    { name: 'a missing value gives the text unformatted', key: 'greeting', values: { other: 1 }, out: 'Hello {name}' },
    { name: 'a text that is not message syntax gives the text', key: 'prompt', values: { TOOLS: 'x' }, out: 'Tools:\n{TOOLS}\n{"json": true}' },
  ])('$name, with a warning', ({ key, values, out }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(catalogue.lookup('en', key, values)).toBe(out);
    expect(warn).toHaveBeenCalledOnce();
  });
});

describe('window language', () => {
  const storage = (value: string | null) => ({ getItem: () => value });

  it.each([
    { name: 'pt-BR starts in Portuguese', storage: storage('pt-BR'), out: 'pt' },
    { name: 'pt starts in Portuguese', storage: storage('pt'), out: 'pt' },
    { name: 'es starts in English', storage: storage('es'), out: 'en' },
    { name: 'no value starts in English', storage: storage(null), out: 'en' },
    { name: 'no storage starts in English', storage: undefined, out: 'en' },
    {
      name: 'storage that refuses access starts in English',
      storage: { getItem: () => { throw new DOMException('denied', 'SecurityError'); } },
      out: 'en',
    },
  ])('$name', ({ storage, out }) => {
    expect(chooseInitialLocale(storage)).toBe(out);
  });

  it.each([
    ['pt-PT', 'pt'],
    ['pt', 'pt'],
    ['en-US', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ])('normalises %s to %s', (value, out) => {
    expect(normaliseLocale(value)).toBe(out);
  });

  it('reads the stored language when the module loads, and follows setLocale', async () => {
    localStorage.setItem('locale', 'pt-BR');
    vi.resetModules();
    const i18n = await import('./index');
    expect(i18n.getLocale()).toBe('pt');
    expect(i18n.t('settings.title')).toBe('Configurações');
    expect(document.documentElement.lang).toBe('pt');

    const seen: string[] = [];
    const stop = i18n.t.subscribe((translate) => seen.push(translate('tabs.brain')));
    expect(i18n.setLocale('en-GB')).toBe('en');
    stop();
    i18n.setLocale('pt');
    expect(seen).toEqual(['Cérebro', 'Brain']);
    expect(i18n.t('spotlight.errors.fileRead', { filename: 'report.pdf' })).toBe('Erro ao ler arquivo report.pdf');
    expect(i18n.t('plugins.selectedCount', { plugins: 2, agents: 1 })).toBe('Selecionados: 2 plugins · 1 agente');
    localStorage.clear();
  });
});
