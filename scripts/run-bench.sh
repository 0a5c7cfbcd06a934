#!/usr/bin/env bash
# Runs every benchmark program of a build folder and the web tier's
# benchmarks, then prints one table of each figure beside its baseline.
#
#   scripts/run-bench.sh BUILD_DIR
#
# A figure whose baseline is a program of its own (the bridge's round trips
# beside the bare web view) is measured three times, each run right after
# one of its baseline's, and the table gives the median.
set -euo pipefail
build=${1:?usage: run-bench.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
results=$(mktemp -d "${TMPDIR:-/tmp}/kesmor-bench.XXXXXX")
trap 'rm -rf "$results"' EXIT

# FIGURE:BASELINE, both programs of the build's bench folder.
interleaved=(bridge_round_trip_bench:bare_webview_bench)
RUNS=3

# A program that fails is reported and the others still run; the script then
# fails after the table.
failed=()
run() {  # run PROGRAM REPORT_NAME
    echo "== $(basename "$1")"
    "$1" --benchmark_counters_tabular=true --benchmark_out="$results/$2.json" --benchmark_out_format=json \
        || failed+=("$2")
}

declare -A paired=()
for pair in "${interleaved[@]}"; do
    paired[${pair%%:*}]=1
    paired[${pair##*:}]=1
done
mapfile -t programs <"$build/bench/programs.txt"
for name in "${programs[@]}"; do
    [[ -n ${paired[$name]:-} ]] || run "$build/bench/$name" "$name"
done
for pair in "${interleaved[@]}"; do
    figure=${pair%%:*} baseline=${pair##*:}
    for ((i = 1; i <= RUNS; i++)); do
        run "$build/bench/$baseline" "$baseline.$i"
        run "$build/bench/$figure" "$figure.$i"
    done
done

echo "== web tier"
(cd "$here/../web" && npx vitest bench --run --config ../bench/web/vitest.config.mjs --outputJson "$results/web.vitest.json") \
    || failed+=("web tier")

echo
"$here/bench-table.py" "$results"
if ((${#failed[@]})); then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
