// Options for a benchmark that runs beside its baseline: each starts on a
// heap the collector has just been through, so neither pays for the garbage
// the one before it left. The runner starts with --expose-gc
// (vitest.config.mjs).
export const FAIR_RUN = {
  setup: () => (globalThis as { gc?: () => void }).gc?.(),
};
