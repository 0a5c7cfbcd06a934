// Generated marketplaces shaped like the public ones users import from: a
// catalogue of many entries, each in its own folder with a plugin.json
// manifest, and inside them commands, agents, skills whose SKILL.md opens
// with YAML front matter (plain, folded and literal descriptions), and a
// hooks file in the object-of-events form that other assistants read.
// Everything is made here from word lists, the same way every time.
//
//   import { generateMarketplace } from './marketplaces.mjs';
//   site.addRepository('acme', 'toolkit', generateMarketplace({ plugins: 68, agents: 93, longDescriptionEvery: 4 }));

const AREAS = [
  'business', 'review', 'cloud', 'frontend', 'backend', 'mobile', 'security', 'finance', 'legal', 'support',
  'growth', 'data', 'infra', 'design', 'content', 'sales', 'people', 'quality', 'release', 'research',
];
const ROLES = [
  'analytics', 'governance', 'toolkit', 'automation', 'insights', 'playbook', 'auditor', 'planner', 'reporter', 'coach',
];

/** The readable name of the index-th entry: "business-analytics", "review-governance", ... */
export function entryName(index) {
  const area = AREAS[index % AREAS.length];
  const role = ROLES[Math.floor(index / AREAS.length) % ROLES.length];
  const round = Math.floor(index / (AREAS.length * ROLES.length));
  return round === 0 ? `${area}-${role}` : `${area}-${role}-${round + 1}`;
}

const SENTENCE =
  'It reads what the team already wrote, points at the parts that disagree, and proposes the smallest change that settles them.';

/** A manifest description of whole sentences, at most the given length and close to it. */
function describe(name, length) {
  let text = `Helps with ${name.replace(/-/g, ' ')}.`;
  while (text.length + 1 + SENTENCE.length <= length) text += ` ${SENTENCE}`;
  return text;
}

function manifest(name, description) {
  return JSON.stringify(
    {
      name,
      version: '1.2.0',
      description,
      author: { name: 'Acme Plugins', email: 'plugins@acme.example' },
      homepage: `https://acme.example/${name}`,
      repository: 'https://acme.example/marketplace',
      license: 'MIT',
      keywords: name.split('-'),
      category: name.split('-')[0],
    },
    null,
    2,
  );
}

// The three ways front matter writes a description, in turn.
function skillFile(skill, index) {
  const title = skill.replace(/-/g, ' ');
  const forms = [
    `description: Checks ${title} work before it ships and says what to fix first.`,
    `description: >-\n  Checks ${title} work before it ships:\n  it lists what to fix first,\n  and why.`,
    `description: |\n  Checks ${title} work before it ships.\n  Lists what to fix first.`,
  ];
  return [
    '---',
    `name: ${skill}`,
    forms[index % forms.length],
    'license: MIT',
    'allowed-tools: Read, Grep',
    '---',
    '',
    `# ${title}`,
    '',
    '## When to use',
    '',
    `Use this skill when a change touches ${title}. Read the files first, then answer in short steps.`,
    '',
  ].join('\n');
}

function commandFile(command) {
  return [
    '---',
    `description: Run the ${command.replace(/-/g, ' ')} checklist`,
    'argument-hint: [path]',
    '---',
    '',
    `# ${command}`,
    '',
    `Go through the ${command} checklist for $ARGUMENTS and report each item as done or open.`,
    '',
  ].join('\n');
}

function agentFile(agent, { needs = [], skills = [] } = {}) {
  const tools = ['Read', 'Grep', 'Glob', ...needs.map((other) => `agent__${other}__*`)].join(', ');
  const lines = [
    '---',
    `name: ${agent}`,
    `description: Use this agent for ${agent.replace(/-/g, ' ')} work that spans several files.`,
    `tools: ${tools}`,
    'model: inherit',
    '---',
    '',
    `You handle ${agent.replace(/-/g, ' ')} work. Plan first, then act in small steps and report what changed.`,
    '',
  ];
  if (skills.length > 0) lines.push('## Skills this agent uses', '', skills.map((skill) => `\`${skill}\``).join(' · '), '');
  return lines.join('\n');
}

// Hooks as another assistant's plugins write them: events mapped to
// matchers and shell commands, not the entries this program imports.
function eventHooksFile() {
  return JSON.stringify(
    {
      description: 'Formats edited files and greets new sessions',
      hooks: {
        PostToolUse: [
          { matcher: 'Write|Edit', hooks: [{ type: 'command', command: '${CLAUDE_PLUGIN_ROOT}/scripts/format.sh', timeout: 30 }] },
        ],
        SessionStart: [{ hooks: [{ type: 'command', command: 'echo ready' }] }],
      },
    },
    null,
    2,
  );
}

/**
 * The files of a marketplace repository: `plugins` plugin entries under
 * plugins/ (each with three skills, two commands and an event hooks file;
 * every other one with an agent too) and `agents` agent entries under agents/ (each with its agent
 * file, which may need the agent before it and the skills of a plugin).
 * Every `longDescriptionEvery`-th manifest (0: none) has a description of
 * 900 characters; the others stay under 500.
 */
export function generateMarketplace({ plugins = 0, agents = 0, longDescriptionEvery = 0 } = {}) {
  /** @type {Record<string, string>} */
  const files = {};
  const entries = [];
  const pluginNames = [];
  let manifests = 0;
  const description = (name) => {
    manifests += 1;
    return longDescriptionEvery > 0 && manifests % longDescriptionEvery === 0 ? describe(name, 900) : describe(name, 180);
  };
  for (let i = 0; i < plugins; i++) {
    const name = entryName(i);
    pluginNames.push(name);
    const root = `plugins/${name}`;
    const text = description(name);
    files[`${root}/.claude-plugin/plugin.json`] = manifest(name, text);
    for (const [index, skill] of [`${name}-checks`, `${name}-report`, `${name}-review`].entries()) {
      files[`${root}/skills/${skill}/SKILL.md`] = skillFile(skill, i + index);
    }
    for (const command of [`${name}-start`, `${name}-status`]) files[`${root}/commands/${command}.md`] = commandFile(command);
    // Every other plugin brings an agent, which takes the plugin's skills to itself.
    if (i % 2 === 1) files[`${root}/agents/${name}-helper.md`] = agentFile(`${name}-helper`);
    files[`${root}/hooks/hooks.json`] = eventHooksFile();
    entries.push({
      name,
      source: `./${root}`,
      description: describe(name, 180),
      version: '1.2.0',
      author: { name: 'Acme Plugins' },
      category: name.split('-')[0],
      keywords: name.split('-'),
    });
  }
  let previous = null;
  for (let i = 0; i < agents; i++) {
    const name = `${entryName(i)}-agent`;
    const root = `agents/${name}`;
    const text = description(name);
    const owner = pluginNames.length > 0 ? pluginNames[i % pluginNames.length] : null;
    files[`${root}/.claude-plugin/plugin.json`] = manifest(name, text);
    files[`${root}/agents/${name}.md`] = agentFile(name, {
      needs: previous && i % 3 === 0 ? [previous] : [],
      skills: owner ? [`${owner}-checks`, `${owner}-report`] : [],
    });
    entries.push({ name, source: `./${root}`, description: describe(name, 180), version: '1.2.0', category: 'agents' });
    previous = name;
  }
  files['.claude-plugin/marketplace.json'] = JSON.stringify(
    { name: 'Acme marketplace', owner: { name: 'Acme Plugins' }, metadata: { version: '1.0.0' }, plugins: entries },
    null,
    2,
  );
  return files;
}
