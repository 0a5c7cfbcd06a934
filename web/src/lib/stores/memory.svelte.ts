// The window's long-term memories of the back end: defaults for new ones, a
// local list, and failures absorbed. Every method writes a console line and
// answers its fallback (null, false, an empty list or text) instead of
// rejecting, so a caller such as the meeting store never has to catch.

import {
  memoryGateway as windowMemoryGateway,
  type Memory,
  type MemoryGateway,
  type MemoryInput,
} from '$lib/gateways/memory';
import { cutAtCodePoint } from '$lib/utils/text';

export type { Memory, MemoryInput } from '$lib/gateways/memory';

const DEFAULT_IMPORTANCE = 5;
const LOAD_LIMIT = 100;
const SESSION_TEXT_LIMIT = 500;

/** A message of a conversation as `consolidateSession` reads it. */
export interface SessionMessage {
  role: string;
  content: string;
}

export class MemoryStore {
  /** Replaced whole on every change; new memories go first. */
  memories = $state.raw<readonly Memory[]>([]);
  isLoading = $state(false);

  readonly #gateway: MemoryGateway;

  constructor(gateway: MemoryGateway = windowMemoryGateway) {
    this.#gateway = gateway;
  }

  async loadAllMemories(): Promise<void> {
    this.isLoading = true;
    try {
      this.memories = await this.#gateway.getAllMemories(LOAD_LIMIT);
    } catch (error) {
      console.error('Failed to load memories:', error);
    } finally {
      this.isLoading = false;
    }
  }

  /**
   * Stores a memory: an empty summary or session id becomes null, an absent
   * or zero importance 5, absent tags the empty list. Null when it failed.
   */
  async addMemory(input: MemoryInput): Promise<Memory | null> {
    const normalised: MemoryInput = {
      memory_type: input.memory_type,
      content: input.content,
      summary: input.summary || null,
      importance: input.importance || DEFAULT_IMPORTANCE,
      tags: input.tags ?? [],
      source_session_id: input.source_session_id || null,
    };
    try {
      const memory = await this.#gateway.addMemory(normalised);
      this.memories = [memory, ...this.memories];
      return memory;
    } catch (error) {
      console.error('Failed to add memory:', error);
      return null;
    }
  }

  async searchMemories(query: string, limit = 10): Promise<Memory[]> {
    try {
      return await this.#gateway.searchMemories(query, limit);
    } catch (error) {
      console.error('Failed to search memories:', error);
      return [];
    }
  }

  async getRecentMemories(limit = 5): Promise<Memory[]> {
    try {
      return await this.#gateway.getRecentMemories(limit);
    } catch (error) {
      console.error('Failed to get recent memories:', error);
      return [];
    }
  }

  async getMemoriesByType(memoryType: string, limit = 10): Promise<Memory[]> {
    try {
      return await this.#gateway.getMemoriesByType(memoryType, limit);
    } catch (error) {
      console.error('Failed to get memories by type:', error);
      return [];
    }
  }

  /** True once the back end deleted it (also when the local list never held it). */
  async deleteMemory(id: string): Promise<boolean> {
    try {
      await this.#gateway.deleteMemory(id);
    } catch (error) {
      console.error('Failed to delete memory:', error);
      return false;
    }
    this.memories = this.memories.filter((memory) => memory.id !== id);
    return true;
  }

  async updateImportance(id: string, importance: number): Promise<boolean> {
    try {
      await this.#gateway.updateImportance(id, importance);
    } catch (error) {
      console.error('Failed to update importance:', error);
      return false;
    }
    const index = this.memories.findIndex((memory) => memory.id === id);
    if (index >= 0) this.memories = this.memories.with(index, { ...this.memories[index], importance });
    return true;
  }

  /** The back end has no command for it, so this answers the empty text. */
  async getPromptContext(maxChars = 8000): Promise<string> {
    try {
      return await this.#gateway.getPromptContext(maxChars);
    } catch (error) {
      console.error('Failed to get prompt context:', error);
      return '';
    }
  }

  /** Keeps the start of a conversation as one "knowledge" memory of its session. */
  async consolidateSession(sessionId: string, messages: readonly SessionMessage[]): Promise<void> {
    const text = messages.map((message) => `${message.role}: ${message.content}`).join('\n');
    await this.addMemory({
      memory_type: 'knowledge',
      content: `Sessão ${sessionId}: ${cutAtCodePoint(text, SESSION_TEXT_LIMIT)}`,
      summary: messages.length > 0 ? `Sessão com ${messages.length} mensagens` : 'Sessão vazia',
      tags: ['session'],
      source_session_id: sessionId,
    });
  }

  getPreferences(): Memory[] {
    return this.memories.filter((memory) => memory.memory_type === 'preference');
  }

  getFacts(): Memory[] {
    return this.memories.filter((memory) => memory.memory_type === 'fact');
  }

  getKnowledge(): Memory[] {
    return this.memories.filter((memory) => memory.memory_type === 'knowledge');
  }
}

export const memoryStore = new MemoryStore();

// Each window's memory store, for the end-to-end tests.
declare global {
  interface Window {
    __KESMOR_MEMORY__?: MemoryStore;
  }
}
if (typeof window !== 'undefined') window.__KESMOR_MEMORY__ = memoryStore;
