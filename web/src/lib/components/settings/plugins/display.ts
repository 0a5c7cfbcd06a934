// How the plugin screens show the loosely typed members of manifests and
// catalogue entries: only texts are shown, whatever else a file holds.

/** The value when it is text, else the empty text. */
export function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** An author as text, a name, or a name with its e-mail after " · ". */
export function authorText(author: unknown): string {
  if (typeof author === 'string') return author;
  if (typeof author !== 'object' || author === null) return '';
  const { name, email } = author as { name?: unknown; email?: unknown };
  const shown = textOf(name);
  if (!shown) return '';
  return textOf(email) ? `${shown} · ${email}` : shown;
}

/** The texts of a keyword list; none for anything else. */
export function keywordsOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((k): k is string => typeof k === 'string' && k !== '') : [];
}

/** "v1.2", the category and the author, each when present. */
export function metaParts(fields: { version?: unknown; category?: unknown; author?: unknown }): string[] {
  const parts: string[] = [];
  if (textOf(fields.version)) parts.push(`v${fields.version}`);
  if (textOf(fields.category)) parts.push(textOf(fields.category));
  const author = authorText(fields.author);
  if (author) parts.push(author);
  return parts;
}
