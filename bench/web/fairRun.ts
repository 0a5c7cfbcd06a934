import { bench, describe, type BenchFunction } from 'vitest';

// Options for a benchmark that runs beside its baseline: each starts on a
// heap the collector has just been through, so neither pays for the garbage
// the one before it left. The runner starts with --expose-gc
// (vitest.config.mjs).
export const FAIR_RUN = {
  setup: () => (globalThis as { gc?: () => void }).gc?.(),
};

/** A figure and its baseline, which is reported as `${name} (baseline)`. */
export interface BenchPair {
  name: string;
  figure: BenchFunction;
  baseline: BenchFunction;
}

// The machine's speed shifts for seconds at a time (a build or a test run
// starting on other cores takes the memory bus and the shared cache; a
// sample of this tier has been seen to take 1.7 times as long from one
// second to the next). Timed once each, one after the other, a figure and
// its baseline may fall on either side of such a shift, and their ratio then
// moves by the whole shift. Timed in rounds instead, a shift spoils the
// ratio of the round it falls in, and the table gives the median of the
// rounds' ratios (scripts/bench-table.py reads a name measured several times
// as runs of one figure). An even number of rounds lets each side go first
// as often; a round is half tinybench's default time, so that each side
// still takes three times the samples of a single run.
export const ROUNDS = 6;
const ROUND_TIME_MS = 250;

/**
 * Registers every pair ROUNDS times, one group a round: the pairs in the
 * given order, within a pair the figure first in odd rounds and the
 * baseline first in even ones, each side on a collected heap (FAIR_RUN).
 */
export function benchInRounds(title: string, pairs: readonly BenchPair[]): void {
  for (let round = 1; round <= ROUNDS; round++) {
    describe(`${title}, round ${round} of ${ROUNDS}`, () => {
      for (const { name, figure, baseline } of pairs) {
        const sides: [string, BenchFunction][] = [
          [name, figure],
          [`${name} (baseline)`, baseline],
        ];
        if (round % 2 === 0) sides.reverse();
        for (const [sideName, fn] of sides) bench(sideName, fn, { ...FAIR_RUN, time: ROUND_TIME_MS });
      }
    });
  }
}
