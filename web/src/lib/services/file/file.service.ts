// Turns a file the user dropped on the spotlight into an attachment: an image
// as a data URI, a text file as sanitised text, a document as extracted text,
// anything else as a short note with its size. Failures are not caught here:
// the drop handler turns each into a note of its own.
import { DOC_TOOL_MAP, fileGateway, type FileGateway } from '$lib/gateways/file.gateway';
import { sanitizeFileContent } from '$lib/utils/promptSanitizer';
import { cutAtCodePoint } from '$lib/utils/text';

export type FileType = 'image' | 'text' | 'binary';

export const IMAGE_EXTS: readonly string[] = ['jpg', 'jpeg', 'png', 'webp', 'gif'];
export const TEXT_EXTS: readonly string[] = [
  'txt', 'md', 'json', 'xml', 'html', 'css', 'js', 'ts', 'py', 'rs', 'svelte', 'tsv', 'csv', 'log', 'yaml', 'yml',
];
export const DOC_EXTS: readonly string[] = Object.keys(DOC_TOOL_MAP);

export const DEFAULT_DOCUMENT_TRUNCATE_AT = 5000;

const MIB = 1024 * 1024;

/**
 * The largest file of each kind that is read at all. The executor refuses a
 * larger file before reading it; the service also refuses one whose content
 * comes back larger, so the limit holds whichever side sees it first.
 */
export const FILE_SIZE_LIMITS = {
  image: 20 * MIB,
  text: 10 * MIB,
  document: 50 * MIB,
  binary: 20 * MIB,
} as const;

export type FileKind = keyof typeof FILE_SIZE_LIMITS;

export interface FileMeta {
  base64: string;
  ext: string;
  fileName: string;
  sizeKB: number;
}

export interface DocumentContent {
  content: string;
  fileName: string;
  path: string;
}

/** Bytes that a Base64 text of this length holds, padding not discounted. */
function base64Bytes(base64: string): number {
  return (base64.length * 3) / 4;
}

function formatMiB(bytes: number): string {
  return `${Math.round((bytes / MIB) * 10) / 10} MB`;
}

export class FileService {
  constructor(private readonly files: FileGateway) {}

  detectType(ext: string): FileType {
    if (IMAGE_EXTS.includes(ext)) return 'image';
    if (TEXT_EXTS.includes(ext)) return 'text';
    return 'binary';
  }

  /** The part after the last "/" or "\"; "unknown" when that is empty. */
  getFileName(path: string): string {
    return path.split(/[/\\]/).at(-1) || 'unknown';
  }

  /** Lower-cased text after the file name's last "."; a dot in a folder name never counts. */
  getExtension(path: string): string {
    const fileName = this.getFileName(path);
    const dot = fileName.lastIndexOf('.');
    return dot < 0 ? '' : fileName.slice(dot + 1).toLowerCase();
  }

  isDocument(ext: string): boolean {
    return DOC_EXTS.includes(ext);
  }

  async readImageAsBase64(path: string): Promise<string> {
    const ext = this.getExtension(path);
    const data = await this.#readBase64(path, 'image');
    const type = ext === 'jpg' ? 'jpeg' : ext;
    return `data:image/${type};base64,${data}`;
  }

  readTextContent(path: string): Promise<string> {
    return this.files.readTextFile(path, FILE_SIZE_LIMITS.text);
  }

  async readSanitizedText(path: string): Promise<string> {
    const text = await this.readTextContent(path);
    return sanitizeFileContent(text, this.getFileName(path));
  }

  async readDocumentContent(
    path: string,
    ext: string,
    truncateAt = DEFAULT_DOCUMENT_TRUNCATE_AT,
  ): Promise<DocumentContent> {
    const raw = await this.files.readDocument(path, ext, FILE_SIZE_LIMITS.document);
    const fileName = this.getFileName(path);
    const text = documentText(raw);
    const content =
      text.length > truncateAt
        ? `${cutAtCodePoint(text, truncateAt)}\n\n[...truncado, original tem ${text.length} caracteres]`
        : text;
    return { content, fileName, path };
  }

  async readBinaryMeta(path: string): Promise<FileMeta> {
    const base64 = await this.#readBase64(path, 'binary');
    return {
      base64,
      ext: this.getExtension(path),
      fileName: this.getFileName(path),
      // Math.round rounds halves upward, as the size note wants.
      sizeKB: Math.round(base64Bytes(base64) / 1024),
    };
  }

  async #readBase64(path: string, kind: FileKind): Promise<string> {
    const limit = FILE_SIZE_LIMITS[kind];
    const base64 = await this.files.readFileBase64(path, limit);
    const bytes = base64Bytes(base64);
    if (bytes > limit + 2) {
      throw new Error(
        `${this.getFileName(path)} is too large to attach (${formatMiB(bytes)}; the limit is ${formatMiB(limit)})`,
      );
    }
    return base64;
  }
}

// The full text of a document result, whichever form the executor answered in:
// the `_content` of a result object, else the answer itself.
function documentText(raw: string): string {
  try {
    const parsed: unknown = JSON.parse(raw);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      const content = (parsed as { _content?: unknown })._content;
      if (typeof content === 'string' && content !== '') return content;
    }
  } catch {
    // Not JSON: the answer is the text.
  }
  return raw;
}

export const fileService = new FileService(fileGateway);
