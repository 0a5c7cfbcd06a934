// The mail draft both the main agent and a subagent write: the model writes
// the body from the tool's arguments, then a script hands the draft to the
// desktop's mail program.

const argText = (value: unknown): string => (typeof value === 'string' ? value : '');

export interface EmailRequest {
  to: string;
  subject: string;
  /** What the model is asked for, from the tool's arguments. */
  prompt: string;
}

/** Reads the draft's recipient and subject and words the model's request. */
export function emailRequest(args: Record<string, unknown>): EmailRequest {
  const to = argText(args.to);
  const subject = argText(args.subject) || 'Email';
  const language = argText(args.language);
  const prompt = [
    'Write the body of a professional email with:',
    `- To: ${to}`,
    `- Subject: ${subject}`,
    `- Context: ${argText(args.context)}`,
    `- Tone: ${argText(args.tone) || 'formal'}`,
    language ? `- Language: ${language}` : '',
    '',
    'Write ONLY the email body text, starting with greeting. No JSON, no markdown, no explanations.',
  ].join('\n');
  return { to, subject, prompt };
}

// A string literal of the script language: backslashes and quotes escaped.
const scriptText = (value: string): string => `"${value.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;

/** The script that opens the draft, each line of the body joined by returns. */
export function mailDraftScript(to: string, subject: string, body: string): string {
  const bodyText = body.split('\n').map(scriptText).join(' & return & ');
  return [
    `set theBody to ${bodyText}`,
    'tell application "Mail"',
    `  set newMessage to make new outgoing message with properties {subject:${scriptText(subject)}, content:theBody, visible:true}`,
    '  tell newMessage',
    `    make new to recipient at end of to recipients with properties {address:${scriptText(to)}}`,
    '  end tell',
    '  activate',
    'end tell',
  ].join('\n');
}
