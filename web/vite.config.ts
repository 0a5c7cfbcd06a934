import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
  resolve: {
    // The speech worker runs the inference runtime on the processor alone:
    // its WebAssembly-only build, not the one that also carries WebGPU.
    alias: [{ find: /^onnxruntime-web$/, replacement: 'onnxruntime-web/wasm' }],
    ...(process.env.VITEST ? { conditions: ['browser'] } : {}),
  },
  // The speech worker is a module worker: the runtime is loaded by a dynamic import.
  worker: { format: 'es' },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['./vitest-setup.ts'],
    // Transformed like our own code, so that the model runner and parakeet.js
    // share one copy of the inference runtime, as they do in the build.
    server: { deps: { inline: ['parakeet.js'] } },
    // Screen tests render whole components under jsdom; on a loaded machine
    // a test can take several seconds without anything being wrong.
    testTimeout: 30_000,
  },
});
