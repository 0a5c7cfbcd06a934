// Cutting texts to a length in UTF-16 code units without splitting a
// character: a cut that would fall between the two halves of a surrogate
// pair falls before the pair, so the result is always well formed.

/** The text's first `max` code units, or one fewer when the last would be half a pair. */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  const end = max > 0 && isHighSurrogate(text.charCodeAt(max - 1)) ? max - 1 : max;
  return text.slice(0, Math.max(0, end));
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}
