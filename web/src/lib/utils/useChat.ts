// Small helpers of the spotlight's chat input.

export interface SlashCommand {
  /** The command word, lower-cased. */
  command: string;
  /** Everything after the word and the white space that follows it. */
  args: string;
}

const SLASH_COMMAND = /^\/([A-Za-z0-9_]+)\s*([\s\S]*)$/;

/** "/word rest" gives the word (lower-cased) and the rest; any other text gives null. */
export function parseSlashCommand(text: string): SlashCommand | null {
  const match = SLASH_COMMAND.exec(text);
  return match ? { command: match[1].toLowerCase(), args: match[2] } : null;
}
