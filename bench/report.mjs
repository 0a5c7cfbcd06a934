// What the benchmarks that drive the real program share: the median of their
// samples, their figures as entries of a Google Benchmark JSON report (which
// scripts/bench-table.py reads), and a second launch when the first one fails.

/** @param {number[]} values */
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** One figure of a report: a time in milliseconds, measured over the given iterations. */
export function entry(name, milliseconds, iterations) {
  const nanoseconds = milliseconds * 1e6;
  return { name, run_name: name, run_type: 'iteration', iterations, real_time: nanoseconds, cpu_time: nanoseconds, time_unit: 'ns' };
}

/**
 * The result of a run of the program, tried a second time when the first
 * fails: on a loaded machine the driver now and then answers a script with
 * an unknown error.
 * @template T
 * @param {() => Promise<T>} launch
 * @returns {Promise<T>}
 */
export async function withSecondTry(launch) {
  try {
    return await launch();
  } catch (error) {
    console.error(`the run failed, trying once more: ${error?.message ?? error}`);
    return launch();
  }
}
