// The one road from a model's Markdown to HTML that may enter the page. Every
// answer, code highlight and hook result shown in a window goes through
// `sanitizeHtml`; nothing a model writes can run code, leave the app, or draw
// over the window (forms, frames, dialogs, styles and event attributes never
// survive, and links keep only http, https, mailto and tel addresses).
import DOMPurify, { type Config, type DOMPurify as Purifier } from 'dompurify';
import { Marked, type Token } from 'marked';
import { settleRawHtml } from './rawHtml';

/** SVG drawings an answer may carry inline. */
const SVG_TAGS = ['svg', 'path', 'circle', 'line', 'polyline', 'polygon', 'rect', 'g', 'text'];
const SVG_ATTRS = [
  'xmlns', 'viewBox', 'fill', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin', 'd', 'cx', 'cy', 'r',
  'x1', 'y1', 'x2', 'y2', 'points', 'transform', 'width', 'height', 'class',
];

/** Elements that could take input, load another document or sit over the window. */
const FORBIDDEN_TAGS = [
  'style', 'form', 'input', 'button', 'textarea', 'select', 'option', 'iframe', 'frame', 'frameset', 'object',
  'embed', 'base', 'dialog', 'link', 'meta', 'script', 'template', 'use', 'foreignObject', 'animate', 'set',
];
const FORBIDDEN_ATTRS = ['style', 'target', 'srcset', 'action', 'formaction', 'ping', 'popover'];

/** The only addresses a link or image of an answer may hold. */
const SAFE_URI = /^(?:https?|mailto|tel):/i;
const SAFE_IMAGE_DATA = /^data:image\/(?:png|jpe?g|gif|webp);base64,[a-z0-9+/=\s]*$/i;
// DOMPurify's own address check lets any scheme-less value through (it runs
// on every attribute, so it cannot be narrowed); the hook below holds these
// attributes to the list above.
const URI_ATTRS = ['href', 'src', 'xlink:href', 'background', 'poster', 'cite'];

const ANSWER_CONFIG: Config = {
  ADD_TAGS: SVG_TAGS,
  ADD_ATTR: SVG_ATTRS,
  FORBID_TAGS: FORBIDDEN_TAGS,
  FORBID_ATTR: FORBIDDEN_ATTRS,
  ALLOW_UNKNOWN_PROTOCOLS: false,
};

// A diagram's drawing keeps its own stylesheet (its rules all start with the
// drawing's id, and the drawing is shown in a shadow root of its own, so they
// reach nothing else); everything else is held to the answer's rules.
const DIAGRAM_CONFIG: Config = {
  USE_PROFILES: { svg: true, svgFilters: true },
  ADD_TAGS: ['style'],
  FORBID_TAGS: FORBIDDEN_TAGS.filter((tag) => tag !== 'style'),
  FORBID_ATTR: FORBIDDEN_ATTRS.filter((attr) => attr !== 'style'),
  ALLOW_UNKNOWN_PROTOCOLS: false,
};

function isUnsafeUri(tag: string, attr: string, value: string): boolean {
  const compact = value.replace(/[\u0000-\u0020]/g, '');
  if (SAFE_URI.test(compact)) return false;
  return !(tag === 'img' && attr === 'src' && SAFE_IMAGE_DATA.test(value.trim()));
}

let purifier: Purifier | null = null;

// One instance of our own, so that its hooks never change what another module
// gets from the shared one.
function instance(): Purifier {
  if (purifier) return purifier;
  const made = DOMPurify(window);
  made.addHook('uponSanitizeAttribute', (_node, data) => {
    // Every event attribute, whatever the allow-list says.
    if (/^on/i.test(data.attrName)) data.keepAttr = false;
  });
  made.addHook('afterSanitizeAttributes', (node) => {
    const tag = node.nodeName.toLowerCase();
    for (const attr of URI_ATTRS) {
      const value = node.getAttribute(attr);
      if (value !== null && isUnsafeUri(tag, attr, value)) node.removeAttribute(attr);
    }
  });
  purifier = made;
  return made;
}

/** HTML of an answer with everything unsafe taken out. */
export function sanitizeHtml(html: string): string {
  return instance().sanitize(html, ANSWER_CONFIG) as string;
}

/** A diagram's SVG text, cleaned for a shadow root of its own. */
export function sanitizeDiagram(svg: string): string {
  return instance().sanitize(svg, DIAGRAM_CONFIG) as string;
}

// The renderer writes every element of its own from escaped text, so the
// only parts of its output the sanitiser could change are the HTML a text
// carries, task list check boxes, and addresses, titles and names that an
// answer chooses. Rendering notes each of those it meets (and leaves the
// renderer's defaults to write them); an output without any is already what
// the sanitiser would make of it, and skips a parse and a walk of its HTML.
let needsSanitiser = false;

function mark(): false {
  needsSanitiser = true;
  return false;
}

/** An address the way the renderer writes it into an attribute, or null when it writes none. */
function writtenAddress(href: string): string | null {
  try {
    return encodeURI(href).replace(/%25/g, '%');
  } catch {
    return null;
  }
}

// `&` would be read back as an entity, `<` and `>` are what the sanitiser
// looks for in attribute values.
const ENTITY_OR_MARKUP = /[&<>]/;

function noteAddress(tag: 'a' | 'img', href: string): void {
  const address = writtenAddress(href);
  if (address !== null && (ENTITY_OR_MARKUP.test(address) || isUnsafeUri(tag, tag === 'a' ? 'href' : 'src', address))) {
    needsSanitiser = true;
  }
}

