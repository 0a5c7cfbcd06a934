// What the model is offered: the function tools of a request (skills, tool
// servers, delegation to subagents, the assistant's own management tools)
// and the system message that opens it.
//
// A request's tools, once per turn:
//
//   const { tools, routes } = buildRequestTools({
//     skills: settingsStore.enabledSkills,      // or an @-mentioned subagent's skills
//     servers: mcpTools,                        // web search first, then native tools, then the configured servers
//     subagents: enabledSubagents,              // main agent only: the delegation tool
//     allSkills: settingsStore.skills,
//     management: true,                         // main agent only: the four quilm__ tools
//   });
//   const message = await buildSystemMessage({ toolsDescription: buildToolsDescription(tools), ... });
//
// A server's tools are always named under that server's own prefix, which no
// other server shares and none takes from the native server, the web search
// or the assistant's own tools; what a tool's name holds never moves it into
// another name space.
//
// Providers take at most MAX_REQUEST_TOOLS tools in a request: the native
// tools, the assistant's own and the skills go first, then the servers' in
// list order, and the rest is left out (`leftOut`, and one console warning).
//
// Providers accept only function names of [A-Za-z0-9_-], at most 64
// characters, unique in the request, while skill ids and server names are
// free text. So every tool keeps its own name (the one risk levels,
// confirmations, logs and the tool loop go by) and is sent under a legal
// one: other characters become "_", a name that does not start with a letter
// or "_" gets a leading "_", and a name that is too long or already taken is
// cut and ends in "_" and 8 hex digits of a hash of the tool's identity.
// Legal unique names are sent as they are, and the naming is the same on
// every turn. The model calls the sent name; routes.resolve(name) answers
// the tool's own name and where the call goes, or undefined for a name that
// was not offered (which must not run).
//
// Delegated and hook runs, which send descriptions and schemas whole and
// order their tools differently, build their entries themselves (serverTools
// with `whole`) and name them with nameRequestTools.

import { encode } from '@toon-format/toon';
import { PROVIDER_IDS } from '$lib/constants/providers';
import { ticketsGateway, type TicketsGateway } from '$lib/gateways/tickets.gateway';
import type { Skill, Subagent } from '$lib/stores/settingsRecords';
import { sanitizeExternalContent, sanitizeMemoryContent, sanitizeSkillContent } from '$lib/utils/promptSanitizer';
import { cutAtCodePoint } from '$lib/utils/text';
import type { AiFunctionTool, AiMessage } from './types';

/** One tool server as discovered, with its tools as the server lists them. */
export interface McpToolData {
  server: { id: string; name: string; type?: string; url?: string; enabled?: boolean };
  tools: { name: string; description?: string; inputSchema?: unknown }[];
}

export type ToolKind = 'skill' | 'server' | 'delegation' | 'management';

/** Where a call of an offered tool goes. */
export interface ToolRoute {
  /** The tool's own name: a skill's id (or "send_email"), "<prefix>__<tool>", "delegate_to_subagent", "quilm__…". */
  name: string;
  kind: ToolKind;
  /** Skills: the skill's id. */
  skillId?: string;
  /** Server tools: the server's id ("native_tools" and "web_search" for the built-in ones). */
  serverId?: string;
  /** Server tools: the server's name, as the confirmation shows it. */
  serverName?: string;
  /** Server tools: the tool's name as its server lists it. */
  toolName?: string;
}

/** A tool of a server the user configured (not the native tools, not the web search). */
export function isConfiguredServerTool(route: ToolRoute): boolean {
  return route.kind === 'server' && route.serverId !== NATIVE_SERVER_ID && route.serverId !== WEB_SEARCH_SERVER_ID;
}

/** A tool under its own name, with its route. */
export interface RoutedTool {
  tool: AiFunctionTool;
  route: ToolRoute;
}

export interface RequestTools {
  /** The tools under the names sent to the provider, in order. */
  tools: AiFunctionTool[];
  routes: ToolRoutes;
  /** The tools that did not fit in the request (MAX_REQUEST_TOOLS), in order. */
  leftOut: ToolRoute[];
}

