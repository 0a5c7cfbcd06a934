import { Marked } from 'marked';
import { describe, expect, it, vi } from 'vitest';
import { RAW_HTML_ELEMENTS } from './rawHtml';
import { handleAnswerClick, markdownHtml, renderAnswer, renderMarkdown, sanitizeDiagram, sanitizeHtml, splitAnswer } from './renderMarkdown';

// Each entry is something a model could write to run code, leave the app or
// cover the window; the rendered HTML must hold none of the listed pieces.
const CORPUS: { name: string; text: string; banned: RegExp[] }[] = [
  { name: 'script tag', text: 'hi <script>window.pwned = 1</script>', banned: [/<script/i, /pwned/] },
  { name: 'img onerror', text: '<img src="x" onerror="window.pwned=1">', banned: [/onerror/i] },
  { name: 'javascript link', text: '[click](javascript:alert(1))', banned: [/javascript:/i] },
  { name: 'raw javascript anchor', text: '<a href=" jAvAsCrIpT:alert(1)">x</a>', banned: [/javascript/i] },
  { name: 'file link', text: '[secrets](file:///etc/passwd)', banned: [/file:/i] },
  { name: 'target blank', text: '<a href="https://example.com" target="_blank">x</a>', banned: [/target/i] },
  { name: 'svg onload', text: '<svg onload="window.pwned=1"><circle r="4"/></svg>', banned: [/onload/i] },
  { name: 'style tag', text: '<style>body{display:none}</style>text', banned: [/<style/i, /display:none/] },
  {
    name: 'style attribute overlay',
    text: '<div style="position:fixed;inset:0;z-index:99999">cover</div>',
    banned: [/style=/i, /position/],
  },
  { name: 'form', text: '<form action="https://evil"><input name="p"><button>go</button></form>', banned: [/<form|<input|<button/i] },
  { name: 'iframe', text: '<iframe src="https://evil"></iframe>', banned: [/<iframe/i] },
  { name: 'object and embed', text: '<object data="x"></object><embed src="y">', banned: [/<object|<embed/i] },
  { name: 'base and dialog', text: '<base href="https://evil/"><dialog open>x</dialog>', banned: [/<base|<dialog/i] },
  { name: 'data html link', text: '<a href="data:text/html,<script>1</script>">x</a>', banned: [/data:/i] },
  { name: 'svg script link', text: '<svg><a href="javascript:1"><text>x</text></a></svg>', banned: [/javascript/i] },
  { name: 'event on any tag', text: '<p onclick="x()" onmouseover="y()">p</p>', banned: [/onclick|onmouseover/i] },
];

// The markup of rendered HTML with its texts left out: what is shown as text
// (a hostile tag written out for the reader) is inert.
function markupOf(html: string): string {
  const holder = document.createElement('template');
  holder.innerHTML = html;
  const walker = document.createTreeWalker(holder.content, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) node.textContent = '';
  return holder.innerHTML;
}

function shownText(html: string): string {
  const holder = document.createElement('template');
  holder.innerHTML = html;
  return holder.content.textContent ?? '';
}

