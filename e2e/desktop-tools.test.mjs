// The window, input and screenshot tools from the real page of the real
// program: offered by the catalogue, and answering through the program's
// accessibility helper and the display without holding up its windows.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { driveProgram } from './webdriver.mjs';

const program = driveProgram();

const tool = (toolName, args = {}) =>
  program.session.invoke('execute_native_tool', { toolName, argsJson: JSON.stringify(args) });

const DESKTOP_TOOLS = [
  'get_active_window', 'get_last_active_window', 'window_type_text', 'window_send_keys', 'window_click',
  'window_get_focused_element', 'window_find_and_click', 'window_read_content', 'capture_screenshot',
];

test('the catalogue offers the desktop tools', async () => {
  const { value } = await program.session.invoke('get_native_tools');
  const names = value.tools.map((t) => t.name);
  for (const name of DESKTOP_TOOLS) assert.ok(names.includes(name), name);
});

test('the program reads its own windows and the screen', async () => {
  const content = await tool('window_read_content', { max_elements: 5 });
  assert.equal(typeof content.value, 'string', JSON.stringify(content));
  assert.match(content.value, /^\*\*📋 Elementos da janela:\*\* /);
  const focused = await tool('window_get_focused_element');
  assert.equal(typeof focused.value, 'string', JSON.stringify(focused));
  const shot = await tool('capture_screenshot');
  assert.match(shot.value, /^\*\*🖼️ Screenshot capturada\*\*/);
  assert.match(shot.value, /\[Image: data:image\/jpeg;base64,\/9j\//);
  // The page still answers at once.
  assert.deepEqual(await program.session.invoke('get_os_info'), { value: { os: 'linux' } });
});

test('the input tools check their arguments before they touch the desktop', async () => {
  assert.deepEqual(await tool('window_click', { x: 10 }), { error: 'Missing y coordinate' });
  assert.deepEqual(await tool('window_type_text', {}), { error: 'Missing text' });
  assert.deepEqual(await tool('window_find_and_click', { type: 'button' }), { error: 'Missing name' });
});