export interface RequestToolsInput {
  skills: readonly Skill[];
  servers: readonly McpToolData[];
  /** The enabled subagents a main-agent request may delegate to; none or empty offers no delegation. */
  subagents?: readonly Subagent[];
  /** Every skill, to name a subagent's skills; the request's skills when absent. */
  allSkills?: readonly Skill[];
  /** Offers the four management tools (main agent only). */
  management?: boolean;
  /** Server tools keep their whole descriptions and schemas. */
  whole?: boolean;
}

export const SEND_EMAIL_SKILL_ID = 'compose_and_send_email';
export const DELEGATION_TOOL_NAME = 'delegate_to_subagent';
export const NATIVE_SERVER_ID = 'native_tools';
export const WEB_SEARCH_SERVER_ID = 'web_search';

const DESCRIPTION_LIMIT = 100;
const SKILL_DESCRIPTION_LIMIT = 500;
const MAX_NAME_LENGTH = 64;
/** Providers refuse a request with more tools than this. */
export const MAX_REQUEST_TOOLS = 128;
const LEFT_OUT_NAMES_SHOWN = 5;
const HASH_SUFFIX_LENGTH = 9; // "_" and 8 hex digits

export const NO_TOOLS_TEXT = 'Nenhuma ferramenta disponível';
const TOOL_CALL_FORMAT =
  '\n\nCRITICAL: When calling any tool, always use the format: server_id__tool_name (e.g. native__read_file). Without the correct prefix, the tool will not be found!\n\n';
const AUTOMATION_HINT = 'Use tell application "Mail" / "Calendar" / "Reminders" / "Contacts" / "Spotify" for macOS automation.';

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

const stringProperty = (description?: string): JsonObject =>
  description === undefined ? { type: 'string' } : { type: 'string', description };

// Stored records are outside data: one without a text id or name would break
// every turn, so it is left out (and stays stored).
function usable<T extends { id?: unknown; name?: unknown }>(records: readonly T[], what: string): T[] {
  return records.filter((record) => {
    const ok = typeof record?.id === 'string' && record.id !== '' && typeof record.name === 'string';
    if (!ok) console.warn(`[MessageBuilder] A stored ${what} without a text id or name is left out`);
    return ok;
  });
}

// ---------------------------------------------------------------------------
// Skill tools

function sendEmailTool(): AiFunctionTool {
  return {
    type: 'function',
    function: {
      name: 'send_email',
      description:
        'Write and send/draft an email in a single call. After calling this once, the email is fully processed — do NOT call it again.',
      parameters: {
        type: 'object',
        properties: {
          to: stringProperty('Recipient email address'),
          subject: stringProperty('Email subject (optional)'),
          context: stringProperty('What the email should be about'),
          tone: stringProperty('Tone: formal, informal, or direto'),
          language: stringProperty('Language: pt or en'),
          mode: stringProperty('draft or send'),
        },
        required: ['to', 'context'],
      },
    },
  };
}

function skillEntries(skills: readonly Skill[]): RoutedTool[] {
  const kept = usable(skills, 'skill');
  const entries = kept.map((skill): RoutedTool => {
    if (skill.id === SEND_EMAIL_SKILL_ID) {
      return { tool: sendEmailTool(), route: { name: 'send_email', kind: 'skill', skillId: skill.id } };
    }
    const description = text(skill.description);
    const tool: AiFunctionTool = {
      type: 'function',
      function: {
        name: skill.id,
        description: description || `Skill: ${skill.name}`,
        parameters: {
          type: 'object',
          properties: { input: stringProperty(description || `Input for the skill ${skill.name}`) },
        },
      },
    };
    return { tool, route: { name: skill.id, kind: 'skill', skillId: skill.id } };
  });
  // The e-mail tool is always offered, first when no skill stands for it.
  if (!kept.some((skill) => skill.id === SEND_EMAIL_SKILL_ID)) {
    entries.unshift({ tool: sendEmailTool(), route: { name: 'send_email', kind: 'skill', skillId: SEND_EMAIL_SKILL_ID } });
  }
  return entries;
}

/** The skills as tools, in their order, `send_email` always among them. */
export function buildSkillTools(skills: readonly Skill[]): AiFunctionTool[] {
  return skillEntries(skills).map((entry) => entry.tool);
}

// ---------------------------------------------------------------------------
// Server tools

// Prefixes no configured server may take: the native server's, the web
// search's and the assistant's own tools'.
const RESERVED_PREFIXES: Readonly<Record<string, string>> = {
  native: NATIVE_SERVER_ID,
  web_search: WEB_SEARCH_SERVER_ID,
  quilm: '',
};