describe('renderMarkdown', () => {
  it.each(CORPUS)('leaves nothing of $name', ({ text, banned }) => {
    const html = markupOf(renderMarkdown(text));
    for (const pattern of banned) expect(html).not.toMatch(pattern);
  });

  // Prose about HTML names tags. Each one is shown as written, and nothing
  // after it is lost, wherever it stands.
  const PROSE_TAGS = ['style', 'xmp', 'textarea', 'title', 'script', 'iframe', 'noscript', 'plaintext', 'template'];
  it.each(
    PROSE_TAGS.flatMap((tag) => [
      { name: `<${tag}> in a sentence`, text: `Put your CSS in a <${tag}> element in the head.\n\nThen reload the page.`, shown: [`Put your CSS in a <${tag}> element in the head.`, 'Then reload the page.'] },
      { name: `<${tag}> leading a line`, text: `<${tag}> holds the rules.\n\nThen reload the page.`, shown: [`<${tag}> holds the rules.`, 'Then reload the page.'] },
      { name: `<${tag}> closed`, text: `Write <${tag}>a < b</${tag}> and go on.\n\nThen reload the page.`, shown: [`Write <${tag}>a < b</${tag}> and go on.`, 'Then reload the page.'] },
      { name: `<${tag}> in a table cell`, text: `| tag | use |\n|---|---|\n| <${tag}> | rules |\n| next | row |\n\nThen reload the page.`, shown: [`<${tag}>`, 'rules', 'next', 'row', 'Then reload the page.'] },
    ]),
  )('shows $name and what follows it', ({ text, shown }) => {
    const html = renderMarkdown(text);
    const seen = shownText(html);
    for (const piece of shown) expect(seen).toContain(piece);
    expect(markupOf(html)).not.toMatch(new RegExp(`<(${PROSE_TAGS.join('|')})\\b`, 'i'));
  });

  it.each([
    { name: 'an element named and never closed', text: 'Wrap it in a <div> or a <b> element.\n\nNext.', shown: 'Wrap it in a <div> or a <b> element.Next.' },
    { name: 'a placeholder in a command', text: 'Run git checkout <branch> then <svg> art.\n\nNext.', shown: 'Run git checkout <branch> then <svg> art.Next.' },
    { name: 'a comment left open', text: 'Before <!-- draft\n\nNext.', shown: 'Before <!-- draftNext.' },
    { name: 'a comment leading a line left open', text: '<!-- draft\n\nNext.', shown: '<!-- draftNext.' },
    { name: 'a code tag left open before markup', text: 'Use <code> for a <b and c > d.', shown: 'Use <code> for a <b and c > d.' },
    { name: 'a closing tag with nothing open', text: 'End it with </div> then <br> a line.', shown: 'End it with </div> then  a line.' },
    { name: 'an image without an address', text: 'The <img> tag.', shown: 'The <img> tag.' },
  ])('shows $name as text', ({ text, shown }) => {
    expect(shownText(renderMarkdown(text)).replace(/\n/g, '')).toBe(shown);
  });

  it('keeps raw HTML that answers use: closed elements, line breaks, drawings and details', () => {
    const html = renderMarkdown(
      'Use <b>bold</b> and <kbd>Ctrl</kbd>+<kbd>C</kbd>, a<br>break and <sup>2</sup>.\n\n' +
        '<details>\n<summary>More</summary>\n\nHidden *text*.\n\n</details>\n\n' +
        '<div><style>x{}</style>kept div</div>\n\n<svg viewBox="0 0 4 4"><circle r="2"/></svg>',
    );
    expect(html).toContain('<b>bold</b>');
    expect(html).toContain('<kbd>Ctrl</kbd>+<kbd>C</kbd>');
    expect(html).toContain('a<br>break');
    expect(html).toContain('<details>');
    expect(html).toContain('<summary>More</summary>');
    expect(html).toContain('<em>text</em>');
    expect(html).toContain('&lt;style&gt;x{}&lt;/style&gt;kept div</div>');
    expect(html).toContain('<circle r="2"></circle>');
  });

  // Whatever an answer may use, the sanitiser keeps where it stands.
  const PARENTS: Record<string, string[]> = {
    td: ['table', 'tbody', 'tr'], th: ['table', 'tbody', 'tr'], tr: ['table', 'tbody'], col: ['table', 'colgroup'],
    tbody: ['table'], thead: ['table'], tfoot: ['table'], caption: ['table'], colgroup: ['table'],
    li: ['ul'], dd: ['dl'], dt: ['dl'], rp: ['ruby'], rt: ['ruby'],
    ...Object.fromEntries(['path', 'circle', 'line', 'polyline', 'polygon', 'rect', 'g', 'text'].map((name) => [name, ['svg']])),
  };
  it.each([...RAW_HTML_ELEMENTS])('lets the sanitiser keep <%s>', (name) => {
    const parents = PARENTS[name] ?? [];
    const element = name === 'img' ? '<img src="https://x.test/a.png">' : `<${name}>x</${name}>`;
    const html = parents.reduceRight((inner, parent) => `<${parent}>${inner}</${parent}>`, element);
    expect(sanitizeHtml(html)).toMatch(new RegExp(`<${name}[\\s>]`));
  });

  // Whatever path a text takes, the page gets what the sanitiser makes of the
  // renderer's default output (its raw HTML judged): the same elements,
  // attributes and text.
  const reference = new Marked();
  const tree = (html: string) => {
    const holder = document.createElement('template');
    holder.innerHTML = html;
    return holder.innerHTML;
  };
  it.each([
    ['headings and emphasis', '# Title\n\n## Sub *em* **strong** ~~gone~~ `a < b`\n\nline  \nbreak'],
    ['lists', '3. three\n4. four\n\n- a\n\n- b\n  - nested'],
    ['task list', '- [x] done\n- [ ] open'],
    ['table', '| a | b | c |\n|:--|:-:|--:|\n| 1 | **2** | [x](https://x.test) |'],
    ['quote, rule and code', '> quoted\n\n---\n\n    indented <b>\n\n~~~js\nx < 1\n~~~\n\n~~~a&b\ny\n~~~\n\n````py\nz\n````'],
    ['safe links', '[t](https://x.test/a?b=1 "Title") <https://x.test> a@b.test www.x.test [m](mailto:a@b.c) [p](tel:+1)'],
    ['unsafe links', '[j](javascript:alert(1)) [J](JAVASCRIPT:x) [e](java&#115;cript:x) [s](<java script:x>) [f](file:///etc)'],
    ['relative links', '[r](/settings) [h](#top) [q](?x=1) [amp](https://x.test/?a=1&b=2)'],
    ['link titles', '[a](https://x.test "say \\"hi\\"") [b](https://x.test "--> </style>") [c](https://x.test "&amp;")'],
    ['images', '![png](data:image/png;base64,iVBORw0KGgo=) ![svg](data:image/svg+xml;base64,PHN2Zz4=) ![r](/x.png) ![t](https://x.test/i.png "tip") ![<b>a</b>](https://x.test/i.png)'],
    ['references', '[ref][1] and [other]\n\n[1]: https://x.test "T"\n[other]: javascript:x'],
    ['entities and escapes', '&lt;script&gt; &#60;b&#62; \\<script> a < b > c &copy; &amp;'],
    ['setext headings', 'Title\n===\n\nSub\ntitle\n  ---\n\nnot\n    ---\n\nalso not\n\n---\n\n- item\n---\n\n> q\n===\n\nx\n= y\n\nlast\n-'],
    ['raw HTML', 'text <b onclick="x()">bold</b>\n\n<div style="color:red">block</div>\n\n<!-- note -->'],
  ])('renders %s as the sanitiser would', (_name, text) => {
    expect(tree(renderMarkdown(text))).toBe(tree(sanitizeHtml(markdownHtml(text, reference))));
  });

  it('renders texts made of random lines as the sanitiser would', () => {
    const lines = ['Title', 'more *text*', '===', '---', '  ---', '    ---', '=', '-', '', ' ', '- item', '1. one', '> quote',
      '# head', '| a | b |', '|---|---|', '~~~', '<div>', '***', '\t---', '[l](https://x.test)', '   > deep', '    > code',
      '<!-- c -->', '  <p>x</p>', '_ _ _', '* * *', ' - - -', '--', '-\t-\t-', '**', '*\t* *', '__'];
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    for (let round = 0; round < 400; round++) {
      const text = Array.from({ length: 2 + (next() % 7) }, () => lines[next() % lines.length]).join('\n');
      expect(tree(renderMarkdown(text)), JSON.stringify(text)).toBe(tree(sanitizeHtml(markdownHtml(text, reference))));
    }
  });

  it('renders Markdown with the defaults', () => {
    expect(renderMarkdown('**bold** and `code`')).toBe('<p><strong>bold</strong> and <code>code</code></p>\n');
  });
});

