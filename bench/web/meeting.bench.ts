// Meeting mode's two large texts.
//
// Reading a 64 KB chunk answer (prose, then an object of 300 insights whose
// texts hold braces and escaped quotes): finding its first JSON block and
// reading the insights, against the least that reading must do bare: cut the
// object out of the answer, parse it, and make each insight's record with the
// fresh UUID every insight gets. Target: at most 1.25x the baseline.
//
// The closing summary's prompt of a two-hour meeting (1,000 speaker
// segments): the speaker lines and the prompt around them, against the same
// lines made bare from the segments and put into the same template.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { benchInRounds } from './fairRun';
import { t } from '$lib/i18n';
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

function bareChunk(): void {
  const parsed = JSON.parse(answer.slice(answer.indexOf('{'), answer.lastIndexOf('}') + 1));
  parsed.insights.map((item: Record<string, string>) => ({
    id: crypto.randomUUID(),
    type: item.type,
    title: item.title,
    description: item.description,
  }));
}

// Each pair's two sides share work (the same JSON parsed, the same UUIDs, the
// same texts joined), and the side timed first would pay for compiling it:
// both sides are run alike before either is timed.
for (let i = 0; i < 1000; i++) {
  parseChunkResponse(answer, chunk);
  bareChunk();
}

// Both pairs are timed in rounds, the figure beside its baseline (fairRun.ts).
benchInRounds('chunk answer of 64 KB', [
  {
    name: 'parseChunkResponse',
    figure: () => {
      parseChunkResponse(answer, chunk);
    },
    baseline: bareChunk,
  },
]);

const template = t('spotlight.meeting.endPromptTemplate');
const bareTranscript = () => template.replace('{transcript}', () => segments.map((segment) => `${segment.speaker}: "${segment.text}"`).join('\n'));
for (let i = 0; i < 1000; i++) {
  buildEndPrompt(buildMeetingTranscript(transcription, segments, starts));
  bareTranscript();
}

benchInRounds('summary prompt of 1,000 segments', [
  {
    name: 'buildEndPrompt(buildMeetingTranscript)',
    figure: () => {
      buildEndPrompt(buildMeetingTranscript(transcription, segments, starts));
    },
    baseline: bareTranscript,
  },
]);