function noteText(value: string | null | undefined): void {
  if (value && ENTITY_OR_MARKUP.test(value)) needsSanitiser = true;
}

// A heading underlined with = or - (a setext heading) ends at its underline,
// and neither crosses a blank line. The renderer tries its pattern for one on
// every paragraph, and the web view's engine runs that pattern slowly (it
// took half of a long answer's render there); where no underline stands
// before the first blank line the pattern cannot match, and is not run.
const SETEXT_UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;
const BLANK_LINE = /\n[ \t]*\n/;

function mayBeSetextHeading(src: string): boolean {
  const blank = src.search(BLANK_LINE);
  return SETEXT_UNDERLINE.test(blank < 0 ? src : src.slice(0, blank + 1));
}

// Other block patterns that engine runs slowly, each tried only on a block
// that starts as it must: a quote with ">", a rule with three "-", "_" or "*"
// (blanks between them allowed), HTML with "<", each after at most three
// spaces.
const QUOTE_START = /^ {0,3}>/;
const RULE_START = /^ {0,3}(?:-[ \t]*-[ \t]*-|_[ \t]*_[ \t]*_|\*[ \t]*\*[ \t]*\*)/;
const HTML_START = /^ {0,3}</;

// An instance of our own: nothing another module configures changes it. Each
// override answers false where the default is to run (renderers only note).
const markdown = new Marked({
  tokenizer: {
    lheading(src) {
      return mayBeSetextHeading(src) ? false : undefined;
    },
    blockquote(src) {
      return QUOTE_START.test(src) ? false : undefined;
    },
    hr(src) {
      return RULE_START.test(src) ? false : undefined;
    },
    html(src) {
      return HTML_START.test(src) ? false : undefined;
    },
  },
  renderer: {
    html: mark,
    checkbox: mark,
    link({ href, title }) {
      noteAddress('a', href);
      noteText(title);
      return false;
    },
    image({ href, title, text }) {
      noteAddress('img', href);
      noteText(title);
      noteText(text);
      return false;
    },
    code({ lang }) {
      noteText(lang);
      return false;
    },
  },
});

interface MarkdownRenderer {
  lexer(text: string): Token[];
  parser(tokens: Token[]): string;
}

/** The renderer's HTML of a text whose raw HTML has been judged piece by piece (see rawHtml). */
export function markdownHtml(text: string, renderer: MarkdownRenderer = markdown): string {
  const tokens = renderer.lexer(text);
  if (text.includes('<')) settleRawHtml(tokens, (again) => renderer.lexer(again));
  return renderer.parser(tokens);
}

/** Markdown rendered with the renderer's defaults, then sanitised. */
export function renderMarkdown(text: string): string {
  needsSanitiser = false;
  const html = markdownHtml(text);
  return needsSanitiser ? sanitizeHtml(html) : html;
}

export interface CodeBlockPart {
  language: string;
  code: string;
}

export interface AnswerParts {
  /** The text without its diagrams and code blocks, as sanitised HTML. */
  html: string;
  /** Diagram sources, trimmed, in order of appearance. */
  diagrams: string[];
  codeBlocks: CodeBlockPart[];
}

const FENCE = '```';
const DIAGRAM_BLOCK = /```mermaid\r?\n([\s\S]*?)```/g;
const CODE_BLOCK = /```(\w*)\r?\n([\s\S]*?)```/g;

/**
 * Takes the diagrams and then the code blocks out of a text and renders the
 * rest. A fence whose info is not one word stays in the text.
 */
export function splitAnswer(text: string): { text: string; diagrams: string[]; codeBlocks: CodeBlockPart[] } {
  if (!text.includes(FENCE)) return { text, diagrams: [], codeBlocks: [] };
  const diagrams: string[] = [];
  const codeBlocks: CodeBlockPart[] = [];
  const rest = text
    .replace(DIAGRAM_BLOCK, (_match, body: string) => {
      diagrams.push(body.trim());
      return '';
    })
    .replace(CODE_BLOCK, (_match, language: string, code: string) => {
      codeBlocks.push({ language, code });
      return '';
    });
  return { text: rest, diagrams, codeBlocks };
}

export function renderAnswer(text: string): AnswerParts {
  const { text: rest, diagrams, codeBlocks } = splitAnswer(text);
  return { html: rest.trim() ? renderMarkdown(rest) : '', diagrams, codeBlocks };
}

const SHELL_SCHEMES = /^(?:https?|mailto|tel):/i;

/**
 * A click inside rendered HTML: a link never navigates the window (nor opens
 * one); an http, https, mailto or tel address goes to the system's handler,
 * anything else does nothing.
 */
export function handleAnswerClick(event: MouseEvent, open: (url: string) => unknown): void {
  const target = event.target as Element | null;
  const link = target?.closest?.('a');
  if (!link) return;
  event.preventDefault();
  const href = link.getAttribute('href') ?? link.getAttributeNS('http://www.w3.org/1999/xlink', 'href') ?? '';
  const trimmed = href.trim();
  if (!SHELL_SCHEMES.test(trimmed)) return;
  Promise.resolve(open(trimmed)).catch((error) => console.warn('[ChatHistory] Failed to open link:', error));
}

declare global {
  interface Window {
    /** The window's answer render path, for the benchmark that times it in the real web view. */
    __KESMOR_RENDER__?: { renderAnswer: typeof renderAnswer };
  }
}
if (typeof window !== 'undefined') window.__KESMOR_RENDER__ = { renderAnswer };
