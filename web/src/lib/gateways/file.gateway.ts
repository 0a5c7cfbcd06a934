// File and document reading through the native tool executor.
import { invoke } from '$lib/host';

/** Document extension (lower-case) to the native tool that reads it. */
export const DOC_TOOL_MAP: Readonly<Record<string, string>> = {
  pdf: 'read_pdf',
  docx: 'read_docx',
  xlsx: 'read_xlsx',
};

// `max_bytes` asks the executor to refuse a larger file before reading it, so
// that a large dropped file is never loaded whole into either tier.
function readArgs(path: string, maxBytes?: number): string {
  return JSON.stringify(maxBytes === undefined ? { path } : { path, max_bytes: maxBytes });
}

export class FileGateway {
  /** The file's bytes as Base64 text. */
  readFileBase64(path: string, maxBytes?: number): Promise<string> {
    return invoke('execute_native_tool', { toolName: 'read_file_base64', argsJson: readArgs(path, maxBytes) });
  }

  /** The read-file tool's Markdown answer. */
  readTextFile(path: string, maxBytes?: number): Promise<string> {
    return invoke('execute_native_tool', { toolName: 'read_file', argsJson: readArgs(path, maxBytes) });
  }

  /**
   * The reader's answer as text: a text as it comes, an object as its JSON text.
   * Fails with "No document reader for .<ext>" (nothing sent) when no tool reads ext.
   */
  async readDocument(path: string, ext: string, maxBytes?: number): Promise<string> {
    const toolName = Object.hasOwn(DOC_TOOL_MAP, ext) ? DOC_TOOL_MAP[ext] : undefined;
    if (!toolName) throw new Error(`No document reader for .${ext}`);
    const result = await invoke<unknown>('execute_native_tool', { toolName, argsJson: readArgs(path, maxBytes) });
    return typeof result === 'string' ? result : JSON.stringify(result);
  }
}

export const fileGateway = new FileGateway();
