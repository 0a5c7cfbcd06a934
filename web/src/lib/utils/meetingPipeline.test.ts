// Reading the model's meeting answers, the contexts and prompts sent to it,
// and the chat messages built from its answers.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '$lib/i18n';
import {
  buildChunkPrompt,
  buildEndPrompt,
  buildInsightMessage,
  buildMeetingContext,
  buildMeetingTranscript,
  buildStructuredSummaryMessage,
  extractFirstJson,
  parseChunkResponse,
  parseEndResponse,
  type EndResult,
  type TranscriptSegment,
} from './meetingPipeline';
import { meetingIcon, type MeetingIconName } from './meetingIcons';
import { renderMarkdown } from './renderMarkdown';

const ICONS: MeetingIconName[] = ['bulb', 'checkCircle', 'pin', 'arrowRight', 'alertTriangle', 'fileText', 'package'];

// The icons written as <name>, so a fixture stays readable.
function withIconNames(text: string): string {
  return ICONS.reduce((out, name) => out.replaceAll(meetingIcon(name), `<${name}>`), text);
}

// The readers warn about every answer they cannot use.
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  setLocale('en');
  vi.restoreAllMocks();
});

describe('extractFirstJson', () => {
  it.each([
    { name: 'prose around an object', text: 'Here: {"a":{"b":1}} done', block: '{"a":{"b":1}}' },
    { name: 'a closing brace inside a string', text: '{"t":"a } b","n":1}', block: '{"t":"a } b","n":1}' },
    { name: 'an escaped quote before a brace', text: '{"t":"say \\"}\\" now"} tail}', block: '{"t":"say \\"}\\" now"}' },
    { name: 'an opening brace inside a string', text: '{"t":"{{{"}', block: '{"t":"{{{"}' },
    { name: 'a closing brace before the first opening one', text: '} {"a":1}', block: null },
    { name: 'a block that never closes', text: '{"a":{"b":1}', block: null },
    { name: 'no braces', text: 'plain words', block: null },
  ])('$name', ({ text, block }) => {
    expect(extractFirstJson(text)).toBe(block);
  });
});

