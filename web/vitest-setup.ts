// Shared set-up of every web-tier test file.

// jsdom lays nothing out and has no ResizeObserver: components that watch
// sizes get one that never reports.
if (!('ResizeObserver' in globalThis)) {
  globalThis.ResizeObserver = class {
    observe(): void {}
    unobserve(): void {}
    disconnect(): void {}
  } as unknown as typeof ResizeObserver;
}

export {};
