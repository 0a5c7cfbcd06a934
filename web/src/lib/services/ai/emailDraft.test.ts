import { describe, expect, it } from 'vitest';
import { emailRequest, mailDraftScript } from './emailDraft';

describe('the mail draft', () => {
  it('keeps quotes and backslashes inside the script strings, one string a body line', () => {
    const script = mailDraftScript('a"b@example.com', 'Re: "plan" \\ notes', 'Hello "Ana",\nC:\\reports');
    expect(script.split('\n')[0]).toBe('set theBody to "Hello \\"Ana\\"," & return & "C:\\\\reports"');
    expect(script).toContain('{subject:"Re: \\"plan\\" \\\\ notes", content:theBody, visible:true}');
    expect(script).toContain('{address:"a\\"b@example.com"}');
  });

  it('reads text arguments only, with a subject and tone by default', () => {
    const request = emailRequest({ to: 'ana@example.com', subject: 42, context: 'the launch', language: 'pt' });
    expect(request).toMatchObject({ to: 'ana@example.com', subject: 'Email' });
    expect(request.prompt).toContain('- Context: the launch\n- Tone: formal\n- Language: pt\n');
  });
});
