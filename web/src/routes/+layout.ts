// The app is a single page served from the packaged assets: no server side.
// Both routes are prerendered into the two packaged pages.
import '$lib/host';

export const ssr = false;
export const prerender = true;
