// @vitest-environment jsdom
// The render path of a long answer (16,000 characters with four code blocks):
// fences taken out, Markdown rendered and sanitised, against the Markdown
// renderer alone on the same text. bench/render_webview.mjs measures the same
// pair in the real web view.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { Marked } from 'marked';
import { bench, describe } from 'vitest';
import { renderAnswer } from '$lib/utils/renderMarkdown';
import { longAnswer } from './long_answer.mjs';

const TEXT = longAnswer(16_000);
const marked = new Marked();

describe('answer render path', () => {
  bench('render answer', () => {
    renderAnswer(TEXT);
  });

  bench('render answer (baseline)', () => {
    marked.parse(TEXT, { async: false });
  });
});
