// The app is a single page served from the packaged assets: no server side.
export const ssr = false;
export const prerender = false;