describe('parseChunkResponse', () => {
  const chunk = 'one two three four five six seven eight nine ten';

  it.each([
    {
      name: 'prose before the object, no insights',
      answer: 'Sure, here is the analysis. {"speaker": "Ana", "insights": []}',
      speaker: 'Ana',
      insights: [],
    },
    {
      name: 'Portuguese keys',
      answer: '{"orador":"Bia","insights":[{"tipo":"acao","titulo":"Enviar a proposta","descricao":"Hoje."}],"sugestoes_acao":[]}',
      speaker: 'Bia',
      insights: [{ type: 'action', title: 'Enviar a proposta', description: 'Hoje.' }],
    },
    {
      name: 'English keys',
      answer: '{"speaker":"Carl","insights":[{"type":"product","title":"Dark mode"},{"type":"idea","title":"x","description":""}],"action_suggestions":"none"}',
      speaker: 'Carl',
      insights: [{ type: 'product', title: 'Dark mode' }, { type: 'insight', title: 'x' }],
    },
    {
      name: 'a type in another case',
      answer: '{"speaker":"","insights":[{"tipo":"Produto","titulo":"T"}]}',
      speaker: '',
      insights: [{ type: 'insight', title: 'T' }],
    },
    {
      name: 'no speaker key',
      answer: '{"insights":[]}',
      speaker: 'Unknown',
      insights: [],
    },
    {
      name: 'a second object and a brace in the prose after it',
      answer: '{"speaker":"Ana","insights":[]} and {"speaker":"Bo"} :}',
      speaker: 'Ana',
      insights: [],
    },
    {
      name: 'a closing brace inside a title',
      answer: '{"speaker":"Ana","insights":[{"type":"insight","title":"Use {x} and }"}]}',
      speaker: 'Ana',
      insights: [{ type: 'insight', title: 'Use {x} and }' }],
    },
  ])('$name', ({ answer, speaker, insights }) => {
    const result = parseChunkResponse(answer, chunk);
    expect(result.speaker).toBe(speaker);
    expect(result.insights.map(({ id: _id, ...rest }) => rest)).toEqual(insights);
    for (const insight of result.insights) expect(insight.id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it.each([
    { name: 'no JSON', answer: 'The team talked about the budget.' },
    { name: 'insights not a list', answer: '{"speaker":"Ana","insights":{"a":1}}' },
    { name: 'insights null', answer: '{"speaker":"Ana","insights":null}' },
    { name: 'suggestions neither list nor text', answer: '{"speaker":"Ana","insights":[],"action_suggestions":5}' },
    { name: 'bad JSON', answer: '{"speaker": Ana}' },
    { name: 'a closing brace before the object', answer: 'x } {"speaker":"Ana","insights":[]}' },
    { name: 'a closing brace before a nested object', answer: '} {{"speaker":"Ana","insights":{}}}' },
  ])('falls back to the chunk for $name', ({ answer }) => {
    const result = parseChunkResponse(answer, chunk);
    expect(result.speaker).toBe('Unknown');
    expect(result.insights).toHaveLength(1);
    expect(result.insights[0]).toMatchObject({
      type: 'insight',
      title: 'one two three four five six seven eight...',
      description: chunk,
    });
  });

  it.each([
    { name: 'a short text keeps its words', raw: '  Hello   there\nfriend ', title: 'Hello there friend', description: '  Hello   there\nfriend ' },
    { name: 'a long text is cut to 500', raw: 'x'.repeat(600), title: 'x'.repeat(600), description: 'x'.repeat(500) },
  ])('the fallback of $name', ({ raw, title, description }) => {
    expect(parseChunkResponse('no json', raw).insights[0]).toMatchObject({ title, description });
  });

  it('an empty chunk and an empty answer give no insight', () => {
    expect(parseChunkResponse('', '').insights).toEqual([]);
  });

  it('speaks Portuguese when the window does', () => {
    setLocale('pt');
    expect(parseChunkResponse('nada', 'texto').speaker).toBe('Desconhecido');
  });
});

describe('parseEndResponse', () => {

  it('keeps the first 10 memories and normalises their types', () => {
    const memories = Array.from({ length: 15 }, (_, i) => ({ tipo: 'fato', conteudo: `m${i}` }));
    const result = parseEndResponse(`Resumo: ${JSON.stringify({ resumo: 'ok', memorias: memories })}`);
    expect(result.summary).toBe('ok');
    expect(result.memories).toHaveLength(10);
    expect(result.memories?.every((m) => m.type === 'fact')).toBe(true);
    expect(result.memories?.[9].content).toBe('m9');
  });

  it.each([
    { stored: 'preferencia', type: 'preference' },
    { stored: 'knowledge', type: 'knowledge' },
    { stored: 'conhecimento', type: 'knowledge' },
    { stored: 'Fact', type: 'fact' },
  ])('a memory of type $stored is $type', ({ stored, type }) => {
    expect(parseEndResponse(JSON.stringify({ memories: [{ type: stored, content: 'c' }] })).memories).toEqual([
      { type, content: 'c' },
    ]);
  });

  it('reads action items in either language', () => {
    const result = parseEndResponse(
      JSON.stringify({
        summary: 's',
        action_items: [
          { action: 'Ship', responsible: 'Ana', deadline: 'Friday' },
          { acao: 'Revisar', responsavel: 'Bia', prazo: 'amanhã' },
          { acao: 'Só a ação' },
        ],
      }),
    );
    expect(result.action_items).toEqual([
      { action: 'Ship', responsible: 'Ana', deadline: 'Friday' },
      { action: 'Revisar', responsible: 'Bia', deadline: 'amanhã' },
      { action: 'Só a ação', responsible: '', deadline: '' },
    ]);
  });

  it('reads the Portuguese lists', () => {
    const result = parseEndResponse(
      JSON.stringify({ decisoes: ['d'], proximos_passos: ['p'], riscos: ['r'], insights: [{ tipo: 'acao', titulo: 't' }] }),
    );
    expect(result).toMatchObject({ summary: '', decisions: ['d'], next_steps: ['p'], risks: ['r'] });
    expect(result.insights?.[0]).toMatchObject({ type: 'action', title: 't' });
  });

  it.each([
    { name: 'plain text', answer: 'a'.repeat(3000) },
    { name: 'memories not a list', answer: `{"summary":"s","memories":"none"}${'a'.repeat(3000)}` },
    { name: 'insights not a list', answer: `{"summary":"s","insights":{}}${'a'.repeat(3000)}` },
  ])('an answer of $name becomes the first 1000 characters of the summary', ({ answer }) => {
    const result = parseEndResponse(answer);
    expect(result).toEqual({ summary: answer.slice(0, 1000) });
    expect(withIconNames(buildStructuredSummaryMessage(result))).toBe(
      `## <fileText> Meeting Mode — Resumo\n\n${answer.slice(0, 1000)}`,
    );
  });
});

describe('buildStructuredSummaryMessage', () => {
  const full: EndResult = {
    summary: 'The team planned the launch.',
    decisions: ['Launch on 3 March', 'Keep the price'],
    action_items: [
      { action: 'Book the venue', responsible: 'Ana', deadline: 'Friday' },
      { action: 'Draft the post', responsible: '', deadline: 'Monday' },
      { action: 'Call the printer', responsible: 'Bia', deadline: '' },
    ],
    next_steps: ['Review the budget'],
    risks: ['The venue may be taken'],
    insights: [
      { id: '1', type: 'insight', title: 'Budget is tight', description: 'Costs rose.\nCut the ads.' },
      { id: '2', type: 'action', title: 'Hire help' },
      { id: '3', type: 'product', title: 'A ticket app' },
    ],
    memories: [{ type: 'fact', content: 'not shown' }],
  };

  it('writes every section in order', () => {
    const fixture = readFileSync(join(process.cwd(), 'src/lib/utils/testdata/meetingSummary.md'), 'utf8');
    expect(withIconNames(buildStructuredSummaryMessage(full))).toBe(fixture.replace(/\n$/, ''));
  });

  it('reaches the chat with its icons through the answer renderer', () => {
    const host = document.createElement('div');
    host.innerHTML = renderMarkdown(buildStructuredSummaryMessage(full));
    expect(host.querySelector('h2')?.textContent).toBe(' Meeting Mode — Resumo');
    expect(host.querySelectorAll('h3 svg')).toHaveLength(5);
    expect(host.querySelector('h2 svg circle, h2 svg path')).not.toBeNull();
    expect(host.querySelectorAll('li svg')).toHaveLength(3);
  });

  it('leaves out what the meeting did not produce; the mode label follows the language', () => {
    setLocale('pt');
    expect(withIconNames(buildStructuredSummaryMessage({ summary: '', decisions: [], risks: ['r'] }))).toBe(
      '## <fileText> Modo Reunião — Resumo\n\n### <alertTriangle> Riscos e Pontos de Atenção\n- r',
    );
  });

  it('icons are 16-pixel inline svg elements of the icon set', () => {
    const host = document.createElement('div');
    host.innerHTML = buildInsightMessage({ id: 'x', type: 'action', title: 'T' }).content as string;
    const svg = host.querySelector('svg');
    expect(svg?.namespaceURI).toBe('http://www.w3.org/2000/svg');
    expect(Object.fromEntries(Array.from(svg?.attributes ?? [], (a) => [a.name, a.value]))).toEqual({
      xmlns: 'http://www.w3.org/2000/svg',
      width: '16',
      height: '16',
      viewBox: '0 0 24 24',
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': '2',
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      class: 'inline -mt-0.5',
    });
    expect(svg?.querySelectorAll('path').length).toBeGreaterThan(0);
    expect(new Set(ICONS.map(meetingIcon)).size).toBe(ICONS.length);
  });
});

describe('buildInsightMessage', () => {
  it.each([
    { type: 'action' as const, icon: 'pin', description: 'Do it.', content: '<pin> **T**\\\nDo it.' },
    { type: 'product' as const, icon: 'package', description: undefined, content: '<package> **T**' },
    { type: 'insight' as const, icon: 'bulb', description: undefined, content: '<bulb> **T**' },
  ])('an insight of type $type carries the $icon icon', ({ type, description, content }) => {
    const message = buildInsightMessage({ id: 'x', type, title: 'T', description });
    expect(message.role).toBe('assistant');
    expect(message.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(withIconNames(message.content as string)).toBe(content);
  });
});

describe('an insight as the chat shows it', () => {
  it.each([
    { name: 'a message of its own', html: () => renderMarkdown(buildInsightMessage({ id: 'x', type: 'action', title: 'Send the report', description: 'Ana sends it on Friday.' }).content as string) },
    { name: 'a line of the summary', html: () => renderMarkdown(buildStructuredSummaryMessage({ summary: '', insights: [{ id: 'x', type: 'action', title: 'Send the report', description: 'Ana sends it on Friday.' }] })) },
  ])('puts the title and the description on lines of their own in $name', ({ html }) => {
    const host = document.createElement('div');
    host.innerHTML = html();
    const title = [...host.querySelectorAll('strong')].find((strong) => strong.textContent === 'Send the report')!;
    const lineBreak = title.nextSibling;
    expect(lineBreak?.nodeName).toBe('BR');
    expect(lineBreak?.nextSibling?.textContent?.trim()).toBe('Ana sends it on Friday.');
  });
});

describe('buildMeetingContext', () => {
  const segment = (speaker: string, text: string): TranscriptSegment => ({ speaker, text, timestamp: 0 });

  it.each([
    { name: 'nothing yet', transcription: [], segments: [], context: '[0]:' },
    {
      name: 'transcription lines under the unknown speaker, commas quoted',
      transcription: ['hello, world', 'next'],
      segments: [],
      context: '[2]{speaker,text}:\n  Unknown,"hello, world"\n  Unknown,next',
    },
    {
      name: 'the last five of seven segments',
      transcription: ['ignored'],
      segments: ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((s) => segment(s.toUpperCase(), s)),
      context: '[5]{speaker,text}:\n  C,c\n  D,d\n  E,e\n  F,f\n  G,g',
    },
    {
      name: 'the last five transcription lines',
      transcription: ['1', '2', '3', '4', '5', '6'],
      segments: [],
      context: '[5]{speaker,text}:\n  Unknown,"2"\n  Unknown,"3"\n  Unknown,"4"\n  Unknown,"5"\n  Unknown,"6"',
    },
  ])('$name', ({ transcription, segments, context }) => {
    expect(buildMeetingContext(transcription, segments)).toBe(context);
  });
});

describe('buildMeetingTranscript', () => {
  const segments: TranscriptSegment[] = [
    { speaker: 'Ana', text: 'b', timestamp: 0 },
    { speaker: 'Bo', text: 'd', timestamp: 0 },
  ];

  it.each([
    { name: 'no segments: one entry a line', segments: [], starts: undefined, transcript: 'a\nb\nc\nd' },
    { name: 'segments alone: their opening chunks', segments, starts: undefined, transcript: 'Ana: "b"\nBo: "d"' },
    { name: 'segments with starts: whole runs', segments, starts: [1, 3], transcript: 'a\nAna: "b c"\nBo: "d"' },
  ])('$name', ({ segments, starts, transcript }) => {
    expect(buildMeetingTranscript(['a', 'b', 'c', 'd'], segments, starts)).toBe(transcript);
  });
});

describe('prompts', () => {
  it('the chunk prompt carries the context and then the chunk, markers in the chunk left as text', () => {
    const prompt = buildChunkPrompt('we said {context} and $& here', '[0]:');
    expect(prompt).toContain('PREVIOUS CONTEXT:\n[0]:\n');
    expect(prompt).toContain('MEETING TRANSCRIPT CHUNK:\nwe said {context} and $& here\n');
  });

  it('the end prompt carries the transcript once, in the window language', () => {
    setLocale('pt');
    const prompt = buildEndPrompt('Ana: "oi $1"');
    expect(prompt).toContain('"resumo"');
    expect(prompt.split('Ana: "oi $1"')).toHaveLength(2);
    expect(prompt).not.toContain('{transcript}');
  });
});
