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
    // The project's configuration, shared with the back end: endpoints.json
    // holds the providers' default base URLs and the other addresses that the
    // pages' content security policy is generated from.
    alias: { $appconfig: '../backend/config' },
  },
};

export default config;
