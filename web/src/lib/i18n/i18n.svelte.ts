// The window's live language and the translation function of the screens.
//
// `t` reads the live language, which is rune state: called in a component's
// markup it is redrawn when the language changes, and called from a service it
// is a snapshot of the moment. It is also a readable store (`$t(...)`), and
// `locale` likewise (`$locale`), for code that prefers the store form.
import type { Readable, Subscriber, Unsubscriber } from 'svelte/store';
import { MessageCatalogue, type MessageValues } from './lookup';
import { en } from './locales/en';
import { pt } from './locales/pt';

export type Locale = 'en' | 'pt';
export type Translate = (key: string, values?: MessageValues) => string;

/** The browser-local key that mirrors the stored language for the next start. */
export const LOCALE_STORAGE_KEY = 'locale';

const catalogue = new MessageCatalogue('en');
catalogue.register('en', en);
catalogue.register('pt', pt);

/** "pt", "pt-BR", "pt-PT"... are Portuguese; anything else is English. */
export function normaliseLocale(value: unknown): Locale {
  return typeof value === 'string' && value.startsWith('pt') ? 'pt' : 'en';
}

/** The language a window starts in, from the browser-local copy of the setting. */
export function chooseInitialLocale(storage: Pick<Storage, 'getItem'> | undefined): Locale {
  try {
    return normaliseLocale(storage?.getItem(LOCALE_STORAGE_KEY));
  } catch {
    // Storage that refuses access (disabled, sandboxed) means English.
    return 'en';
  }
}

function browserStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

const initial = chooseInitialLocale(browserStorage());
let live = $state<Locale>(initial);
const translateSubscribers = new Set<Subscriber<Translate>>();
const localeSubscribers = new Set<Subscriber<Locale>>();

function applyDocumentLanguage(value: Locale): void {
  if (typeof document !== 'undefined') document.documentElement.lang = value;
}
applyDocumentLanguage(initial);

function translatorFor(value: Locale): Translate {
  return (key, values) => catalogue.lookup(value, key, values);
}

function translate(key: string, values?: MessageValues): string {
  return catalogue.lookup(live, key, values);
}

export const t: Translate & Readable<Translate> = Object.assign(translate, {
  subscribe(run: Subscriber<Translate>): Unsubscriber {
    run(translatorFor(live));
    translateSubscribers.add(run);
    return () => void translateSubscribers.delete(run);
  },
});

export function getLocale(): Locale {
  return live;
}

/** Makes the value (normalised) the live language of this window and returns it. */
export function setLocale(value: string): Locale {
  const next = normaliseLocale(value);
  applyDocumentLanguage(next);
  if (next === live) return next;
  live = next;
  const translator = translatorFor(next);
  for (const run of [...translateSubscribers]) run(translator);
  for (const run of [...localeSubscribers]) run(next);
  return next;
}

export const locale = {
  get current(): Locale {
    return live;
  },
  set current(value: Locale) {
    setLocale(value);
  },
  set(value: string): void {
    setLocale(value);
  },
  subscribe(run: Subscriber<Locale>): Unsubscriber {
    run(live);
    localeSubscribers.add(run);
    return () => void localeSubscribers.delete(run);
  },
};
