#!/usr/bin/env node
// Makes the tiny speech model into a folder and serves it as a fake hub:
// `node main.mjs --folder DIR [--port N] [--repository owner/name]`. Prints
// "fake-model-hub listening on <url>" once it answers. Tests read
// GET /__hub/requests and steer it with POST /__hub/control
// {reset?, fail?: {file, status}, clearFailures?, throttle?: {bytesPerChunk, delayMs} | null}.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeModelHub } from './hub.mjs';

const option = (name, fallback) => {
  const index = process.argv.indexOf(name);
  return index > 0 ? process.argv[index + 1] : fallback;
};
const folder = option('--folder');
if (!folder) {
  process.stderr.write('usage: main.mjs --folder DIR [--port N] [--repository owner/name]\n');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
execFileSync('/usr/bin/python3', [path.join(here, 'make_model.py'), folder], { stdio: 'inherit' });
const hub = await startFakeModelHub({ folder, port: Number(option('--port', '0')), repository: option('--repository', undefined) });
process.stdout.write(`fake-model-hub listening on ${hub.url}\n`);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => void hub.close().then(() => process.exit(0)));
