// @vitest-environment jsdom
// The render path of a long answer (16,000 characters with four code blocks):
// fences taken out, Markdown rendered and sanitised, against the Markdown
// renderer alone on the same text. bench/render_webview.mjs measures the same
// pair in the real web view.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { Marked } from 'marked';
import { renderAnswer } from '$lib/utils/renderMarkdown';
import { benchInRounds } from './fairRun';
import { longAnswer } from './long_answer.mjs';

const TEXT = longAnswer(16_000);
const marked = new Marked();

const render = () => {
  renderAnswer(TEXT);
};
const bare = () => {
  marked.parse(TEXT, { async: false });
};

// The render path runs the same Markdown renderer as the baseline, and the
// side timed first would pay for compiling it: both are run alike before
// either is timed.
for (let i = 0; i < 300; i++) {
  render();
  bare();
}

// Timed in rounds, the figure beside its baseline (fairRun.ts).
benchInRounds('answer render path', [{ name: 'render answer', figure: render, baseline: bare }]);
