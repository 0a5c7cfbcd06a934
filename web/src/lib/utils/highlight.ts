// Syntax highlighting of code blocks. The highlighter and its nine grammars
// are loaded the first time a block is opened, never with the page.
import type { HLJSApi } from 'highlight.js';
import { sanitizeHtml } from './renderMarkdown';

let loading: Promise<HLJSApi> | null = null;

export function loadHighlighter(): Promise<HLJSApi> {
  loading ??= (async () => {
    const [core, python, javascript, typescript, bash, json, xml, css, sql, rust] = await Promise.all([
      import('highlight.js/lib/core'),
      import('highlight.js/lib/languages/python'),
      import('highlight.js/lib/languages/javascript'),
      import('highlight.js/lib/languages/typescript'),
      import('highlight.js/lib/languages/bash'),
      import('highlight.js/lib/languages/json'),
      import('highlight.js/lib/languages/xml'),
      import('highlight.js/lib/languages/css'),
      import('highlight.js/lib/languages/sql'),
      import('highlight.js/lib/languages/rust'),
    ]);
    const hljs = core.default;
    const grammars = { python, javascript, typescript, bash, json, xml, css, sql, rust };
    for (const [name, grammar] of Object.entries(grammars)) hljs.registerLanguage(name, grammar.default);
    return hljs;
  })();
  loading.catch(() => (loading = null));
  return loading;
}

// A block opened again, or drawn again with its answer, is not highlighted
// again: the latest results are kept by language and code, the least
// recently used leaving first. A very long block is not kept.
const CACHE_ENTRIES = 32;
const CACHE_MAX_CODE = 100_000;
const highlighted = new Map<string, string>();

/** Lets go of every kept result: the blocks they were made for are no longer shown. */
export function forgetHighlights(): void {
  highlighted.clear();
}

/** The code as sanitised highlighted HTML: by its grammar when known, else detected among the nine. */
export async function highlightCode(code: string, language: string): Promise<string> {
  const key = `${language}\u0000${code}`;
  const kept = highlighted.get(key);
  if (kept !== undefined) {
    highlighted.delete(key);
    highlighted.set(key, kept);
    return kept;
  }
  const hljs = await loadHighlighter();
  const result =
    language && hljs.getLanguage(language)
      ? hljs.highlight(code, { language, ignoreIllegals: true })
      : hljs.highlightAuto(code);
  const html = sanitizeHtml(result.value);
  if (code.length <= CACHE_MAX_CODE) {
    highlighted.set(key, html);
    if (highlighted.size > CACHE_ENTRIES) highlighted.delete(highlighted.keys().next().value!);
  }
  return html;
}