/**
 * The base of a server's prefix: "native", "web_search", or its name
 * lower-cased in [a-z0-9_] with no run of "_" and none at either end
 * ("server" when nothing is left), so that a prefix never holds the "__"
 * that ends it.
 */
export function serverPrefix(server: McpToolData['server']): string {
  if (server.id === NATIVE_SERVER_ID) return 'native';
  if (server.id === WEB_SEARCH_SERVER_ID) return 'web_search';
  const base = server.name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
  return base || 'server';
}

// Each server's prefix, in list order: a configured server whose base is
// reserved or taken by a server before it gets the first free "<base>_<n>".
function serverPrefixes(servers: readonly McpToolData['server'][]): string[] {
  const taken = new Set<string>();
  return servers.map((server) => {
    const base = serverPrefix(server);
    let prefix = base;
    const reservedFor = (name: string) => Object.hasOwn(RESERVED_PREFIXES, name) && RESERVED_PREFIXES[name] !== server.id;
    for (let n = 2; taken.has(prefix) || reservedFor(prefix); n++) prefix = `${base}_${n}`;
    taken.add(prefix);
    return prefix;
  });
}

/**
 * The servers' tools, server by server, each named "<prefix>__<tool>"
 * whatever the tool's name holds (the built-in servers list theirs with
 * their prefix already), with the description cut to 100 characters and
 * the schema simplified, or both whole.
 */
export function serverTools(servers: readonly McpToolData[], { whole = false } = {}): RoutedTool[] {
  const entries: RoutedTool[] = [];
  const kept = servers.filter(({ server }) => {
    const ok = typeof server?.id === 'string' && typeof server.name === 'string';
    if (!ok) console.warn('[MessageBuilder] A tool server without a text id or name is left out');
    return ok;
  });
  const prefixes = serverPrefixes(kept.map(({ server }) => server));
  kept.forEach(({ server, tools }, index) => {
    const prefix = prefixes[index];
    const builtIn = server.id === NATIVE_SERVER_ID || server.id === WEB_SEARCH_SERVER_ID;
    for (const tool of tools ?? []) {
      if (typeof tool?.name !== 'string' || tool.name === '') {
        console.warn(`[MessageBuilder] A tool of ${server.name} without a name is left out`);
        continue;
      }
      const name = builtIn && tool.name.startsWith(`${prefix}__`) ? tool.name : `${prefix}__${tool.name}`;
      const description = text(tool.description);
      const parameters = whole ? tool.inputSchema : simplifiedSchema(tool.inputSchema);
      entries.push({
        tool: {
          type: 'function',
          function: {
            name,
            description: whole ? description : cutAtCodePoint(description, DESCRIPTION_LIMIT),
            parameters: isObject(parameters) ? parameters : undefined,
          },
        },
        route: { name, kind: 'server', serverId: server.id, serverName: server.name, toolName: tool.name },
      });
    }
  });
  return entries;
}

export function buildMcpTools(servers: readonly McpToolData[]): AiFunctionTool[] {
  return serverTools(servers).map((entry) => entry.tool);
}

/**
 * A schema without titles, descriptions and requirements, whose properties
 * keep only their type and (simplified) items. Lists are simplified element
 * by element; other values are returned as they are.
 */
export function simplifyToolSchema(schema: unknown): unknown {
  if (Array.isArray(schema)) return schema.map(simplifyToolSchema);
  if (!isObject(schema)) return schema;
  const simplified: JsonObject = {};
  for (const [key, value] of Object.entries(schema)) {
    if (key === 'title' || key === 'description' || key === 'required') continue;
    if (key === 'properties' && isObject(value)) {
      simplified.properties = Object.fromEntries(
        Object.entries(value).map(([name, property]) => {
          const kept: JsonObject = {};
          if (isObject(property) && 'type' in property) kept.type = property.type;
          if (isObject(property) && 'items' in property) kept.items = simplifyToolSchema(property.items);
          return [name, kept];
        }),
      );
    } else {
      simplified[key] = simplifyToolSchema(value);
    }
  }
  return simplified;
}

