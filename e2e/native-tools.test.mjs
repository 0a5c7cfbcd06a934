// The desktop tools of the native tools server, run by the real program from
// its page: the catalogue, a shell command, Python, and the clipboard through
// the program's own GTK thread.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { driveProgram } from './webdriver.mjs';

const program = driveProgram();

const runTool = (toolName, args) =>
  program.session.invoke('execute_native_tool', { toolName, argsJson: JSON.stringify(args) });

test('the catalogue offers the desktop tools of this system and none of another', async () => {
  const { value } = await program.session.invoke('get_native_tools');
  const names = value.tools.map((tool) => tool.name);
  for (const name of [
    'shell_bash', 'process_list', 'process_kill', 'app_launch', 'clipboard_read', 'clipboard_write',
    'send_notification', 'run_python',
  ]) {
    assert.ok(names.includes(name), name);
  }
  for (const name of ['shell_powershell', 'shell_cmd', 'registry_read']) assert.ok(!names.includes(name), name);
  assert.deepEqual(await runTool('shell_powershell', { command: 'dir' }), {
    error: 'shell_powershell is not available on this operating system',
  });
});

test('shell_bash and run_python compute', async () => {
  assert.deepEqual(await runTool('shell_bash', { command: 'echo $((6*7))' }), {
    value: '**💻 Saída do comando (exit code: 0):**\n\n```\n42\n\n```',
  });
  assert.deepEqual(await runTool('run_python', { code: 'print(6 * 7)' }), {
    value: { exit_code: 0, stderr: '', stdout: '42\n' },
  });
});

test('the clipboard keeps what the program wrote', async () => {
  assert.deepEqual(await runTool('clipboard_write', { text: 'It’s done é😀' }), {
    value: '**✅ Texto copiado para área de transferência**',
  });
  assert.deepEqual(await runTool('clipboard_read', {}), {
    value: '**📋 Conteúdo da área de transferência:**\n```\nIt’s done é😀\n```',
  });
});

test('a tool that runs long holds up no other command, and still answers', async () => {
  const answer = await program.session.executeAsync(
    `const done = arguments[0];
     const invoke = (name, args = {}) => __KESMOR_HOST__.invoke(name, args);
     let toolAnswered = false;
     const tool = invoke('execute_native_tool', { toolName: 'shell_bash', argsJson: JSON.stringify({ command: 'sleep 5; echo slept' }) })
       .then((value) => ((toolAnswered = true), value));
     Promise.all([invoke('get_os_info'), invoke('get_all_sessions'), invoke('get_native_tools')]).then(
       ([os]) => {
         const before = !toolAnswered;
         tool.then((value) => done({ before, os, value }), (error) => done({ error: String(error) }));
       },
       (error) => done({ error: String(error) }),
     );`,
  );
  assert.equal(answer.error, undefined);
  assert.equal(answer.before, true);
  assert.deepEqual(answer.os, { os: 'linux' });
  assert.match(answer.value, /slept/);
});
