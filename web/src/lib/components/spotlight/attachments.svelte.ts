// What the spotlight holds for its next request: the pending image, the
// dropped files, the text read from them and the window's document cache.
import { t } from '$lib/i18n';
import { fileService as windowFileService, type FileService } from '$lib/services/file/file.service';

/** The spinner of a drop stays at least this long, so a quick read does not flicker. */
export const MIN_SPIN_MS = 800;
export const MAX_CACHED_DOCUMENTS = 5;

const SANITISED_NOTE = '\n\n[SECURITY: This file content was sanitized for prompt injection attacks.]';

export interface CachedDocument {
  content: string;
  path: string;
}

export interface FileChip {
  name: string;
  filename: string;
}

type Files = Pick<
  FileService,
  | 'getExtension'
  | 'getFileName'
  | 'detectType'
  | 'isDocument'
  | 'readImageAsBase64'
  | 'readSanitizedText'
  | 'readDocumentContent'
  | 'readBinaryMeta'
>;

export class SpotlightAttachments {
  screenshotImage = $state<string | null>(null);
  droppedFiles = $state<string[]>([]);
  /** Insertion order is age: the first entry is the oldest. */
  documentCache = $state.raw(new Map<string, CachedDocument>());
  pendingTextContext = $state('');
  pendingFileAttachments = $state<FileChip[]>([]);
  isDragging = $state(false);
  isProcessingFiles = $state(false);

  readonly #files: Files;
  readonly #sleep: (ms: number) => Promise<void>;

  constructor(files: Files = windowFileService, sleep = (ms: number) => new Promise<void>((go) => setTimeout(go, ms))) {
    this.#files = files;
    this.#sleep = sleep;
  }

  /** Takes the dropped paths in order; each becomes the image, text, a document or a note. */
  async drop(paths: readonly string[]): Promise<void> {
    this.isDragging = false;
    if (paths.length === 0) return;
    this.droppedFiles = [...this.droppedFiles, ...paths];
    this.isProcessingFiles = true;
    const started = Date.now();
    try {
      for (const path of paths) await this.#read(path);
    } finally {
      const spent = Date.now() - started;
      if (spent < MIN_SPIN_MS) await this.#sleep(MIN_SPIN_MS - spent);
      this.isProcessingFiles = false;
    }
  }

  removeFile(index: number): void {
    this.droppedFiles = this.droppedFiles.filter((_path, at) => at !== index);
  }

  /** After a send: the document cache stays for the requests that follow. */
  clearAfterSend(): void {
    this.screenshotImage = null;
    this.droppedFiles = [];
    this.pendingTextContext = '';
    this.pendingFileAttachments = [];
  }

  async #read(path: string): Promise<void> {
    const files = this.#files;
    const ext = files.getExtension(path);
    const fileName = files.getFileName(path);
    try {
      if (files.isDocument(ext)) {
        const document = await files.readDocumentContent(path, ext);
        const cache = new Map(this.documentCache);
        cache.delete(document.fileName);
        cache.set(document.fileName, { content: document.content, path: document.path });
        while (cache.size > MAX_CACHED_DOCUMENTS) cache.delete(cache.keys().next().value!);
        this.documentCache = cache;
        return;
      }
      const kind = files.detectType(ext);
      if (kind === 'image') {
        this.screenshotImage = await files.readImageAsBase64(path);
      } else if (kind === 'text') {
        const text = await files.readSanitizedText(path);
        this.pendingTextContext += `\n\n${text}${SANITISED_NOTE}`;
      } else {
        const meta = await files.readBinaryMeta(path);
        const note = t('spotlight.files.binaryAttached', {
          fileName: meta.fileName,
          fileType: meta.ext ? meta.ext.toUpperCase() : 'BINARY',
          sizeKB: meta.sizeKB,
        });
        this.pendingTextContext += `\n\n[${note}]\n\n[${t('spotlight.files.base64Available')}]`;
      }
    } catch (error) {
      console.error('Failed to read file:', error);
      this.pendingTextContext += `\n\n[${t('spotlight.errors.fileRead', { filename: fileName })}]`;
    }
  }
}
