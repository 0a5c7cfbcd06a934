// Every application command is reached by its name from the real page, with
// the bridge's argument rules, in the real program driven through WebDriver.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { driveProgram } from './webdriver.mjs';

const COMMANDS = [
  'get_os_info', 'log_js_error', 'set_search_size', 'get_active_window', 'send_notification',
  'capture_screenshot', 'get_agent_identity', 'set_meeting_active', 'close_search_window',
  'center_search_window', 'open_settings_window', 'get_last_active_window', 'open_accessibility_settings',
  'open_automation_settings', 'open_screen_recording_settings', 'check_accessibility_permission',
  'encrypt_value', 'decrypt_value', 'anthropic_chat', 'web_search', 'get_native_tools', 'execute_native_tool',
  'render_chart', 'log_event', 'start_session', 'end_session', 'get_session', 'get_all_sessions',
  'get_session_events', 'search_events', 'rename_session', 'delete_session', 'delete_all_sessions',
  'set_event_feedback', 'get_session_feedback', 'get_tickets_data_summary', 'add_memory', 'delete_memory',
  'search_memories', 'get_all_memories', 'get_recent_memories', 'get_memories_by_type',
  'get_memory_data_context', 'update_memory_importance', 'mcp_jsonrpc', 'run_mcp_command',
  'install_mcp_binary', 'get_mcp_binary_path', 'start_stt', 'stop_stt', 'ensure_stt_model',
];

const program = driveProgram();

const invoke = (name, args) => program.session.invoke(name, args);

test('answers of the operating-system and window commands', async () => {
  assert.deepEqual(await invoke('get_os_info'), { value: { os: 'linux' } });
  assert.deepEqual(await invoke('check_accessibility_permission'), { value: true });
  assert.deepEqual(await invoke('open_automation_settings'), { error: 'Settings only supported on macOS' });
  assert.deepEqual(await invoke('log_js_error', { msg: 'Error: from the page at app.js:1:2' }), { value: null });
  assert.deepEqual(await invoke('set_meeting_active', { active: true }), { value: null });
  assert.deepEqual(await invoke('set_meeting_active', { active: false }), { value: null });
  assert.deepEqual(await invoke('set_search_size', { width: 720, height: 640 }), { value: null });
  const last = await invoke('get_last_active_window');
  assert.equal(last.value.source, 'last_active_before_spotlight');
  assert.equal(typeof last.value.title, 'string');
  const started = await invoke('start_session');
  assert.match(started.value.id, /^[0-9a-f-]{36}$/);
});

test('the bridge rejects unreadable arguments and unknown names with its own texts', async () => {
  assert.deepEqual(await invoke('log_js_error', {}), {
    error: 'invalid args `msg` for command `log_js_error`: command log_js_error missing required key msg',
  });
  const fraction = await invoke('set_search_size', { width: 720.5, height: 700 });
  assert.match(fraction.error, /^invalid args `width` for command `set_search_size`: /);
  const negative = await invoke('set_search_size', { width: 720, height: -1 });
  assert.match(negative.error, /^invalid args `height` for command `set_search_size`: /);
  assert.deepEqual(await invoke('Get_os_info'), { error: 'Command Get_os_info not found' });
  assert.deepEqual(await invoke('get_memory_prompt_context', { maxChars: 100 }), {
    error: 'Command get_memory_prompt_context not found',
  });
});

test('every one of the 51 commands is reached by its name', async () => {
  assert.equal(COMMANDS.length, 51);
  for (const name of COMMANDS) {
    const answer = await invoke(name);
    assert.notEqual(answer.error, `Command ${name} not found`, name);
    assert.ok('value' in answer || typeof answer.error === 'string', `${name}: ${JSON.stringify(answer)}`);
  }
});
