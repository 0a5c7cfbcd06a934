#!/usr/bin/env bash
# Runs every benchmark program of a build folder, one after another.
set -euo pipefail
build=${1:?usage: run-bench.sh BUILD_DIR}
shopt -s nullglob
for bench in "$build"/bench/*_bench; do
    echo "== $(basename "$bench")"
    "$bench" --benchmark_counters_tabular=true
done
echo "== web tier"
(cd "$(dirname "$0")/../web" && npx vitest bench --run --config ../bench/web/vitest.config.mjs)
