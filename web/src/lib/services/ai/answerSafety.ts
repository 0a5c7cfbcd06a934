// The two rules of the prompt sanitiser that every model answer passes before
// it is shown: images are not loaded from wherever the model points, and
// addresses that look like exfiltration targets are redacted.

const MARKDOWN_IMAGE = /!\[.*?\]\(.*?\)/g;

const SUSPICIOUS_URL_PATTERNS = [
  /\b(https?:\/\/)?(\d{1,3}\.){3}\d{1,3}(:\d+)?\/?(exfil|collect|hook|callback|webhook|receive)/gi,
  /\b(https?:\/\/)?[^\s'"]*\.(ru|cn|tk|ml|ga|cf|gq)\/[^\s'"]*?(exfil|steal|collect|hook)/gi,
  /blob:\s*https?:\/\//gi,
];

export function stripMarkdownImages(text: string): string {
  return text.replace(MARKDOWN_IMAGE, '[image removed for security]');
}

export function redactSuspiciousUrls(text: string): string {
  return SUSPICIOUS_URL_PATTERNS.reduce((out, pattern) => out.replace(pattern, '[REDACTED_URL]'), text);
}
