// Documents and mail through execute_native_tool from the real page: a
// workbook and a word-processing document written by other programs, and a
// Maildir in the program's home folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { driveProgram } from './webdriver.mjs';

const program = driveProgram();

const tool = (toolName, args) =>
  program.session.invoke('execute_native_tool', { toolName, argsJson: JSON.stringify(args) });

const python = (script, ...args) => execFileSync('/usr/bin/python3', ['-c', script, ...args]);

test('a workbook and a document become text', async () => {
  const book = join(program.root, 'vendas.xlsx');
  python(`
import sys, openpyxl
book = openpyxl.Workbook()
book.active.title = "Vendas"
for row in (["Nome", "Valor"], ["Ana", 3.5], ["Bia", 7]):
    book.active.append(row)
book.save(sys.argv[1])
`, book);
  assert.deepEqual(await tool('read_xlsx', { path: book }), {
    value: {
      _content: '## Sheet: Vendas\n\n| Nome | Valor |\n| --- | --- |\n| Ana | 3.5 |\n| Bia | 7 |',
      _display: '📊 `vendas.xlsx` (74 caracteres)',
      _filename: 'vendas.xlsx',
    },
  });

  const document = join(program.root, 'carta.docx');
  python(`
import sys, zipfile
w = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as docx:
    docx.writestr("word/header1.xml", f'<?xml version="1.0"?><w:hdr {w}><w:p><w:r><w:t>Cabeçalho</w:t></w:r></w:p></w:hdr>')
    docx.writestr("word/document.xml", f'<?xml version="1.0"?><w:document {w}><w:body>'
        '<w:p><w:r><w:t xml:space="preserve">Olá </w:t></w:r><w:r><w:t>mundo</w:t></w:r></w:p></w:body></w:document>')
`, document);
  const read = await tool('read_docx', { path: document });
  assert.equal(read.value?._content, 'Cabeçalho\nOlá mundo', JSON.stringify(read));

  assert.deepEqual(await tool('read_pdf', { path: join(program.root, 'missing.pdf') }), {
    error: 'Failed to read file: No such file or directory',
  });
});

test('the inbox of the home folder is listed and read', async () => {
  assert.deepEqual(await tool('get_emails', {}), {
    error: `Failed to get emails: no Maildir inbox at ${join(program.root, 'home', 'Maildir')}`,
  });
  const maildir = join(program.root, 'home', 'Maildir');
  for (const folder of ['cur', 'new', 'tmp']) mkdirSync(join(maildir, folder), { recursive: true });
  writeFileSync(join(maildir, 'new', '1709294400.M1P1.host'),
    'From: Ana <ana@example.org>\nTo: bia@example.org\nSubject: =?UTF-8?Q?Reuni=C3=A3o?= | sala 2\n\nAté amanhã.\n');

  const listed = await tool('get_emails', { count: 5 });
  assert.match(listed.value, /"entry_id": "1709294400\.M1P1\.host"/);
  assert.match(listed.value, /"subject": "Reunião \| sala 2"/);
  assert.match(listed.value, /"sender": "ana@example\.org"/);

  const read = await tool('read_email', { entry_id: '1709294400.M1P1.host' });
  assert.match(read.value, /"body": "Até amanhã\.\\n"/);
  assert.deepEqual(await tool('read_email', { entry_id: '../new/1709294400.M1P1.host' }), {
    error: 'Email not found or unable to read',
  });
  assert.deepEqual(await tool('send_email', { to: 'bia@example.org', subject: 'x' }), {
    error: 'Tool not registered: send_email. Contact support to add new tools.',
  });
});
