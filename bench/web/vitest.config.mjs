// Benchmarks of the web tier's TypeScript modules. Run from web/ (whose
// node_modules hold vitest):
//   npx vitest bench --run --config ../bench/web/vitest.config.mjs
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const here = new URL('.', import.meta.url).pathname;
const web = new URL('../../web/', import.meta.url);
// The svelte compiler turns the runes of the stores' .svelte.ts modules into code.
const fromWeb = createRequire(new URL('package.json', web));
const { svelte } = await import(pathToFileURL(fromWeb.resolve('@sveltejs/vite-plugin-svelte')).href);

export default {
  root: here,
  // Benchmarks measure the code as it ships: no development checks.
  plugins: [svelte({ compilerOptions: { dev: false } })],
  resolve: {
    alias: {
      $lib: new URL('src/lib', web).pathname,
      $appconfig: new URL('../../backend/config', import.meta.url).pathname,
      // A package a benchmark itself imports is the web tier's own copy.
      '@toon-format/toon': new URL('node_modules/@toon-format/toon', web).pathname,
      'parakeet.js': new URL('node_modules/parakeet.js/src/index.js', web).pathname,
      // The runtime's processor-only build, one copy for the runner and parakeet.js.
      'onnxruntime-web': new URL('node_modules/onnxruntime-web/dist/ort.wasm.bundle.min.mjs', web).pathname,
      marked: new URL('node_modules/marked', web).pathname,
    },
  },
  server: { fs: { allow: [new URL('../..', import.meta.url).pathname] } },
  test: {
    environment: 'node',
    include: [],
    benchmark: { include: ['**/*.bench.ts'] },
    // One file at a time: a figure and its baseline are timed one after the
    // other, and files running beside them would load the machine unevenly
    // (all of them at the start, fewer as they end), to the cost of whichever
    // side is timed first.
    fileParallelism: false,
    // The svelte runtime's own development checks follow NODE_ENV.
    env: { NODE_ENV: 'production' },
    // A benchmark may collect the garbage before it is timed (fairRun.ts).
    execArgv: ['--expose-gc'],
    // Icon components ship as .svelte sources, which only the plugin can load.
    server: { deps: { inline: ['@lucide/svelte', 'parakeet.js'] } },
  },
};
