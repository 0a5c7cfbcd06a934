// Types of marketplaces.mjs for the TypeScript tests and benchmarks.

export function entryName(index: number): string;
export function generateMarketplace(options?: { plugins?: number; agents?: number; longDescriptionEvery?: number }): Record<string, string>;
