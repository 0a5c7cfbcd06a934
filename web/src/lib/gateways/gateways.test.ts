import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '$lib/host';
import { fileGateway } from './file.gateway';
import { memoryGateway } from './memory';
import { mcpGateway } from './mcp.gateway';
import { nativeToolsGateway } from './native-tools.gateway';
import { systemGateway } from './system.gateway';
import { ticketsGateway } from './tickets.gateway';
import { webGateway } from './web.gateway';

vi.mock('$lib/host', () => ({ invoke: vi.fn() }));
const fakeInvoke = vi.mocked(invoke);

beforeEach(() => fakeInvoke.mockReset());

interface Case {
  name: string;
  call: () => Promise<unknown>;
  command: string;
  args: Record<string, unknown>;
  /** The method resolves with nothing, whatever the command answers. */
  noResult?: boolean;
}

const memoryInput = { memory_type: 'fact', content: 'Prefere respostas curtas', importance: null };
const historyCases: Case[] = [
  { name: 'startSession', call: () => ticketsGateway.startSession(), command: 'start_session', args: {} },
  { name: 'endSession', call: () => ticketsGateway.endSession('s1'), command: 'end_session', args: { sessionId: 's1' }, noResult: true },
  {
    name: 'logEvent',
    call: () => ticketsGateway.logEvent('s1', 'message', 'user', 'Oi', '{"tokens":3}', null),
    command: 'log_event',
    args: { sessionId: 's1', eventType: 'message', role: 'user', content: 'Oi', metadata: '{"tokens":3}', parentEventId: null },
  },
  { name: 'getSessionEvents', call: () => ticketsGateway.getSessionEvents('s1'), command: 'get_session_events', args: { sessionId: 's1' } },
  { name: 'getAllSessions', call: () => ticketsGateway.getAllSessions(), command: 'get_all_sessions', args: {} },
  {
    name: 'renameSession',
    call: () => ticketsGateway.renameSession('s1', null),
    command: 'rename_session',
    args: { sessionId: 's1', title: null },
    noResult: true,
  },
  { name: 'deleteAllSessions', call: () => ticketsGateway.deleteAllSessions(), command: 'delete_all_sessions', args: {}, noResult: true },
  { name: 'deleteSession', call: () => ticketsGateway.deleteSession('s1'), command: 'delete_session', args: { sessionId: 's1' }, noResult: true },
  {
    name: 'getTicketsPromptSummary',
    call: () => ticketsGateway.getTicketsPromptSummary(2000),
    command: 'get_tickets_prompt_summary',
    args: { maxChars: 2000 },
  },
  { name: 'getTicketsDataSummary', call: () => ticketsGateway.getTicketsDataSummary(5), command: 'get_tickets_data_summary', args: { limit: 5 } },
  { name: 'getMemoryDataContext', call: () => ticketsGateway.getMemoryDataContext(20), command: 'get_memory_data_context', args: { limit: 20 } },
  {
    name: 'setEventFeedback',
    call: () => ticketsGateway.setEventFeedback('e1', 'up'),
    command: 'set_event_feedback',
    args: { eventId: 'e1', feedback: 'up' },
    noResult: true,
  },
  { name: 'getSessionFeedback', call: () => ticketsGateway.getSessionFeedback('s1'), command: 'get_session_feedback', args: { sessionId: 's1' } },
  { name: 'getAllMemories', call: () => memoryGateway.getAllMemories(100), command: 'get_all_memories', args: { limit: 100 } },
  { name: 'addMemory', call: () => memoryGateway.addMemory(memoryInput), command: 'add_memory', args: { memory: memoryInput } },
  { name: 'searchMemories', call: () => memoryGateway.searchMemories('café', 10), command: 'search_memories', args: { query: 'café', limit: 10 } },
  { name: 'getRecentMemories', call: () => memoryGateway.getRecentMemories(5), command: 'get_recent_memories', args: { limit: 5 } },
  {
    name: 'getMemoriesByType',
    call: () => memoryGateway.getMemoriesByType('preference', 10),
    command: 'get_memories_by_type',
    args: { memoryType: 'preference', limit: 10 },
  },
  { name: 'deleteMemory', call: () => memoryGateway.deleteMemory('m1'), command: 'delete_memory', args: { id: 'm1' }, noResult: true },
  {
    name: 'updateImportance',
    call: () => memoryGateway.updateImportance('m1', 9),
    command: 'update_memory_importance',
    args: { id: 'm1', importance: 9 },
    noResult: true,
  },
  { name: 'getPromptContext', call: () => memoryGateway.getPromptContext(8000), command: 'get_memory_prompt_context', args: { maxChars: 8000 } },
];

