// @vitest-environment jsdom
// The render path of a long answer (16,000 characters with four code blocks):
// fences taken out, Markdown rendered and sanitised, against the Markdown
// renderer alone on the same text.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { Marked } from 'marked';
import { bench, describe } from 'vitest';
import { renderAnswer } from '$lib/utils/renderMarkdown';

const PARAGRAPH =
  'The **quick** brown fox jumps over the _lazy_ dog, then reads [the manual](https://example.com/manual) ' +
  'and notes `inline code` beside a list:\n\n- first point with some words\n- second point, longer, with a link to <https://example.org>\n\n';
const CODE = '```typescript\nexport function add(a: number, b: number): number {\n  return a + b;\n}\n```\n\n';

function answer(length: number): string {
  let text = '# A long answer\n\n';
  let blocks = 0;
  while (text.length < length) {
    text += PARAGRAPH;
    if (blocks < 4 && text.length > (length / 5) * (blocks + 1)) {
      text += CODE;
      blocks++;
    }
  }
  return text.slice(0, length);
}

const TEXT = answer(16_000);
const marked = new Marked();

describe('answer render path', () => {
  bench('render answer', () => {
    renderAnswer(TEXT);
  });

  bench('render answer (baseline)', () => {
    marked.parse(TEXT, { async: false });
  });
});
