// The long-term memories of the back end's database. One method per command;
// answers and rejections (plain texts) pass unchanged.
import { invoke } from '$lib/host';

/** A memory to store; absent optional fields are stored as the back end's defaults. */
export interface MemoryInput {
  /** The web tier uses "fact", "preference" and "knowledge"; any text is stored. */
  memory_type: string;
  content: string;
  summary?: string | null;
  /** A signed 32-bit integer; 5 when absent or null. */
  importance?: number | null;
  tags?: string[] | null;
  source_session_id?: string | null;
}

/** A stored memory. Times are Unix seconds. */
export interface Memory {
  id: string;
  memory_type: string;
  content: string;
  summary: string | null;
  importance: number;
  /** How many searches have returned it. */
  access_count: number;
  last_accessed: number | null;
  created_at: number;
  source_session_id: string | null;
  tags: string[];
}

export class MemoryGateway {
  /** Most important first, then newest. */
  getAllMemories(limit: number): Promise<Memory[]> {
    return invoke('get_all_memories', { limit });
  }

  addMemory(input: MemoryInput): Promise<Memory> {
    return invoke('add_memory', { memory: input });
  }

  /** A substring match over content and summary; counts an access of each memory found. */
  searchMemories(query: string, limit: number): Promise<Memory[]> {
    return invoke('search_memories', { query, limit });
  }

  getRecentMemories(limit: number): Promise<Memory[]> {
    return invoke('get_recent_memories', { limit });
  }

  getMemoriesByType(memoryType: string, limit: number): Promise<Memory[]> {
    return invoke('get_memories_by_type', { memoryType, limit });
  }

  async deleteMemory(id: string): Promise<void> {
    await invoke('delete_memory', { id });
  }

  async updateImportance(id: string, importance: number): Promise<void> {
    await invoke('update_memory_importance', { id, importance });
  }

  /** The back end has no such command: this always rejects with "Command … not found". */
  getPromptContext(maxChars: number): Promise<string> {
    return invoke('get_memory_prompt_context', { maxChars });
  }
}

export const memoryGateway = new MemoryGateway();
