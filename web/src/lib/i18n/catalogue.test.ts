import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { IntlMessageFormat } from 'intl-messageformat';
import { describe, expect, it } from 'vitest';
import { PROVIDERS } from '$lib/constants/providers';
import { flattenMessages } from './lookup';
import { en } from './locales/en';
import { pt } from './locales/pt';

const tables = { en: flattenMessages(en), pt: flattenMessages(pt) };
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('message catalogue', () => {
  it('has the same keys, in the same order, in both languages', () => {
    expect([...tables.pt.keys()]).toEqual([...tables.en.keys()]);
  });

  it('holds the same placeholders per key in both languages', () => {
    const differing = [...tables.en].filter(([key, text]) => {
      return placeholders(text).join() !== placeholders(tables.pt.get(key) ?? '').join();
    });
    expect(differing.map(([key]) => key)).toEqual([]);
  });

  // A stray apostrophe next to a brace would quote a placeholder away.
  it.each(['en', 'pt'] as const)('fills every placeholder of the %s texts that take values', (locale) => {
    for (const [key, text] of tables[locale]) {
      const names = placeholders(text);
      if (names.length === 0 || text.replace(/\{\w+\}/g, '').match(/[{}]/)) continue;
      const values = Object.fromEntries(names.map((name) => [name, `<${name}>`]));
      const result = new IntlMessageFormat(text, locale, undefined, { ignoreTag: true }).format(values);
      for (const name of names) expect(result, key).toContain(`<${name}>`);
    }
  });

  it('describes every provider in both languages', () => {
    for (const table of Object.values(tables)) {
      for (const row of PROVIDERS) expect(table.get(`ai.providerDescriptions.${row.id}`), row.id).toMatch(/\.$/);
    }
  });

  it('keeps the product name and the prompt markers', () => {
    for (const table of Object.values(tables)) {
      expect(table.get('spotlight.systemPrompt.skillsFooter')).toBe('');
      expect(table.get('spotlight.systemPrompt.main')).toMatch(/^(You are|Você é o) Kesmor,/);
      expect(table.get('heartbeat.systemPrompt')).toMatch(/^(You are|Você é o) Kesmor,/);
      expect(table.get('spotlight.systemPrompt.main')).toContain('{TOOLS}');
      expect(table.get('spotlight.systemPrompt.subagentsPrompt')).toMatch(/^\n\n##[^]*\{subagentsList\}/);
      expect(table.get('spotlight.systemPrompt.toonInstructions')).toContain('<suggestions>{"suggestions": [');
    }
  });

  // The meeting parser reads these keys of the model's JSON answer; each
  // language's template must ask for its own.
  it.each([
    {
      locale: 'en' as const,
      chunk: ['"speaker"', '"insights"', '"action_suggestions"', '"type"', '"title"', '"description"', '"action"', '"product"'],
      end: ['"summary"', '"decisions"', '"action_items"', '"action"', '"responsible"', '"deadline"', '"next_steps"',
        '"risks"', '"insights"', '"memories"', '"type"', '"content"', '"fact"', '"preference"', '"knowledge"'],
    },
    {
      locale: 'pt' as const,
      chunk: ['"orador"', '"insights"', '"sugestoes_acao"', '"tipo"', '"titulo"', '"descricao"', '"acao"', '"produto"'],
      end: ['"resumo"', '"decisoes"', '"action_items"', '"acao"', '"responsavel"', '"prazo"', '"proximos_passos"',
        '"riscos"', '"insights"', '"memorias"', '"tipo"', '"conteudo"', '"fato"', '"preferencia"', '"conhecimento"'],
    },
  ])('asks for the $locale JSON keys in the meeting templates', ({ locale, chunk, end }) => {
    const chunkTemplate = tables[locale].get('spotlight.meeting.chunkPromptTemplate') ?? '';
    const endTemplate = tables[locale].get('spotlight.meeting.endPromptTemplate') ?? '';
    for (const key of chunk) expect(chunkTemplate).toContain(key);
    for (const key of end) expect(endTemplate).toContain(key);
    // The markers are filled by first occurrence: each appears exactly once.
    expect(chunkTemplate.split('{text}')).toHaveLength(2);
    expect(chunkTemplate.split('{context}')).toHaveLength(2);
    expect(endTemplate.split('{transcript}')).toHaveLength(2);
  });
});

// Every key the source looks up must exist, so a typo fails here rather than
// showing the key on screen. Literal keys are found in t(...) calls and in
// properties named like labelKey; keys built at run time end with "." and are
// checked as prefixes.
describe('keys looked up by the source', () => {
  // Tests run from the web tier's folder.
  const root = join(process.cwd(), 'src');
  const sources: { file: string; text: string }[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) {
        if (name !== 'locales') walk(path);
      } else if (/\.(ts|svelte)$/.test(name) && !name.endsWith('.test.ts')) {
        sources.push({ file: relative(root, path), text: readFileSync(path, 'utf8') });
      }
    }
  };
  walk(root);

  const patterns = [/\bt\(\s*(['"`])([A-Za-z][\w.]*)\1/g, /\b\w*[kK]ey\s*[:=]\s*(['"`])([A-Za-z]\w*\.[\w.]*)\1/g];
  const lookups = sources.flatMap(({ file, text }) =>
    patterns.flatMap((pattern) => [...text.matchAll(pattern)].map((m) => ({ file, key: m[2] }))),
  );

  it('finds the lookups of the settings frame', () => {
    expect(lookups.map((l) => l.key)).toEqual(expect.arrayContaining(['settings.title', 'tabs.security']));
  });

  it('names only keys that the catalogue holds', () => {
    const keys = [...tables.en.keys()];
    const missing = lookups.filter(({ key }) =>
      key.endsWith('.') ? !keys.some((k) => k.startsWith(key)) : !tables.en.has(key),
    );
    expect(missing).toEqual([]);
  });
});
