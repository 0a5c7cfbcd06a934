// Benchmarks of the web tier's pure TypeScript modules. Run from web/ (whose
// node_modules hold vitest):
//   npx vitest bench --run --config ../bench/web/vitest.config.mjs
const here = new URL('.', import.meta.url).pathname;

export default {
  root: here,
  resolve: {
    alias: {
      $lib: new URL('../../web/src/lib', import.meta.url).pathname,
      // A package a benchmark itself imports is the web tier's own copy.
      '@toon-format/toon': new URL('../../web/node_modules/@toon-format/toon', import.meta.url).pathname,
    },
  },
  server: { fs: { allow: [new URL('../..', import.meta.url).pathname] } },
  test: { environment: 'node', include: [], benchmark: { include: ['**/*.bench.ts'] } },
};