// A server's tool list is read once and its schemas are sent with every
// request: each is simplified once, and the simplified copy, frozen through,
// is shared by the requests that send it.
const simplifiedSchemas = new WeakMap<object, unknown>();

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deepFreeze(member);
  }
  return value;
}

function simplifiedSchema(schema: unknown): unknown {
  if (typeof schema !== 'object' || schema === null) return schema;
  let simplified = simplifiedSchemas.get(schema);
  if (simplified === undefined) {
    simplified = deepFreeze(simplifyToolSchema(schema));
    simplifiedSchemas.set(schema, simplified);
  }
  return simplified;
}

// ---------------------------------------------------------------------------
// Subagents

/** How the model names a subagent: its name lower-cased, runs of white space as "_". */
export function subagentCallName(subagent: Pick<Subagent, 'name'>): string {
  return subagent.name.toLowerCase().replace(/\s+/g, '_');
}

function enabledUsable(subagents: readonly Subagent[]): Subagent[] {
  return usable(subagents, 'subagent').filter((subagent) => subagent.enabled);
}

// The names of a subagent's skills ("tarefas específicas" when it has none).
function skillNames(subagent: Subagent, allSkills: readonly Skill[]): string {
  const ids = Array.isArray(subagent.skillIds) ? subagent.skillIds : [];
  if (ids.length === 0) return 'tarefas específicas';
  return ids.map((id) => allSkills.find((skill) => skill?.id === id)?.name ?? id).join(', ');
}

function delegationEntry(subagents: readonly Subagent[], allSkills: readonly Skill[]): RoutedTool | undefined {
  const enabled = enabledUsable(subagents);
  if (enabled.length === 0) return undefined;
  const callNames = enabled.map(subagentCallName);
  const nameList = callNames.join(', ');
  const lines = enabled.map((subagent) => `- ${subagent.name}: ${text(subagent.description) || skillNames(subagent, allSkills)}`);
  const tool: AiFunctionTool = {
    type: 'function',
    function: {
      name: DELEGATION_TOOL_NAME,
      description: `A2A Protocol: Delegate to a specialized subagent.\nAvailable subagents:\n${lines.join('\n')}\n\nParams: subagent_name (one of: ${nameList}), task (what to do)`,
      parameters: {
        type: 'object',
        properties: {
          subagent_name: { type: 'string', description: `Subagent name: ${nameList}`, enum: callNames },
          task: stringProperty('What you want the subagent to do'),
        },
        required: ['subagent_name', 'task'],
      },
    },
  };
  return { tool, route: { name: DELEGATION_TOOL_NAME, kind: 'delegation' } };
}

/** The delegation tool, or undefined when no subagent is enabled. Its schema is sent whole. */
export function buildSubagentDelegationTool(
  subagents: readonly Subagent[],
  allSkills: readonly Skill[],
): AiFunctionTool | undefined {
  return delegationEntry(subagents, allSkills)?.tool;
}

/** The subagents section of the system message: '' without enabled subagents. */
export function buildSubagentsPrompt(subagents: readonly Subagent[], allSkills: readonly Skill[], template: string): string {
  const enabled = enabledUsable(subagents);
  if (enabled.length === 0) return '';
  const lines = enabled.map((subagent) => {
    const about = text(subagent.description) || `Especializado em ${skillNames(subagent, allSkills)}`;
    return `- **${subagent.name}**: ${about}. Modelo: ${text(subagent.model)}`;
  });
  // A function replacer: "$&" and "$'" in the list stay as written.
  return template.replace('{subagentsList}', () => lines.join('\n'));
}

// ---------------------------------------------------------------------------
// Management tools

function managementTool(name: string, description: string, properties: JsonObject): RoutedTool {
  return {
    tool: { type: 'function', function: { name, description, parameters: { type: 'object', properties } } },
    route: { name, kind: 'management' },
  };
}

function managementEntries(): RoutedTool[] {
  const texts = { type: 'array', items: { type: 'string' } };
  return [
    managementTool('quilm__create_skill', 'Cria uma nova Skill.', {
      name: stringProperty(),
      description: stringProperty(),
      content: stringProperty(),
    }),
    managementTool('quilm__create_subagent', 'Cria um novo Subagente especializado.', {
      name: stringProperty(),
      description: stringProperty(),
      model: stringProperty(),
      provider: { type: 'string', enum: [...PROVIDER_IDS] },
      systemPrompt: stringProperty(),
      mcpServerIds: texts,
      skillIds: texts,
      webSearchEnabled: { type: 'boolean' },
    }),
    managementTool('quilm__list_available_resources', 'Lista MCPs e Skills disponíveis.', {}),
    managementTool('quilm__create_hook', 'Cria tarefa automatizada (cron ou manual).', {
      name: stringProperty(),
      prompt: stringProperty(),
      triggerType: { type: 'string', enum: ['cron', 'manual'] },
      cronExpression: stringProperty(),
      subagentId: stringProperty(),
    }),
  ];
}

