// The conversation state the spotlight draws, until the chat store with its
// full send pipeline lands: the same names, a plain streamed turn to the
// selected provider, and sessions loaded from the history.
import { aiService, cleanAIResponse, type AiMessage } from '$lib/services/ai/ai';
import { t } from '$lib/i18n';
import { settingsStore } from '$lib/stores/settings.svelte';
import { ticketStore } from '$lib/stores/tickets.svelte';

export interface ToolCall {
  id: string;
  name: string;
  arguments: string;
  status: 'pending' | 'executing' | 'completed' | 'error';
  result?: string;
}

export interface InlineMessage {
  text: string;
  type: 'error' | 'info';
  visible: boolean;
}

export interface SendParams {
  text: string;
  screenshotImage?: string | null;
  droppedFiles?: string[] | null;
  documentCache?: Map<string, { content: string; path: string }>;
  pendingTextContext?: string;
  pendingFileAttachments?: { name: string; filename: string }[];
}

const INLINE_MS = 4000;

class ChatStoreStandIn {
  chatHistory = $state<AiMessage[]>([]);
  isLoading = $state(false);
  toolCalls = $state<ToolCall[]>([]);
  currentAction = $state('');
  inlineMessage = $state<InlineMessage>({ text: '', type: 'info', visible: false });
  #abort: AbortController | null = null;
  #inlineTimer: ReturnType<typeof setTimeout> | undefined;

  showInlineMessage = (text: string, type: 'error' | 'info' = 'info'): void => {
    clearTimeout(this.#inlineTimer);
    this.inlineMessage = { text, type, visible: true };
    this.#inlineTimer = setTimeout(() => (this.inlineMessage = { ...this.inlineMessage, visible: false }), INLINE_MS);
  };

  send = async (params: SendParams): Promise<void> => {
    if (!params.text.trim() || this.isLoading) return;
    const image = params.screenshotImage ? `\n\n[Image: ${params.screenshotImage}]` : '';
    const user: AiMessage = { role: 'user', content: params.text + image + (params.pendingTextContext ?? ''), id: crypto.randomUUID() };
    this.chatHistory = [...this.chatHistory, user];
    const eventId = await ticketStore.logMessage('user', params.text.slice(0, 500));
    if (eventId) this.#patch(user.id!, { eventId });
    this.isLoading = true;
    this.currentAction = '';
    const model = settingsStore.currentConfig.model;
    if (!model) {
      this.#patch(user.id!, { error: true });
      this.showInlineMessage(t('ai.noModelSelected'), 'error');
      this.isLoading = false;
      return;
    }
    const answerId = crypto.randomUUID();
    const abort = new AbortController();
    this.#abort = abort;
    const request = this.chatHistory.slice(-10).map(({ role, content }) => ({ role, content }));
    this.chatHistory = [...this.chatHistory, { role: 'assistant', content: '', id: answerId }];
    try {
      const answer = await aiService.chat(request, [], undefined, abort.signal, (_piece, whole) => {
        this.#patch(answerId, { content: cleanAIResponse(whole).content });
      });
      const cleaned = cleanAIResponse(answer.content);
      const answerEvent = await ticketStore.logMessage('assistant', answer.content.slice(0, 1000));
      this.#patch(answerId, {
        content: cleaned.content || t('spotlight.decisions.noResponse'),
        suggestions: cleaned.suggestions.length ? cleaned.suggestions : undefined,
        eventId: answerEvent || undefined,
      });
    } catch (failure) {
      if (abort.signal.aborted) return;
      this.chatHistory = this.chatHistory.filter((message) => message.id !== answerId);
      this.#patch(user.id!, { error: true });
      this.showInlineMessage(failure instanceof Error ? failure.message : String(failure), 'error');
    } finally {
      if (this.#abort === abort) {
        this.#abort = null;
        this.isLoading = false;
      }
    }
  };

  cancel = (): void => {
    this.#abort?.abort();
    this.#abort = null;
    this.isLoading = false;
    this.toolCalls = this.toolCalls.map((call) => ({ ...call, status: 'error' }));
  };

  retry = (index: number): void => {
    const message = this.chatHistory[index];
    if (this.isLoading || message?.role !== 'user' || typeof message.content !== 'string') return;
    this.chatHistory = this.chatHistory.slice(0, index);
    this.toolCalls = [];
    void this.send({ text: message.content });
  };

  loadSession = async (sessionId: string): Promise<void> => {
    try {
      const events = await ticketStore.getSessionEvents(sessionId);
      const messages = events.filter((event) => event.event_type === 'message' && event.role);
      const sessions = await ticketStore.getAllSessions();
      const session = sessions.find((entry) => entry.id === sessionId);
      if (session) ticketStore.currentSession = session;
      this.chatHistory = messages.map((event) => {
        const cleaned = cleanAIResponse(event.content);
        return {
          id: event.id,
          role: event.role as AiMessage['role'],
          content: cleaned.content,
          ...(cleaned.suggestions.length ? { suggestions: cleaned.suggestions } : {}),
        };
      });
    } catch (error) {
      console.error('[ChatStore] Failed to load session:', error);
    }
  };

  startNewSession = async (): Promise<void> => {
    try {
      await ticketStore.endSession();
    } catch (error) {
      console.error('[ChatStore] Failed to end current session:', error);
    }
    this.chatHistory = [];
    this.toolCalls = [];
    try {
      await ticketStore.startSession();
    } catch (error) {
      console.error('[ChatStore] Failed to start new session:', error);
    }
  };

  #patch(id: string, fields: Partial<AiMessage>): void {
    this.chatHistory = this.chatHistory.map((message) => (message.id === id ? { ...message, ...fields } : message));
  }
}

export const chatStore = new ChatStoreStandIn();
