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
 * How a pair is timed: the number of rounds, and in each round either a
 * time for each side or a number of samples for each side (taken with no
 * warm-up of tinybench's own: the benchmark warms both sides itself).
 */
export type RoundPlan = { rounds: number; time: number } | { rounds: number; samples: number };

const DEFAULT_PLAN: RoundPlan = { rounds: ROUNDS, time: ROUND_TIME_MS };

/**
 * Registers every pair in rounds, one group a round: the pairs in the given
 * order, within a pair the figure first in odd rounds and the baseline first
 * in even ones, each side on a collected heap (FAIR_RUN).
 *
 * A figure whose samples are long and few (tenths of a second) is timed in
 * many rounds of a few samples each instead: the machine's speed then shifts
 * within a round of the default plan, between one side's samples and the
 * other's, and its rounds' ratios spread from half to more than one and a
 * third. A few samples a side, turn about, put both sides on the same machine.
 */
export function benchInRounds(title: string, pairs: readonly BenchPair[], plan: RoundPlan = DEFAULT_PLAN): void {
  const timing = 'samples' in plan ? { time: 0, iterations: plan.samples, warmupTime: 0, warmupIterations: 0 } : { time: plan.time };
  for (let round = 1; round <= plan.rounds; round++) {
    describe(`${title}, round ${round} of ${plan.rounds}`, () => {
      for (const { name, figure, baseline } of pairs) {
        const sides: [string, BenchFunction][] = [
          [name, figure],
          [`${name} (baseline)`, baseline],
        ];
        if (round % 2 === 0) sides.reverse();
        for (const [sideName, fn] of sides) bench(sideName, fn, { ...FAIR_RUN, ...timing });
      }
    });
  }
}
