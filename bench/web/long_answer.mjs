// The long answer both render benchmarks measure (the one in jsdom and the
// one in the real web view): 16,000 characters of Markdown paragraphs, links
// and lists with four fenced code blocks spread through it.

const PARAGRAPH =
  'The **quick** brown fox jumps over the _lazy_ dog, then reads [the manual](https://example.com/manual) ' +
  'and notes `inline code` beside a list:\n\n- first point with some words\n- second point, longer, with a link to <https://example.org>\n\n';
const CODE = '```typescript\nexport function add(a: number, b: number): number {\n  return a + b;\n}\n```\n\n';

/** @param {number} length */
export function longAnswer(length = 16_000) {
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
