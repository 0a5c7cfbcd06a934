import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AiMessage } from '$lib/services/ai/ai';
import { settingsStore } from '$lib/stores/settings.svelte';
import { resetSettings } from '$lib/stores/testing/settingsReset';
import { useFakeHost } from '$lib/stores/testing/fakeHost';
import { TicketStore, ticketStore } from '$lib/stores/tickets.svelte';
import type { Plugin, Subagent } from '$lib/stores/settingsRecords';
import AnswerBody from './AnswerBody.svelte';
import ChatHistory from './ChatHistory.svelte';
import HistoryDropdown from './HistoryDropdown.svelte';
import SearchInput from './SearchInput.svelte';
import { sttService } from '$lib/services/stt/stt.service.svelte';
import { valueBox } from './testing/valueBox.svelte';
import { OUTSIDE_CLICK_DELAY_MS } from './usePopover';

vi.mock('$lib/host', async () => (await import('$lib/stores/testing/fakeHost')).fakeHostModule);
vi.mock('$lib/host/shell', () => ({ open: vi.fn(async () => {}) }));

const host = useFakeHost();

beforeEach(() => {
  resetSettings(settingsStore);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  sttService.isListening = false;
});

describe('SearchInput', () => {
  const writer = {
    id: 'w', name: 'Writer', description: 'Writes well', enabled: true, provider: 'openai', model: 'gpt',
    systemPrompt: '', mcpServerIds: ['m1'], skillIds: [], osIntegrationEnabled: false, webSearchEnabled: false,
  } as Subagent;
  const plugin = {
    id: 'p', enabled: true, manifest: { name: 'Tools' },
    commands: [{ id: 'c1', name: 'deploy', description: 'Ships it', path: '', content: '' }, { id: 'c2', name: 'debug', description: '', path: '', content: '' }],
  } as unknown as Plugin;

  function show(props: Record<string, unknown> = {}) {
    settingsStore.subagents = [writer];
    settingsStore.plugins = [plugin];
    settingsStore.mcpServers = [{ id: 'm1', name: 'one', type: 'sse', url: '', enabled: true }];
    settingsStore.validatedProviders = { ...settingsStore.validatedProviders, openai: true };
    const onSend = vi.fn();
    const onCancel = vi.fn();
    const state = valueBox('');
    render(SearchInput, {
      props: {
        get value() {
          return state.value;
        },
        set value(next: string) {
          state.value = next;
        },
        isLoading: false, busyDrawn: false, onSend, onCancel, onScreenshot: vi.fn(), onSuggestionClick: vi.fn(), screenshotImage: null,
        onClearScreenshot: vi.fn(), droppedFiles: [], onRemoveFile: vi.fn(), isDragging: false, isProcessingFiles: false,
        mcpCount: 3, skillsCount: 2, pluginCount: 1, subagentsCount: 1, hookCount: 0, modelName: 'openai/gpt-4o',
        chatHistory: [], toolCalls: [], meetingPhase: 'idle', onMeetingToggle: vi.fn(),
        onToggleModelSelector: vi.fn(), onToggleHistory: vi.fn(),
        ...props,
      },
    });
    // A meeting hides the field.
    const field = screen.queryByTestId('search-field') as HTMLTextAreaElement;
    const type = (text: string) => {
      field.value = text;
      field.setSelectionRange(text.length, text.length);
      fireEvent.input(field);
      flushSync();
    };
    return { field, type, onSend, onCancel, state };
  }

  it('offers commands and takes one with Tab, keeping the focus', async () => {
    const { field, type, state } = show();
    field.focus();
    type('/de');
    expect(screen.getByTestId('suggestions').textContent).toContain('/deploy');
    await fireEvent.keyDown(field, { key: 'ArrowDown' });
    await fireEvent.keyDown(field, { key: 'Tab' });
    expect(state.value).toBe('/debug ');
    expect(screen.queryByTestId('suggestions')).toBeNull();
    expect(document.activeElement).toBe(field);
  });

  it('dismisses the list with Escape and brings it back on the next change', async () => {
    const { field, type } = show();
    type('@wr');
    expect(screen.getByTestId('suggestions')).toBeTruthy();
    await fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByTestId('suggestions')).toBeNull();
    type('@wri');
    expect(screen.getByTestId('suggestions')).toBeTruthy();
  });

  it('turns the model button into the subagent named by "@writer "', () => {
    const { type } = show();
    type('@writer ');
    const button = screen.getByTestId('open-models') as HTMLButtonElement;
    expect(button.textContent).toContain('AGENT / Writer');
    expect(button.disabled).toBe(true);
    // The subagent's own server; its plugin and subagent counts go.
    expect(screen.getByTestId('status-mcp').textContent?.trim()).toBe('1');
    expect(screen.queryByTestId('status-plugins')).toBeNull();
  });

  it('removes a leading tag and its blank with one Backspace', async () => {
    const { field, type, state } = show();
    type('/deploy ');
    await fireEvent.keyDown(field, { key: 'Backspace' });
    expect(state.value).toBe('');
  });

  it('sends on Enter, not on Shift+Enter, and leaves emptying the field to the page', async () => {
    const { field, type, onSend, state } = show();
    type('hello');
    await fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
    expect(onSend).not.toHaveBeenCalled();
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(onSend).toHaveBeenCalledWith('hello');
    expect(state.value).toBe('hello');
  });

  it.each([
    { name: 'is ignored while the turn sent is not on screen yet', busyDrawn: false, sent: false },
    { name: 'cancels the turn on screen and sends the new words', busyDrawn: true, sent: true },
  ])('Enter during a turn $name', async ({ busyDrawn, sent }) => {
    const { field, type, onSend, onCancel } = show({ isLoading: true, busyDrawn });
    type('hello');
    await fireEvent.keyDown(field, { key: 'Enter' });
    await fireEvent.click(screen.getByTestId('send'));
    expect(onCancel).toHaveBeenCalledTimes(sent ? 2 : 0);
    expect(onSend).toHaveBeenCalledTimes(sent ? 2 : 0);
  });

  it('draws the microphone red while dictating, and not in a meeting, where it is disabled', () => {
    sttService.isListening = true;
    show();
    const mic = screen.getByTestId('mic');
    expect(mic.classList.contains('listening')).toBe(true);
    cleanup();
    show({ meetingPhase: 'active' });
    const inMeeting = screen.getByTestId('mic') as HTMLButtonElement;
    expect(inMeeting.disabled).toBe(true);
    expect(inMeeting.classList.contains('listening')).toBe(false);
  });

  it('sends nothing on Enter while dictating', async () => {
    const { field, type, onSend } = show();
    type('spoken so far');
    sttService.isListening = true;
    flushSync();
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(onSend).not.toHaveBeenCalled();
  });

  it('enables the send button only with text, and makes it cancel while a turn runs on an empty field', async () => {
    const { type } = show();
    const send = () => screen.getByTestId('send') as HTMLButtonElement;
    expect(send().disabled).toBe(true);
    type('go');
    expect(send().disabled).toBe(false);
    cleanup();
    const { onCancel } = show({ isLoading: true, busyDrawn: true, screenshotImage: null });
    expect(send().disabled).toBe(false);
    expect(send().title).toBe('Cancel');
    await fireEvent.click(send());
    expect(onCancel).toHaveBeenCalled();
  });
});