export function buildManagementTools(): AiFunctionTool[] {
  return managementEntries().map((entry) => entry.tool);
}

// ---------------------------------------------------------------------------
// The request's tools under legal, unique names

const LEGAL_NAME = /^[A-Za-z_][A-Za-z0-9_-]{0,63}$/;

// FNV-1a over the UTF-16 code units: small, stable across runs and windows.
function hash8(value: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < value.length; i++) {
    hash ^= value.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

function legalized(name: string): string {
  const replaced = name.replace(/[^A-Za-z0-9_-]/gu, '_');
  return /^[A-Za-z_]/.test(replaced) ? replaced : `_${replaced}`;
}

/** The tools' routes by the name each was sent under. */
export class ToolRoutes {
  readonly #bySentName: ReadonlyMap<string, ToolRoute>;

  constructor(bySentName: ReadonlyMap<string, ToolRoute>) {
    this.#bySentName = bySentName;
  }

  /** Where a call of this (sent) name goes; undefined for a name that was not offered. */
  resolve(name: string): ToolRoute | undefined {
    return this.#bySentName.get(name);
  }

  get size(): number {
    return this.#bySentName.size;
  }
}

// Which tools a request keeps when it has more than MAX_REQUEST_TOOLS: the
// native ones and the assistant's own first, then the skills, then the
// configured servers' in list order. The kept ones stay in their order.
function rank(route: ToolRoute): number {
  if (route.kind === 'skill') return 1;
  return isConfiguredServerTool(route) ? 2 : 0;
}

function withinToolLimit(entries: readonly RoutedTool[]): { kept: readonly RoutedTool[]; leftOut: RoutedTool[] } {
  if (entries.length <= MAX_REQUEST_TOOLS) return { kept: entries, leftOut: [] };
  const chosen = new Set<RoutedTool>();
  for (let level = 0; level <= 2 && chosen.size < MAX_REQUEST_TOOLS; level++) {
    for (const entry of entries) {
      if (chosen.size === MAX_REQUEST_TOOLS) break;
      if (rank(entry.route) === level) chosen.add(entry);
    }
  }
  return { kept: entries.filter((entry) => chosen.has(entry)), leftOut: entries.filter((entry) => !chosen.has(entry)) };
}

/** One line naming the tools a request left out: how many, and of which servers. */
export function describeLeftOutTools(leftOut: readonly ToolRoute[]): string {
  const groups = new Map<string, string[]>();
  for (const route of leftOut) {
    const owner = route.kind === 'server' ? `"${route.serverName ?? route.serverId ?? ''}"` : route.kind === 'skill' ? 'skills' : 'own tools';
    const names = groups.get(owner) ?? [];
    if (names.length === 0) groups.set(owner, names);
    names.push(route.toolName ?? route.name);
  }
  const parts = [...groups].map(([owner, names]) => {
    const shown = names.slice(0, LEFT_OUT_NAMES_SHOWN).map((name) => cutAtCodePoint(name, MAX_NAME_LENGTH));
    return `${names.length} of ${owner} (${shown.join(', ')}${names.length > shown.length ? ', …' : ''})`;
  });
  return `${leftOut.length} tools left out, at most ${MAX_REQUEST_TOOLS} go in one request: ${parts.join('; ')}`;
}

/**
 * Keeps at most MAX_REQUEST_TOOLS tools (warning once on the console about
 * the rest) and gives each, in order, its sent name; see the top of this
 * file.
 */
export function nameRequestTools(all: readonly RoutedTool[]): RequestTools {
  const { kept: entries, leftOut } = withinToolLimit(all);
  if (leftOut.length > 0) console.warn(`[MessageBuilder] ${describeLeftOutTools(leftOut.map((entry) => entry.route))}`);
  // Legal names are kept for the first tool that bears them, so that no
  // renamed tool before it can take one.
  const reserved = new Set(entries.map((entry) => entry.route.name).filter((name) => LEGAL_NAME.test(name)));
  const taken = new Set<string>();
  const free = (name: string) => !taken.has(name) && !reserved.has(name);
  const routes = new Map<string, ToolRoute>();
  const tools: AiFunctionTool[] = [];

  for (const { tool, route } of entries) {
    let sent = route.name;
    if (!LEGAL_NAME.test(sent) || taken.has(sent)) {
      const legal = legalized(route.name);
      if (legal.length <= MAX_NAME_LENGTH && free(legal)) {
        sent = legal;
      } else {
        const identity = [route.name, route.serverId ?? '', route.toolName ?? route.skillId ?? ''].join('\u0000');
        const stem = legal.slice(0, MAX_NAME_LENGTH - HASH_SUFFIX_LENGTH);
        sent = `${stem}_${hash8(identity)}`;
        for (let round = 1; !free(sent); round++) sent = `${stem}_${hash8(`${identity}#${round}`)}`;
      }
    }
    taken.add(sent);
    routes.set(sent, route);
    tools.push({ ...tool, function: { ...tool.function, name: sent } });
  }
  return { tools, routes: new ToolRoutes(routes), leftOut: leftOut.map((entry) => entry.route) };
}

/**
 * A request's tools in the chat's order: skills, the servers as given, the
 * delegation tool, the management tools; at most MAX_REQUEST_TOOLS of them,
 * sent under legal unique names.
 */
export function buildRequestTools(input: RequestToolsInput): RequestTools {
  const entries = [...skillEntries(input.skills), ...serverTools(input.servers, { whole: input.whole })];
  const delegation = input.subagents ? delegationEntry(input.subagents, input.allSkills ?? input.skills) : undefined;
  if (delegation) entries.push(delegation);
  if (input.management) entries.push(...managementEntries());
  return nameRequestTools(entries);
}

// ---------------------------------------------------------------------------
// Texts of the system message

/** The list that replaces "{TOOLS}", naming the tools as sent. */
export function buildToolsDescription(tools: readonly AiFunctionTool[]): string {
  if (tools.length === 0) return NO_TOOLS_TEXT;
  const lines = tools.map(
    (tool) => `- ${tool.function.name}: ${cutAtCodePoint(text(tool.function.description), DESCRIPTION_LIMIT)}`,
  );
  return lines.join('\n') + TOOL_CALL_FORMAT + AUTOMATION_HINT;
}

/** The skills section: '' without skills, else the header, the skill blocks and the footer. */
export function buildSkillsPrompt(skills: readonly Skill[], header: string, footer: string): string {
  const kept = usable(skills, 'skill');
  if (kept.length === 0) return '';
  const blocks = kept.map((skill) => {
    let block = `### Skill: ${skill.name}\n${sanitizeExternalContent(text(skill.description), SKILL_DESCRIPTION_LIMIT)}`;
    if (skill.content) block += `\n${sanitizeSkillContent(text(skill.content))}`;
    return block;
  });
  return `${header}\n${blocks.join('\n\n')}${footer}`;
}

function countText(content: AiMessage['content'] | undefined): number {
  if (typeof content === 'string') return Math.ceil(content.length / 3);
  if (!Array.isArray(content)) return 0;
  return content.reduce((sum, part) => sum + (part.type === 'text' ? Math.ceil(part.text.length / 3) : 0), 0);
}

/** About a token per three characters, rounded up; 0 for nothing. */
export function estimateTokens(input?: string | readonly AiMessage[] | null): number {
  if (!input) return 0;
  if (typeof input === 'string') return countText(input);
  return input.reduce((sum, message) => sum + countText(message.content), 0);
}

/** The few settings the system message reads. */
export interface PromptSettings {
  getMemoriesSystemPrompt(header: string): string;
  getSkillsSystemPrompt(header: string, footer: string): string;
}

type PromptHistory = Pick<TicketsGateway, 'getTicketsDataSummary' | 'getMemoryDataContext'>;

export interface SystemMessageParams {
  /** buildToolsDescription of the request's tools. */
  toolsDescription: string;
  /** buildSkillsPrompt of the request's skills. */
  skillsPrompt: string;
  /** buildSubagentsPrompt, or '' for an @-mentioned subagent. */
  subagentsPrompt: string;
  /** The settings' plugin-skills text ('' or starting with two line breaks). */
  pluginPrompt: string;
  /** An @-mentioned subagent's own prompt. */
  customSystemPrompt?: string | null;
  // The catalogue texts under spotlight.systemPrompt, in the user's language.
  mainSystemPrompt: string;
  memoryHeader: string;
  toonHeader: string;
  toonInstructions: string;
  skillsHeader: string;
  skillsFooter: string;
  emailToolInstructions: string;
  securityReinforcement: string;
  settings: PromptSettings;
  /** Long-term memories to include; 20 unless given. */
  memoriesLimit?: number;
  /** Recent sessions to include; 5 unless given. */
  ticketsLimit?: number;
  /** Where the two lists come from; the window's tickets gateway unless given. */
  history?: PromptHistory;
}

// A piece that starts a section of its own: two line breaks ahead of it, so
// that it never runs on from the line before.
function section(piece: string): string {
  return piece && !piece.startsWith('\n\n') ? `\n\n${piece}` : piece;
}

/**
 * The last TOON text of a list read from the back end, kept with the JSON
 * text of the list it came from. The recent sessions and the memories seldom
 * change from one request to the next, and encoding them takes many times
 * longer than writing them out as JSON to compare (about 45 µs against 3 for
 * two sessions).
 */
class LastEncoding<T> {
  readonly #encode: (list: T[]) => string;
  #source: string | null = null;
  #text = '';

  constructor(encodeList: (list: T[]) => string) {
    this.#encode = encodeList;
  }

  of(list: T[]): string {
    const source = JSON.stringify(list);
    if (source !== this.#source) {
      this.#text = this.#encode(list);
      this.#source = source;
    }
    return this.#text;
  }
}

type ListOf<K extends keyof PromptHistory> = Awaited<ReturnType<PromptHistory[K]>>[number];

const encodedTickets = new LastEncoding<ListOf<'getTicketsDataSummary'>>((tickets) => encode(tickets));
const encodedMemories = new LastEncoding<ListOf<'getMemoryDataContext'>>((memories) =>
  encode(
    memories.map((memory) =>
      typeof memory.content === 'string' ? { ...memory, content: sanitizeMemoryContent(memory.content) } : memory,
    ),
  ),
);

/**
 * The system message of a request: the main prompt with the tool list, the
 * plugin skills, the user's memories, the recent sessions and the important
 * long-term memories (both in TOON), the skills (after a subagent's own
 * prompt), the subagents, and the closing format, e-mail and security texts.
 * Rejects when either list cannot be read from the back end.
 */
export async function buildSystemMessage(params: SystemMessageParams): Promise<AiMessage> {
  const history = params.history ?? ticketsGateway;
  let skillsPart = params.customSystemPrompt
    ? `\n\n${params.customSystemPrompt}${section(params.skillsPrompt)}`
    : params.skillsPrompt;
  if (!skillsPart) skillsPart = params.settings.getSkillsSystemPrompt(params.skillsHeader, params.skillsFooter);

  // What does not depend on the two reads is put together while they are
  // under way.
  const before =
    params.mainSystemPrompt.replace('{TOOLS}', () => params.toolsDescription) +
    section(params.pluginPrompt) +
    section(params.settings.getMemoriesSystemPrompt(params.memoryHeader));
  const after =
    section(skillsPart) +
    section(params.subagentsPrompt) +
    `\n\n## ${params.toonHeader}\n${params.toonInstructions}\n${params.emailToolInstructions}\n${params.securityReinforcement}`;

  const [tickets, memories] = await Promise.all([
    history.getTicketsDataSummary(params.ticketsLimit ?? 5),
    history.getMemoryDataContext(params.memoriesLimit ?? 20),
  ]);
  const ticketsPart =
    Array.isArray(tickets) && tickets.length > 0 ? `\n\n## ${params.toonHeader} - Tickets\n${encodedTickets.of(tickets)}` : '';
  const memoryPart =
    Array.isArray(memories) && memories.length > 0 ? `\n\n## ${params.toonHeader} - Memory\n${encodedMemories.of(memories)}` : '';

  const content = before + ticketsPart + memoryPart + after;
  return { role: 'system', content };
}
