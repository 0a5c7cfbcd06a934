// The message catalogue of the web tier. Importing this module registers both
// tables and chooses the window's starting language.
export {
  t,
  locale,
  getLocale,
  setLocale,
  normaliseLocale,
  chooseInitialLocale,
  LOCALE_STORAGE_KEY,
  type Locale,
  type Translate,
} from './i18n.svelte';
export type { MessageValues } from './lookup';
