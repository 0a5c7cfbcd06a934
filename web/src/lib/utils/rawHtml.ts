// Raw HTML in an answer, judged piece by piece before it is rendered.
//
// Answers about HTML are common, and they name tags in prose: "put your CSS in
// a <style> element". Handed to the page's parser as markup, such a tag opens
// an element that runs to the end of the answer (a <style>, <xmp>, <textarea>
// or <title> takes everything after it as its text), and the sanitiser then
// drops it with all it holds. So each piece of raw HTML is judged on its own:
// it stays markup only when it is an element answers may use and, when it
// opens one, the element is closed again; anything else is shown as the text
// it is. The sanitiser still cleans whatever stays markup.
import type { Token, Tokens } from 'marked';

/** Elements an answer's raw HTML may use; the sanitiser keeps each of them. */
export const RAW_HTML_ELEMENTS: ReadonlySet<string> = new Set([
  'a', 'abbr', 'b', 'bdi', 'bdo', 'blockquote', 'br', 'caption', 'cite', 'code', 'col', 'colgroup', 'dd', 'del',
  'details', 'dfn', 'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i',
  'img', 'ins', 'kbd', 'li', 'mark', 'ol', 'p', 'pre', 'q', 'rp', 'rt', 'ruby', 's', 'samp', 'small', 'span',
  'strong', 'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'time', 'tr', 'u', 'ul', 'var',
  'wbr',
  // The inline drawings the sanitiser allows.
  'svg', 'path', 'circle', 'line', 'polyline', 'polygon', 'rect', 'g', 'text',
]);

const VOID_ELEMENTS = new Set(['br', 'col', 'hr', 'img', 'wbr']);

// One tag: its closing slash, its name, and a self-closing slash at its end.
const TAG = /^<(\/?)([A-Za-z][A-Za-z0-9-]*)(?=[\s/>])[^]*?(\/?)>$/;
// Every tag inside a run of block HTML.
const INNER_TAG = /<\/?([A-Za-z][A-Za-z0-9-]*)(?=[\s/>])[^>]*>/g;
const LEADING_TAG = /^\s*<(\/?)([A-Za-z][A-Za-z0-9-]*)(?=[\s/>])[^>]*?(\/?)>/;

interface Tag {
  closing: boolean;
  name: string;
  selfClosing: boolean;
}

function readTag(text: string): Tag | null {
  const found = TAG.exec(text);
  return found ? { closing: found[1] === '/', name: found[2].toLowerCase(), selfClosing: found[3] === '/' } : null;
}

/** An element tag that may stand without a partner: void, self-closed, or an image with an address. */
function standsAlone(tag: Tag, text: string): boolean {
  if (tag.name === 'img') return /\ssrc\s*=/i.test(text);
  return VOID_ELEMENTS.has(tag.name) || tag.selfClosing;
}

