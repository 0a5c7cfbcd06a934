// Message lookup over registered tables, on intl-messageformat.
//
// The library is used only to fill placeholders. Everything around it is ours,
// so that the rules the screens rely on hold whatever the library's defaults:
// an empty text is a text (never a miss), a text looked up without values comes
// back exactly as stored (braces and all, which the prompt texts need), and a
// miss or a formatting fault gives a console warning and a usable text.
import { IntlMessageFormat } from 'intl-messageformat';

export type MessageTree = { readonly [name: string]: string | MessageTree };
export type MessageValues = Record<string, unknown>;

/** Flattens a tree of groups into dotted keys ("confirmation.riskLevels.exec.title"). */
export function flattenMessages(tree: MessageTree, prefix = '', into = new Map<string, string>()) {
  for (const [name, entry] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof entry === 'string') into.set(key, entry);
    else flattenMessages(entry, key, into);
  }
  return into;
}

export class MessageCatalogue {
  readonly #tables = new Map<string, Map<string, string>>();
  readonly #formats = new Map<string, IntlMessageFormat | null>();

  constructor(readonly fallback: string) {}

  register(locale: string, tree: MessageTree): void {
    this.#tables.set(locale, flattenMessages(tree));
  }

  keys(locale: string): string[] {
    return [...(this.#tables.get(locale)?.keys() ?? [])];
  }

  /** The live language, then its parent tags ("pt-BR" -> "pt"), then the fallback. */
  chain(locale: string): string[] {
    const chain = [locale];
    for (let tag = locale; tag.includes('-'); ) {
      tag = tag.slice(0, tag.lastIndexOf('-'));
      chain.push(tag);
    }
    if (!chain.includes(this.fallback)) chain.push(this.fallback);
    return chain;
  }

  lookup(locale: string, key: string, values?: MessageValues): string {
    for (const tag of this.chain(locale)) {
      const text = this.#tables.get(tag)?.get(key);
      if (text === undefined) continue;
      return values === undefined ? text : this.#format(tag, key, text, values);
    }
    console.warn(`[i18n] Missing message "${key}" for locale "${locale}"`);
    return key;
  }

  #format(locale: string, key: string, text: string, values: MessageValues): string {
    const cacheKey = `${locale}\u0000${key}`;
    let format = this.#formats.get(cacheKey);
    if (format === undefined) {
      try {
        // Markup in a text is plain text: tags are never interpreted.
        format = new IntlMessageFormat(text, locale, undefined, { ignoreTag: true });
      } catch (error) {
        format = null;
        console.warn(`[i18n] Cannot parse message "${key}":`, error);
      }
      this.#formats.set(cacheKey, format);
    }
    if (!format) return text;
    try {
      const result = format.format(values as Record<string, never>);
      // Values that are not text or numbers (true, objects) come back as parts.
      return Array.isArray(result) ? result.map((part) => String(part)).join('') : String(result);
    } catch (error) {
      console.warn(`[i18n] Cannot format message "${key}":`, error);
      return text;
    }
  }
}
