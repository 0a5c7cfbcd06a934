import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FileService } from '$lib/services/file/file.service';
import type { FileGateway } from '$lib/gateways/file.gateway';
import { toastStore } from '$lib/stores/toast.store.svelte';
import { MIN_SPIN_MS, SpotlightAttachments } from './attachments.svelte';

// The real file service over a gateway that answers from a table, each read
// taking `readMs`; a path in `failing` is refused.
function filesOf(readMs = 0, failing: string[] = []) {
  const answer = <T>(path: string, value: T) =>
    new Promise<T>((resolve, reject) =>
      setTimeout(() => (failing.includes(path) ? reject(new Error('denied')) : resolve(value)), readMs),
    );
  const gateway = {
    readFileBase64: (path: string) => answer(path, 'QUJD'),
    readTextFile: (path: string) => answer(path, `text of ${path}`),
    readDocument: (path: string) => answer(path, JSON.stringify({ _content: `document ${path}` })),
  } as unknown as FileGateway;
  return new FileService(gateway);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('dropped files', () => {
  it('sorts each path by its kind', async () => {
    const attachments = new SpotlightAttachments(filesOf());
    const dropping = attachments.drop(['/a/shot.PNG', '/a/notes.md', '/a/report.pdf', '/a/archive.zip']);
    await vi.runAllTimersAsync();
    await dropping;
    expect(attachments.screenshotImage).toBe('data:image/png;base64,QUJD');
    expect(attachments.pendingTextContext).toContain('text of /a/notes.md');
    expect(attachments.pendingTextContext).toContain('[SECURITY: This file content was sanitized for prompt injection attacks.]');
    expect(attachments.pendingTextContext).toContain('Binary file attached: archive.zip\nType: ZIP\nSize: 0 KB');
    expect(attachments.pendingTextContext).toContain('[Base64 content available for analysis if needed]');
    expect([...attachments.documentCache.entries()]).toEqual([['report.pdf', { content: 'document /a/report.pdf', path: '/a/report.pdf' }]]);
    expect(attachments.droppedFiles).toEqual(['/a/shot.PNG', '/a/notes.md', '/a/report.pdf', '/a/archive.zip']);
  });

  it('keeps the last five of six documents', async () => {
    const attachments = new SpotlightAttachments(filesOf());
    for (let i = 1; i <= 6; i++) {
      const dropping = attachments.drop([`/d/doc${i}.docx`]);
      await vi.runAllTimersAsync();
      await dropping;
    }
    expect([...attachments.documentCache.keys()]).toEqual(['doc2.docx', 'doc3.docx', 'doc4.docx', 'doc5.docx', 'doc6.docx']);
  });

  it('notes a failed read and goes on with the next file', async () => {
    const attachments = new SpotlightAttachments(filesOf(0, ['/a/locked.txt']));
    const dropping = attachments.drop(['/a/locked.txt', '/a/open.txt']);
    await vi.runAllTimersAsync();
    await dropping;
    expect(attachments.pendingTextContext).toContain('[Error reading file locked.txt]');
    expect(attachments.pendingTextContext).toContain('text of /a/open.txt');
    expect(console.error).toHaveBeenCalledWith('Failed to read file:', expect.any(Error));
  });

  it('keeps the spinner 800 ms in all when a read takes 100 ms', async () => {
    const attachments = new SpotlightAttachments(filesOf(100));
    const dropping = attachments.drop(['/a/notes.txt']);
    expect(attachments.isProcessingFiles).toBe(true);
    await vi.advanceTimersByTimeAsync(MIN_SPIN_MS - 1);
    expect(attachments.isProcessingFiles).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await dropping;
    expect(attachments.isProcessingFiles).toBe(false);
  });

  it('clears what was pending after a send but keeps the documents', async () => {
    const attachments = new SpotlightAttachments(filesOf());
    const dropping = attachments.drop(['/a/report.pdf', '/a/notes.txt']);
    await vi.runAllTimersAsync();
    await dropping;
    attachments.screenshotImage = 'data:image/png;base64,AA==';
    attachments.clearAfterSend();
    expect([attachments.screenshotImage, attachments.droppedFiles, attachments.pendingTextContext]).toEqual([null, [], '']);
    expect(attachments.documentCache.size).toBe(1);
  });

  it('removes one dropped path by its place', () => {
    const attachments = new SpotlightAttachments(filesOf());
    attachments.droppedFiles = ['/a', '/b', '/c'];
    attachments.removeFile(1);
    expect(attachments.droppedFiles).toEqual(['/a', '/c']);
  });
});