function escapeMarkup(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** An inline piece shown as its text: the renderer escapes a text token. */
function asText(token: Tokens.Tag): Tokens.Text {
  return { type: 'text', raw: token.raw, text: token.text };
}

interface InlinePiece {
  token: Tokens.Tag;
  // Where it stands; lists of inline tokens only ever have a token replaced.
  parent: Token[];
  at: number;
  tag: Tag | null;
  kept: boolean;
}

// Texts the renderer leaves unescaped because they follow a <pre>, <code>,
// <kbd> or <script> piece; they are escaped after all when that piece is not
// kept as markup.
interface RawText {
  token: Tokens.Text;
  opener: InlinePiece | undefined;
}

/**
 * Settles the raw HTML of an answer's tokens in place. lex turns a text into
 * block tokens again (a run of block HTML that turns out to be prose becomes
 * Markdown once more).
 */
export function settleRawHtml(tokens: Token[], lex: (text: string) => Token[]): void {
  const closers = lastClosers(tokens);
  let offset = 0;
  for (let index = 0; index < tokens.length; ) {
    const from = offset;
    const block: Block = { inline: [], rawTexts: [], lex, closedLater: (name) => (closers.get(name) ?? -1) >= from };
    const count = walk(tokens, index, block);
    for (let at = index; at < index + count; at++) offset += tokens[at].raw.length;
    index += count;
    pairInline(block.inline);
    for (const piece of block.inline) {
      if (!piece.kept) piece.parent[piece.at] = asText(piece.token);
    }
    for (const { token, opener } of block.rawTexts) {
      if (!opener?.kept) token.escaped = false;
    }
  }
}

// What one top-level block's walk gathers, and what it needs.
interface Block {
  inline: InlinePiece[];
  rawTexts: RawText[];
  lex: (text: string) => Token[];
  /** Whether the answer closes an element of this name from the block on. */
  closedLater: (name: string) => boolean;
}

// Where in the answer's source each element is closed last, so that whether
// one opened in a block is closed later costs a look-up, however many blocks
// an answer has.
function lastClosers(tokens: Token[]): Map<string, number> {
  const last = new Map<string, number>();
  let offset = 0;
  for (const token of tokens) {
    for (const found of token.raw.matchAll(/<\/([A-Za-z][A-Za-z0-9-]*)/g)) last.set(found[1].toLowerCase(), offset + found.index);
    offset += token.raw.length;
  }
  return last;
}

// Walks tokens[index] and everything under it in reading order; answers how
// many tokens now stand where it stood.
function walk(tokens: Token[], index: number, block: Block): number {
  const token = tokens[index];
  if (token.type === 'html' && (token as Tokens.HTML).block) {
    const html = token as Tokens.HTML;
    if (!isProse(html.text, block.closedLater)) {
      html.text = html.text.replace(INNER_TAG, (tag, name: string) =>
        RAW_HTML_ELEMENTS.has(name.toLowerCase()) ? tag : escapeMarkup(tag),
      );
      return 1;
    }
    // The leading "<" escaped, the run reads as Markdown again; what it
    // holds is judged like any other text.
    const again = block.lex(html.text.replace(/^(\s*)</, '$1\\<'));
    tokens.splice(index, 1, ...again);
    let count = 0;
    while (count < again.length) count += walk(tokens, index + count, block);
    return count;
  }
  if (token.type === 'html') {
    const piece = token as Tokens.Tag;
    block.inline.push({ token: piece, parent: tokens, at: index, tag: readTag(piece.text), kept: false });
    return 1;
  }
  if (token.type === 'text' && (token as Tokens.Text).escaped) {
    const opener = block.inline.findLast((piece) => piece.token.inRawBlock);
    block.rawTexts.push({ token: token as Tokens.Text, opener });
  }
  for (const children of childLists(token)) {
    for (let at = 0; at < children.length; ) at += walk(children, at, block);
  }
  return 1;
}

function childLists(token: Token): Token[][] {
  const lists: Token[][] = [];
  if (token.type === 'table') {
    const table = token as Tokens.Table;
    for (const cell of table.header) lists.push(cell.tokens);
    for (const row of table.rows) for (const cell of row) lists.push(cell.tokens);
    return lists;
  }
  if (token.type === 'list') {
    for (const item of (token as Tokens.List).items) lists.push(item.tokens);
    return lists;
  }
  const children = (token as { tokens?: Token[] }).tokens;
  if (children) lists.push(children);
  return lists;
}

// A run of block HTML is prose when what leads it is not markup an answer may
// use: an unclosed comment, a declaration, an element outside the list, or an
// element opened and never closed in the rest of the answer.
function isProse(text: string, closedLater: (name: string) => boolean): boolean {
  const start = text.trimStart();
  if (start.startsWith('<!--')) return !start.includes('-->');
  if (start.startsWith('<!') || start.startsWith('<?')) return true;
  const lead = LEADING_TAG.exec(text);
  if (!lead) return true;
  const tag: Tag = { closing: lead[1] === '/', name: lead[2].toLowerCase(), selfClosing: lead[3] === '/' };
  if (!RAW_HTML_ELEMENTS.has(tag.name)) return true;
  if (tag.closing || standsAlone(tag, lead[0])) return false;
  return !text.slice(lead[0].length).toLowerCase().includes(`</${tag.name}`) && !closedLater(tag.name);
}

// Inline pieces of one block: a closing tag keeps the nearest open element of
// its name, and both stay markup; what is left unpaired is shown as text.
function pairInline(pieces: InlinePiece[]): void {
  const open = new Map<string, InlinePiece[]>();
  for (const piece of pieces) {
    const { tag, token } = piece;
    if (!tag) {
      // A comment that is closed stays (the sanitiser drops it); an unclosed
      // one, a declaration or a processing instruction would hide the rest.
      piece.kept = token.text.startsWith('<!--') && token.text.endsWith('-->');
      continue;
    }
    if (!RAW_HTML_ELEMENTS.has(tag.name)) continue;
    if (tag.closing) {
      const opener = open.get(tag.name)?.pop();
      if (opener) opener.kept = piece.kept = true;
      continue;
    }
    if (standsAlone(tag, token.text)) {
      piece.kept = true;
      continue;
    }
    open.set(tag.name, [...(open.get(tag.name) ?? []), piece]);
  }
}
