import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // One single-page app: every path falls back to index.html, which the
    // back end packages into the program and serves at app://localhost.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: true }),
    output: { bundleStrategy: 'split' },
  },
};

export default config;