describe('ChatHistory', () => {
  it('shows text, then diagrams, then code blocks; newest message first', () => {
    const messages: AiMessage[] = [
      { role: 'user', content: 'first', id: 'u1' },
      { role: 'assistant', content: 'Intro\n```js\na()\n```\n```mermaid\ngraph TD;A-->B\n```\n```py\nb()\n```', id: 'a1' },
    ];
    vi.doMock('mermaid', () => ({ default: { initialize: vi.fn(), render: () => new Promise(() => {}) } }));
    render(ChatHistory, { props: { messages, onretry: vi.fn() } });
    const rows = screen.getByTestId('chat-history').children;
    expect(rows[0].getAttribute('data-testid')).toBe('message-assistant');
    const bubble = rows[0].querySelector('.bubble')!;
    const order = [...bubble.querySelectorAll('.markdown, [data-testid="mermaid"], [data-testid="code-block"]')].map(
      (node) => node.getAttribute('data-testid') ?? 'text',
    );
    expect(order).toEqual(['text', 'mermaid', 'code-block', 'code-block']);
    expect([...bubble.querySelectorAll('.language')].map((node) => node.textContent)).toEqual(['js', 'py']);
  });

  it('shows the image of a marker-only message and no text', () => {
    const image = 'data:image/png;base64,iVBORw0KGgo=';
    render(ChatHistory, { props: { messages: [{ role: 'user', content: `[Image: ${image}]`, id: 'u' }], onretry: vi.fn() } });
    const row = screen.getByTestId('message-user');
    expect(row.querySelector('img')?.getAttribute('src')).toBe(image);
    expect(row.querySelector('.markdown')).toBeNull();
  });

  it('draws a waiting answer whole and gives its first words only the dots’ place', () => {
    const messages = valueBox<AiMessage[]>([
      { role: 'user', content: 'Question', id: 'u' },
      { role: 'assistant', content: '', id: 'a' },
    ]).value;
    render(ChatHistory, { props: { messages, onretry: vi.fn() } });
    const row = screen.getByTestId('message-assistant');
    const icon = row.querySelector('.avatar svg');
    const actions = row.querySelector('.actions');
    expect(row.querySelector('.bubble [data-testid="typing"]')).not.toBeNull();
    expect(icon).not.toBeNull();
    // Held hidden, so that no one reaches a button of an answer not yet given.
    expect(actions?.classList.contains('waiting')).toBe(true);
    expect(row.querySelector('.markdown')).toBeNull();

    messages[1].content = 'First words';
    flushSync();
    expect(screen.getByTestId('message-assistant')).toBe(row);
    expect(row.querySelector('[data-testid="typing"]')).toBeNull();
    expect(row.querySelector('.markdown')?.textContent?.trim()).toBe('First words');
    expect(row.querySelector('.avatar svg')).toBe(icon);
    expect(row.querySelector('.actions')).toBe(actions);
    expect(actions?.classList.contains('waiting')).toBe(false);
  });

  it('draws a text with the row that holds it, before any effect runs, and later texts once a frame', async () => {
    vi.useFakeTimers();
    const target = document.createElement('div');
    const props = valueBox('**First** words');
    const body = mount(AnswerBody, {
      target,
      props: {
        get text() {
          return props.value;
        },
      },
    });
    // Drawn in the pass that made the row: no effect has run yet.
    expect(target.querySelector('.markdown')?.innerHTML).toBe('<p><strong>First</strong> words</p>\n');
    flushSync();
    props.value = 'More';
    flushSync();
    expect(target.querySelector('.markdown')?.textContent?.trim()).toBe('More');
    props.value = 'More words';
    flushSync();
    expect(target.querySelector('.markdown')?.textContent?.trim()).toBe('More');
    await vi.advanceTimersByTimeAsync(100);
    expect(target.querySelector('.markdown')?.textContent?.trim()).toBe('More words');
    unmount(body);
  });

  it('draws no dots and no actions for an answer that is only a chart', () => {
    const chartData = { chartType: 'bar', data: [{ label: 'a', value: 1 }], title: 'Chart' };
    render(ChatHistory, { props: { messages: [{ role: 'assistant', content: '', id: 'a', chartData }], onretry: vi.fn() } });
    const row = screen.getByTestId('message-assistant');
    expect(row.querySelector('[data-testid="typing"]')).toBeNull();
    expect(row.querySelector('.actions')).toBeNull();
    expect(row.querySelector('.avatar svg')).not.toBeNull();
  });

  it('toggles feedback and stores it, then none, for the event', async () => {
    const setEventFeedback = vi.spyOn(ticketStore, 'setEventFeedback').mockResolvedValue();
    render(ChatHistory, { props: { messages: [{ role: 'assistant', content: 'Answer', id: 'a', eventId: 'e1' }], onretry: vi.fn() } });
    const like = screen.getByRole('button', { name: 'Like' });
    await fireEvent.click(like);
    expect(like.getAttribute('aria-pressed')).toBe('true');
    await fireEvent.click(screen.getByRole('button', { name: 'Dislike' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Dislike' }));
    expect(like.getAttribute('aria-pressed')).toBe('false');
    expect(setEventFeedback.mock.calls).toEqual([['e1', 'up'], ['e1', 'down'], ['e1', null]]);
  });

  describe('a long conversation', () => {
    const conversation = (count: number): AiMessage[] =>
      Array.from({ length: count }, (_, n) => ({ role: n % 2 ? 'assistant' : 'user', content: `message ${n}`, id: `m${n}` }));
    const drawnIds = () => [...screen.getByTestId('chat-history').querySelectorAll('.row .markdown')].map((node) => node.textContent?.trim());

    // An observer the test makes report that the end of the list came near the view.
    let observers: { callback: IntersectionObserverCallback; target: Element | null; live: boolean }[] = [];
    const reportNear = () => {
      const observer = observers.findLast((candidate) => candidate.live && candidate.target);
      observer?.callback([{ isIntersecting: true, target: observer.target } as IntersectionObserverEntry], {} as IntersectionObserver);
      flushSync();
    };
    beforeEach(() => {
      observers = [];
      vi.stubGlobal(
        'IntersectionObserver',
        class {
          #entry: (typeof observers)[number];
          constructor(callback: IntersectionObserverCallback) {
            this.#entry = { callback, target: null, live: true };
            observers.push(this.#entry);
          }
          observe(target: Element) {
            this.#entry.target = target;
          }
          disconnect() {
            this.#entry.live = false;
          }
        },
      );
    });
    afterEach(() => vi.unstubAllGlobals());

    it('draws the newest messages, the older ones as the list nears its end, and the newest again after a new message', async () => {
      const messages = valueBox(conversation(50)).value;
      render(ChatHistory, { props: { messages, onretry: vi.fn() } });
      expect(drawnIds()).toEqual(conversation(50).slice(30).reverse().map((message) => message.content));

      reportNear();
      expect(drawnIds()).toHaveLength(40);
      reportNear();
      expect(drawnIds()).toEqual(conversation(50).reverse().map((message) => message.content));
      expect(screen.getByTestId('chat-history').querySelector('.older')).toBeNull();

      messages.push({ role: 'user', content: 'message 50', id: 'm50' });
      flushSync();
      expect(drawnIds()).toHaveLength(20);
      expect(drawnIds()[0]).toBe('message 50');
    });

    it('draws every message where the page cannot tell what is in view', () => {
      vi.stubGlobal('IntersectionObserver', undefined);
      render(ChatHistory, { props: { messages: conversation(50), onretry: vi.fn() } });
      flushSync();
      expect(drawnIds()).toHaveLength(50);
    });

    it('retries an older message by its index in the whole conversation', async () => {
      const onretry = vi.fn();
      render(ChatHistory, { props: { messages: conversation(50), onretry } });
      const retries = screen.getAllByRole('button', { name: 'Retry' });
      await fireEvent.click(retries.at(-1)!);
      expect(onretry).toHaveBeenCalledWith(30);
    });
  });

  it('retries a user message by its index', async () => {
    const onretry = vi.fn();
    render(ChatHistory, {
      props: { messages: [{ role: 'user', content: 'a', id: 'u' }, { role: 'assistant', content: 'b', id: 'x' }], onretry },
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(onretry).toHaveBeenCalledWith(0);
  });

  it('keeps the reason of the failed message beside it, with its retry', async () => {
    const onretry = vi.fn();
    const messages: AiMessage[] = [
      { role: 'user', content: 'older', id: 'u0', error: true },
      { role: 'user', content: 'newer', id: 'u1', error: true },
    ];
    render(ChatHistory, { props: { messages, onretry, failure: { messageId: 'u1', text: 'OpenAI answered 502 Bad Gateway.' } } });
    const [reason] = screen.getAllByTestId('message-failure');
    expect(screen.getAllByTestId('message-failure')).toHaveLength(1);
    expect(reason.textContent).toContain('OpenAI answered 502 Bad Gateway.');
    expect(reason.previousElementSibling?.textContent).toContain('newer');
    await fireEvent.click(within(reason).getByRole('button', { name: 'Retry' }));
    expect(onretry).toHaveBeenCalledWith(1);
  });
});

describe('HistoryDropdown', () => {
  const anchor = { top: 10, left: 10, bottom: 40, right: 50 };

  async function open() {
    const store = new TicketStore({ autoStart: false });
    await store.startSession();
    await store.logMessage('user', 'hello');
    await store.startSession();
    host().history.sessions[0].title = 'Old title';
    const onSelect = vi.fn();
    const onClose = vi.fn();
    render(HistoryDropdown, { props: { anchorRect: anchor, onSelect, onClose, store } });
    await vi.waitFor(() => expect(screen.getAllByTestId('history-row')).toHaveLength(2));
    const [older, newer] = host().history.sessions.map((session) => session.id);
    return { store, onSelect, onClose, older, newer };
  }

  const row = (id: string) => document.querySelector(`[data-session-id="${id}"]`) as HTMLElement;

  it('renames to blanks as untitled, and stores no title', async () => {
    const { older, newer } = await open();
    await fireEvent.click(row(older).querySelector('[data-testid="history-rename"]')!);
    const field = screen.getByTestId('history-rename-field') as HTMLInputElement;
    await fireEvent.input(field, { target: { value: '   ' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(row(older).querySelector('.title')?.textContent).toBe('Untitled conversation');
    await vi.waitFor(() => expect(host().history.sessions[0].title).toBeNull());
  });

  it('puts the old title back when the rename fails', async () => {
    const { older, newer } = await open();
    host().fail('rename_session', 'disk full');
    await fireEvent.click(row(older).querySelector('[data-testid="history-rename"]')!);
    const field = screen.getByTestId('history-rename-field') as HTMLInputElement;
    await fireEvent.input(field, { target: { value: 'New' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    await vi.waitFor(() => expect(row(older).querySelector('.title')?.textContent).toBe('Old title'));
  });

  it('deletes on a second press within 2500 ms and forgets a lone press', async () => {
    const { older, newer } = await open();
    vi.useFakeTimers();
    await fireEvent.click(row(older).querySelector('[data-testid="history-delete"]')!);
    await vi.advanceTimersByTimeAsync(3000);
    expect(row(older).querySelector('[data-testid="history-delete-confirm"]')).toBeNull();
    await fireEvent.click(row(older).querySelector('[data-testid="history-delete"]')!);
    await vi.advanceTimersByTimeAsync(2000);
    await fireEvent.click(row(older).querySelector('[data-testid="history-delete-confirm"]')!);
    vi.useRealTimers();
    await vi.waitFor(() => expect(host().history.sessions.map((session) => session.id)).toEqual([newer]));
    expect(screen.getAllByTestId('history-row')).toHaveLength(1);
  });

  it('leaves a press on its own button to that button and closes on a press elsewhere', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const onClose = vi.fn();
    render(HistoryDropdown, { props: { anchorRect: anchor, onSelect: vi.fn(), onClose, store: new TicketStore({ autoStart: false }) } });
    await vi.advanceTimersByTimeAsync(OUTSIDE_CLICK_DELAY_MS);
    // The button's own click closes the picker; closing on its press too
    // would have that click open it again.
    await fireEvent.mouseDown(document.body, { clientX: 30, clientY: 25 });
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.mouseDown(screen.getByTestId('history-new'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.mouseDown(document.body, { clientX: 400, clientY: 25 });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes when the active session is deleted, and opens a row with Enter', async () => {
    const { onClose, onSelect, older, newer } = await open();
    await fireEvent.keyDown(row(older), { key: 'Enter' });
    expect(onSelect).toHaveBeenCalledWith(older);
    await fireEvent.click(row(newer).querySelector('[data-testid="history-delete"]')!);
    await fireEvent.click(row(newer).querySelector('[data-testid="history-delete-confirm"]')!);
    await vi.waitFor(() => expect(onClose).toHaveBeenCalled());
  });
});
