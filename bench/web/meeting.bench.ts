// Meeting mode's two large texts.
//
// Reading a 64 KB chunk answer (prose, then an object of 300 insights whose
// texts hold braces and escaped quotes): finding its first JSON block and
// reading the insights, against a bare JSON.parse of that block. Target: at
// most 3x the baseline.
//
// The closing summary's prompt of a two-hour meeting (1,000 speaker
// segments): the speaker lines and the prompt around them, against a bare
// join of the segment texts. Target: at most 5x the baseline.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { bench, describe } from 'vitest';
import {
  buildEndPrompt,
  buildMeetingTranscript,
  extractFirstJson,
  parseChunkResponse,
  type TranscriptSegment,
} from '$lib/utils/meetingPipeline';

const insights = Array.from({ length: 300 }, (_, n) => ({
  type: n % 3 === 0 ? 'action' : 'insight',
  title: `Ponto ${n} sobre o orçamento {Q${n % 4}}`,
  description: `A equipe disse "fechar até sexta" } e revisar os custos; o item ${n} depende disso. Ação: marcar a revisão.`,
}));
const block = JSON.stringify({ speaker: 'Ana', insights, action_suggestions: [] });
const answer = `Aqui está a análise do trecho, como pedido:\n\n${block}\n\nEspero que ajude.`.padEnd(64 * 1024, ' ');
const chunk = 'Ana: precisamos fechar o orçamento até sexta.';
if (extractFirstJson(answer) !== block) throw new Error('the benchmark answer must hold its block');

const sentence = 'Então a gente combinou que o lançamento fica para março, desde que o orçamento feche. ';
const segments: TranscriptSegment[] = Array.from({ length: 1000 }, (_, n) => ({
  speaker: ['Ana', 'Bruno', 'Carla', 'Davi'][n % 4],
  text: sentence.repeat(3) + `(${n})`,
  timestamp: 1_700_000_000_000 + n * 7200,
}));
// One transcription entry a segment, as when every chunk changed speaker.
const transcription = segments.map((segment) => segment.text);
const starts = segments.map((_, n) => n);

describe('chunk answer of 64 KB', () => {
  bench('parseChunkResponse', () => {
    parseChunkResponse(answer, chunk);
  });
  bench('parseChunkResponse (baseline)', () => {
    JSON.parse(block);
  });
});

describe('summary prompt of 1,000 segments', () => {
  bench('buildEndPrompt(buildMeetingTranscript)', () => {
    buildEndPrompt(buildMeetingTranscript(transcription, segments, starts));
  });
  bench('buildEndPrompt(buildMeetingTranscript) (baseline)', () => {
    segments.map((segment) => segment.text).join('\n');
  });
});