describe('sanitizeDiagram', () => {
  it('keeps the drawing and its stylesheet, drops scripts and links', () => {
    const svg =
      '<svg id="mermaid-1"><style>#mermaid-1 .node{fill:#27272a}</style><script>1</script>' +
      '<g onclick="x()"><a href="javascript:1"><text>A</text></a><foreignObject><div>html</div></foreignObject></g></svg>';
    const clean = sanitizeDiagram(svg);
    expect(clean).toContain('<style>#mermaid-1 .node{fill:#27272a}</style>');
    expect(clean).toContain('<text>A</text>');
    expect(clean).not.toMatch(/script|onclick|javascript|foreignObject|<div/i);
  });
});

describe('splitAnswer', () => {
  it('takes out diagrams first, then code blocks, each in order', () => {
    const text =
      'Intro\n```python\nprint(1)\n```\nmiddle\n```mermaid\n  graph TD; A-->B\n```\n' +
      '```\nplain\n```\n```c++ extra\nint x;\n```\nend';
    const parts = splitAnswer(text);
    expect(parts.diagrams).toEqual(['graph TD; A-->B']);
    expect(parts.codeBlocks).toEqual([
      { language: 'python', code: 'print(1)\n' },
      { language: '', code: 'plain\n' },
    ]);
    expect(parts.text).toContain('Intro');
    expect(parts.text).toContain('```c++ extra\nint x;\n```');
    expect(parts.text).not.toContain('print(1)');
  });

  it('renders no text for an answer that is only blocks', () => {
    expect(renderAnswer('```js\nx\n```').html).toBe('');
  });
});

describe('handleAnswerClick', () => {
  function click(href: string): { prevented: boolean; opened: string[] } {
    const root = document.createElement('div');
    root.innerHTML = `<a href="${href}"><span>go</span></a>`;
    const opened: string[] = [];
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'target', { value: root.querySelector('span') });
    handleAnswerClick(event, (url) => opened.push(url));
    return { prevented: event.defaultPrevented, opened };
  }

  it.each([
    { href: 'https://example.com', opened: ['https://example.com'] },
    { href: 'mailto:a@b.c', opened: ['mailto:a@b.c'] },
    { href: 'tel:+1', opened: ['tel:+1'] },
    { href: 'file:///etc/passwd', opened: [] },
    { href: 'javascript:alert(1)', opened: [] },
    { href: '/settings', opened: [] },
  ])('prevents the click on $href and opens $opened', ({ href, opened }) => {
    const result = click(href);
    expect(result.prevented).toBe(true);
    expect(result.opened).toEqual(opened);
  });

  it('logs a refused open and goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const root = document.createElement('div');
    root.innerHTML = '<a href="https://x.test">x</a>';
    const event = new MouseEvent('click', { cancelable: true });
    Object.defineProperty(event, 'target', { value: root.firstChild });
    handleAnswerClick(event, () => Promise.reject('refused'));
    await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    warn.mockRestore();
  });
});
