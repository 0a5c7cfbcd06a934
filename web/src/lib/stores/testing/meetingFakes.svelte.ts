// Stand-ins for what a meeting store is built from: a scripted speech
// service whose texts are rune state (the store mirrors them in an effect),
// settings, history, memories, tools and the meeting flag, plus a chat that
// the store's updater writes into.

import { vi } from 'vitest';
import type { Session } from '$lib/gateways/tickets.gateway';
import type { AiMessage } from '$lib/services/ai/types';
import type { Subagent } from '$lib/stores/settingsRecords';
import type { ChatHistoryUpdater, MeetingSpeech, MeetingStoreDeps } from '../meeting.svelte';

export class FakeSpeech implements MeetingSpeech {
  isListening = $state(false);
  partialText = $state('');
  onFinalized: ((text: string) => void) | null = null;
  readonly starts: unknown[][] = [];
  stops = 0;
  /** When set, `start` waits for it. */
  startGate: Promise<void> | null = null;
  /** When set, `start` rejects with it. */
  startFailure: Error | null = null;
  /** False: `start` resolves without listening, as when the model is missing. */
  listens = true;

  async start(...args: unknown[]): Promise<void> {
    this.starts.push(args);
    if (this.startGate) await this.startGate;
    if (this.startFailure) throw this.startFailure;
    if (this.listens) this.isListening = true;
  }

  async stop(): Promise<void> {
    this.stops++;
    this.isListening = false;
    this.partialText = '';
  }

  /** A passage settled by a silence: its unsettled text is gone when the handler hears it. */
  finalize(text: string): void {
    this.partialText = '';
    this.onFinalized?.(text);
  }
}

export function subagent(fields: Partial<Subagent> = {}): Subagent {
  return {
    id: 'sub-1',
    name: 'Notes',
    description: '',
    provider: 'openai',
    model: 'gpt-a',
    systemPrompt: '',
    mcpServerIds: [],
    skillIds: [],
    enabled: true,
    osIntegrationEnabled: false,
    webSearchEnabled: false,
    ...fields,
  };
}

export const SESSION: Session = {
  id: 'session-1',
  started_at: 1_800_000_000,
  ended_at: null,
  user_message_count: 0,
  agent_message_count: 0,
  title: null,
};

export interface MeetingFakes {
  speech: FakeSpeech;
  settings: MeetingStoreDeps['settings'];
  tickets: MeetingStoreDeps['tickets'];
  memories: MeetingStoreDeps['memories'];
  ai: MeetingStoreDeps['ai'];
  tools: MeetingStoreDeps['tools'];
  delegate: MeetingStoreDeps['delegate'];
  /** Every value sent to the back end's meeting flag, in order. */
  flags: boolean[];
  deps: MeetingStoreDeps;
}

export function meetingFakes(overrides: Partial<Omit<MeetingStoreDeps, 'speech'>> = {}): MeetingFakes {
  const speech = new FakeSpeech();
  const flags: boolean[] = [];
  const settings = {
    meetingAgentId: null as string | null,
    subagents: [] as Subagent[],
    mcpServers: [],
    skills: [],
    configs: {},
    locale: 'en' as const,
    save: vi.fn(async () => {}),
    showToast: vi.fn(),
  };
  const fakes = {
    speech,
    settings,
    tickets: { currentSession: SESSION, logMessage: vi.fn(async () => 'event-1') },
    memories: { addMemory: vi.fn(async () => null) },
    ai: { chat: vi.fn(async () => ({ content: '{"speaker":"","insights":[]}' })) },
    tools: { getTools: vi.fn(async () => []) },
    delegate: vi.fn(async () => '{"speaker":"","insights":[]}'),
    flags,
  };
  const deps: MeetingStoreDeps = {
    ...fakes,
    setMeetingActive: async (active) => void flags.push(active),
    windowLabel: () => 'search',
    ...overrides,
  };
  return { ...fakes, ...deps, speech, flags, deps } as MeetingFakes;
}

/** A chat the store appends to, as the spotlight's would be. */
export function fakeChat(): { messages: AiMessage[]; update: ChatHistoryUpdater } {
  const chat = {
    messages: [] as AiMessage[],
    update: ((change) => {
      chat.messages = change(chat.messages);
    }) as ChatHistoryUpdater,
  };
  return chat;
}
