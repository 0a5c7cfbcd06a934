// Cutting texts to a length. Lengths are string lengths (UTF-16 code units),
// as everywhere in the web tier, but a cut never splits a character written
// as a surrogate pair (an emoji, say): a lone half would make the text
// malformed, and the back end refuses malformed messages whole.

/**
 * The first `limit` code units of the text, or one fewer when the last of
 * them would be the first half of a pair. A text within the limit is returned
 * unchanged.
 */
export function cutAtCodePoint(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const end = Math.max(0, Math.floor(limit));
  const last = text.charCodeAt(end - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? end - 1 : end);
}
