// Pages render only in the web view, and both routes are emitted at build time
// as static pages (index.html and settings.html) for the packaged assets.
// Importing the host installs the bridge in every page.
import '$lib/host';

export const ssr = false;
export const prerender = true;
