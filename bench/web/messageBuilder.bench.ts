// Assembling a system message: the tool list of 60 tools, the section of 10
// skills, and the message with 5 recent sessions and 20 long-term memories of
// 1,000 characters (the back end's two reads answered at once). The baseline
// does the work the message cannot do without, bare: the tool lines joined,
// every skill and memory text through the sanitiser that every text from
// outside the conversation passes, and the TOON encoding of the two lists,
// the message's main cost, which both sides pay on every message.
//
// Target: at most 1.25x the baseline.
//
// Run from web/:  npx vitest bench --run --config ../bench/web/vitest.config.mjs

import { encode } from '@toon-format/toon';
import { benchInRounds } from './fairRun';
import { en } from '$lib/i18n/locales/en';
import {
  buildRequestTools,
  buildSkillsPrompt,
  buildSubagentsPrompt,
  buildSystemMessage,
  buildToolsDescription,
  type McpToolData,
} from '$lib/services/ai/messageBuilder';
import type { Skill } from '$lib/stores/settingsRecords';
import { sanitizeExternalContent, sanitizeMemoryContent, sanitizeSkillContent } from '$lib/utils/promptSanitizer';

const prompts = en.spotlight.systemPrompt;
const sentence = 'O usuário prefere respostas curtas e trabalha com design de produto em Lisboa. ';
const longText = (n: number) => sentence.repeat(Math.ceil(1000 / sentence.length)).slice(0, 1000) + ` #${n}`;

const memories = Array.from({ length: 20 }, (_, n) => ({
  id: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
  memory_type: n % 3 === 0 ? 'preference' : 'fact',
  content: longText(n),
  summary: null,
  importance: 9 - (n % 3),
  access_count: n,
  last_accessed: null,
  created_at: 1_700_000_000 + n,
  source_session_id: null,
  tags: ['trabalho', `t${n}`],
}));

const tickets = Array.from({ length: 5 }, (_, n) => ({
  id: `10000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
  created_at: `2025-03-0${n + 1} 09:30`,
  user_input: `Resuma o relatório ${n} e envie para a equipe`,
  task_type: null,
  tags: [],
  status: null,
  output_summary: null,
  duration_seconds: null,
}));

const servers: McpToolData[] = Array.from({ length: 3 }, (_, s) => ({
  server: { id: `srv-${s}`, name: `Server ${s}` },
  tools: Array.from({ length: 20 }, (_, n) => ({
    name: `tool_${n}`,
    description: `Does task ${n} of server ${s}, reading and writing the files it is given and reporting what changed.`,
    inputSchema: {
      type: 'object',
      required: ['path'],
      properties: { path: { type: 'string', description: 'Where' }, mode: { type: 'string', enum: ['a', 'b'] } },
    },
  })),
}));

const skills: Skill[] = Array.from({ length: 10 }, (_, n) => ({
  id: `skill-${n}`,
  name: `Skill ${n}`,
  description: `Writes the weekly report number ${n} in the team's format.`,
  content: longText(n).slice(0, 400),
  enabled: true,
}));

const { tools } = buildRequestTools({ skills, servers });
// The system message keeps the TOON text of the last lists it was given and
// encodes only lists that differ from them. Each read here answers lists
// other than the read before it (the newest memory used once more, the
// newest session given its summary), so that every message is encoded anew,
// as when the history changed between two requests.
const changed = {
  tickets: tickets.map((ticket, n) => (n === 0 ? { ...ticket, output_summary: 'Relatório enviado' } : ticket)),
  memories: memories.map((memory, n) => (n === 0 ? { ...memory, access_count: memory.access_count + 1 } : memory)),
};
let ticketsRead = 0;
let memoriesRead = 0;
const history = {
  getTicketsDataSummary: async () => (ticketsRead++ % 2 === 0 ? tickets : changed.tickets),
  getMemoryDataContext: async () => (memoriesRead++ % 2 === 0 ? memories : changed.memories),
};
const settings = { getMemoriesSystemPrompt: () => '', getSkillsSystemPrompt: () => '' };
const WARM_UP = 500;

async function assembled(): Promise<void> {
  await buildSystemMessage({
    toolsDescription: buildToolsDescription(tools),
    skillsPrompt: buildSkillsPrompt(skills, prompts.skillsHeader, prompts.skillsFooter),
    subagentsPrompt: buildSubagentsPrompt([], skills, prompts.subagentsPrompt),
    pluginPrompt: '',
    mainSystemPrompt: prompts.main,
    memoryHeader: prompts.memoryHeader,
    toonHeader: prompts.toonHeader,
    toonInstructions: prompts.toonInstructions,
    skillsHeader: prompts.skillsHeader,
    skillsFooter: prompts.skillsFooter,
    emailToolInstructions: prompts.emailToolInstructions,
    securityReinforcement: prompts.securityReinforcement,
    settings,
    history,
  });
}

async function bare(): Promise<void> {
  const [summary, context] = await Promise.all([history.getTicketsDataSummary(), history.getMemoryDataContext()]);
  tools.map((tool) => `- ${tool.function.name}: ${tool.function.description.slice(0, 100)}`).join('\n');
  skills.map((skill) => `${sanitizeExternalContent(skill.description, 500)}\n${sanitizeSkillContent(skill.content)}`).join('\n\n');
  encode(summary);
  encode(context.map((memory) => ({ ...memory, content: sanitizeMemoryContent(memory.content) })));
}

// The two sides share the encoder and the sanitiser, and the one timed first
// would pay for compiling them: both are run alike before either is timed.
for (let i = 0; i < WARM_UP; i++) {
  await assembled();
  await bare();
}

// Timed in rounds, the figure beside its baseline (fairRun.ts).
benchInRounds('system message with 20 memories of 1,000 characters, 5 sessions, 60 tools and 10 skills', [
  { name: 'buildSystemMessage', figure: assembled, baseline: bare },
]);
