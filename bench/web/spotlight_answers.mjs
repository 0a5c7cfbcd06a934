// The answers of the spotlight benchmarks that drive the real program: a
// plain answer (about 1.7 KB of Markdown with one code block) and a rich one
// (a table, code and a diagram). Turn n's answer names n, so no two turns
// are the same text.

const PLAIN_PROSE =
  'Here is how the **export** works, step by step. The report is read from the folder you chose, ' +
  'its rows are grouped by month and the totals are written back beside them, so the sheet keeps ' +
  'its own layout. Nothing leaves the machine: the file is written to a temporary name first and ' +
  'renamed once it is whole, which is why a crash never leaves half a report behind.\n\n';

/** @param {'plain' | 'rich'} kind @param {number} n */
export function spotlightAnswer(kind, n) {
  const code =
    '```typescript\n' +
    `export function monthlyTotals${n}(rows: { month: string; amount: number }[]): Map<string, number> {\n` +
    '  const totals = new Map<string, number>();\n' +
    '  for (const row of rows) totals.set(row.month, (totals.get(row.month) ?? 0) + row.amount);\n' +
    '  return totals;\n' +
    '}\n```\n\n';
  if (kind === 'plain') {
    return (
      `# Answer ${n}\n\n` +
      PLAIN_PROSE +
      code +
      '- the first point, with `inline code`\n- the second point, with a [link](https://example.com/docs)\n\n' +
      PLAIN_PROSE +
      PLAIN_PROSE.slice(0, 300)
    );
  }
  const table =
    '| Month | Amount | Change |\n|---|---:|---:|\n' +
    ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun'].map((month, i) => `| ${month} | ${(n + 1) * 100 + i * 17} | ${i * 3 - 4}% |`).join('\n') +
    '\n\n';
  const diagram = '```mermaid\n' + `graph TD\n  A[Read ${n}] --> B{Grouped?}\n  B -->|yes| C[Totals]\n  B -->|no| D[Group by month]\n  D --> C\n` + '```\n\n';
  return `# Answer ${n}\n\n` + PLAIN_PROSE + table + code + diagram + PLAIN_PROSE.slice(0, 400);
}
