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

/** The code as sanitised highlighted HTML: by its grammar when known, else detected among the nine. */
export async function highlightCode(code: string, language: string): Promise<string> {
  const hljs = await loadHighlighter();
  const result =
    language && hljs.getLanguage(language)
      ? hljs.highlight(code, { language, ignoreIllegals: true })
      : hljs.highlightAuto(code);
  return sanitizeHtml(result.value);
}