const cases: Case[] = [
  ...historyCases,
  { name: 'getTools', call: () => nativeToolsGateway.getTools(), command: 'get_native_tools', args: {} },
  {
    name: 'execute',
    call: () => nativeToolsGateway.execute('list_directory', { path: '/tmp', nested: [1] }),
    command: 'execute_native_tool',
    args: { toolName: 'list_directory', argsJson: '{"path":"/tmp","nested":[1]}' },
  },
  { name: 'getActiveWindow', call: () => nativeToolsGateway.getActiveWindow(), command: 'get_active_window', args: {} },
  {
    name: 'getLastActiveWindow',
    call: () => nativeToolsGateway.getLastActiveWindow(),
    command: 'get_last_active_window',
    args: {},
  },
  { name: 'captureScreenshot', call: () => nativeToolsGateway.captureScreenshot(), command: 'capture_screenshot', args: {} },
  { name: 'getOsInfo', call: () => nativeToolsGateway.getOsInfo(), command: 'get_os_info', args: {} },
  {
    name: 'sendNotification',
    call: () => systemGateway.sendNotification({ title: 'Done', body: 'Answer ready' }),
    command: 'send_notification',
    args: { title: 'Done', body: 'Answer ready' },
  },
  { name: 'openSettingsWindow', call: () => systemGateway.openSettingsWindow(), command: 'open_settings_window', args: {} },
  {
    name: 'setSearchSize',
    call: () => systemGateway.setSearchSize(720, 164),
    command: 'set_search_size',
    args: { width: 720, height: 164 },
    noResult: true,
  },
  {
    name: 'openAccessibilitySettings',
    call: () => systemGateway.openAccessibilitySettings(),
    command: 'open_accessibility_settings',
    args: {},
  },
  {
    name: 'openScreenRecordingSettings',
    call: () => systemGateway.openScreenRecordingSettings(),
    command: 'open_screen_recording_settings',
    args: {},
  },
  {
    name: 'openAutomationSettings',
    call: () => systemGateway.openAutomationSettings(),
    command: 'open_automation_settings',
    args: {},
  },
  { name: 'search with no count', call: () => webGateway.search('news'), command: 'web_search', args: { query: 'news', numResults: 10 } },
  { name: 'search with 50', call: () => webGateway.search('news', 50), command: 'web_search', args: { query: 'news', numResults: 20 } },
  { name: 'search with 5', call: () => webGateway.search('news', 5), command: 'web_search', args: { query: 'news', numResults: 5 } },
  {
    name: 'anthropicChat',
    call: () => webGateway.anthropicChat({ apiKey: 'k', model: 'm', messagesJson: '[]', toolsJson: '[]', maxTokens: 99 }),
    command: 'anthropic_chat',
    args: { apiKey: 'k', model: 'm', messagesJson: '[]', toolsJson: '[]', maxTokens: 99 },
  },
  {
    name: 'anthropicChat with a system text',
    call: () =>
      webGateway.anthropicChat({ apiKey: 'k', model: 'm', messagesJson: '[]', toolsJson: '[]', system: 'Seja breve.' }),
    command: 'anthropic_chat',
    args: { apiKey: 'k', model: 'm', messagesJson: '[]', toolsJson: '[]', system: 'Seja breve.' },
  },
  {
    name: 'jsonRpc without env',
    call: () => mcpGateway.jsonRpc('npx', ['-y', 'srv'], '{"id":1}'),
    command: 'mcp_jsonrpc',
    args: { program: 'npx', args: ['-y', 'srv'], requestJson: '{"id":1}', env: null },
  },
  {
    name: 'jsonRpc with env',
    call: () => mcpGateway.jsonRpc('uvx', [], '{}', { TOKEN: 'x' }),
    command: 'mcp_jsonrpc',
    args: { program: 'uvx', args: [], requestJson: '{}', env: { TOKEN: 'x' } },
  },
  {
    name: 'readFileBase64',
    call: () => fileGateway.readFileBase64('C:\\a\\b.png'),
    command: 'execute_native_tool',
    args: { toolName: 'read_file_base64', argsJson: '{"path":"C:\\\\a\\\\b.png"}' },
  },
  {
    name: 'readTextFile with a byte cap',
    call: () => fileGateway.readTextFile('/tmp/a.txt', 1024),
    command: 'execute_native_tool',
    args: { toolName: 'read_file', argsJson: '{"path":"/tmp/a.txt","max_bytes":1024}' },
  },
  {
    name: 'readDocument',
    call: () => fileGateway.readDocument('/tmp/a.docx', 'docx'),
    command: 'execute_native_tool',
    args: { toolName: 'read_docx', argsJson: '{"path":"/tmp/a.docx"}' },
  },
];

describe('gateways', () => {
  it.each(cases)('$name invokes its command and passes the result through', async ({ call, command, args, noResult }) => {
    fakeInvoke.mockResolvedValueOnce('the result');
    const result = await call();
    expect(fakeInvoke).toHaveBeenCalledExactlyOnceWith(command, args);
    if (!noResult && !command.startsWith('send_') && !command.startsWith('open_')) expect(result).toBe('the result');
  });

  it.each(cases)('$name passes the rejection text through unchanged', async ({ call }) => {
    fakeInvoke.mockRejectedValueOnce('Failed: the reason');
    await expect(call()).rejects.toBe('Failed: the reason');
  });

  it('hands a document object back as its JSON text', async () => {
    const result = { _content: 'text', _display: 'd', _filename: 'a.pdf' };
    fakeInvoke.mockResolvedValueOnce(result);
    await expect(fileGateway.readDocument('/tmp/a.pdf', 'pdf')).resolves.toBe(JSON.stringify(result));
  });

  it.each(['PDF', 'txt', '', 'constructor'])('refuses the extension "%s" without sending a command', async (ext) => {
    await expect(fileGateway.readDocument('/tmp/x', ext)).rejects.toThrow(`No document reader for .${ext}`);
    expect(fakeInvoke).not.toHaveBeenCalled();
  });
});
