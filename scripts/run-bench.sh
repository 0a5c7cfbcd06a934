#!/usr/bin/env bash
# Runs every benchmark program of a build folder and the web tier's
# benchmarks (in jsdom, and the answer render path in the real web view),
# then prints one table of each figure beside its baseline.
#
#   scripts/run-bench.sh BUILD_DIR
#
# Each program runs in a private desktop of its own, so that one that changes
# the desktop (its keyboard mapping, say) changes no other's figures. A
# figure whose baseline is a program of its own (the bridge's round trips
# beside the bare web view) shares its baseline's desktop and is measured
# three times, each run right after one of its baseline's; the table gives
# the median.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# FIGURE:BASELINE, both programs of the build's bench folder.
interleaved=(bridge_round_trip_bench:bare_webview_bench)
RUNS=3

# run REPORT_FOLDER REPORT_NAME PROGRAM [WRAPPER...]: one program, its report
# in JSON.
run() {
    local folder=$1 report=$2 program=$3
    shift 3
    echo "== $(basename "$program")"
    "$@" "$program" --benchmark_counters_tabular=true --benchmark_out="$folder/$report.json" --benchmark_out_format=json
}

# Inside a pair's desktop: run-bench.sh --pair REPORT_FOLDER FIGURE BASELINE
if [[ ${1:-} == --pair ]]; then
    status=0
    for ((i = 1; i <= RUNS; i++)); do
        run "$2" "$(basename "$4").$i" "$4" || status=1
        run "$2" "$(basename "$3").$i" "$3" || status=1
    done
    exit $status
fi

build=${1:?usage: run-bench.sh BUILD_DIR}
results=$(mktemp -d "${TMPDIR:-/tmp}/kesmor-bench.XXXXXX")
trap 'rm -rf "$results"' EXIT
in_own_desktop() { env -u KESMOR_DESKTOP "$here/with-desktop.sh" "$@"; }

# A program that fails is reported and the others still run; the script then
# fails after the table.
failed=()
declare -A paired=()
for pair in "${interleaved[@]}"; do
    paired[${pair%%:*}]=1
    paired[${pair##*:}]=1
done
mapfile -t programs <"$build/bench/programs.txt"
for name in "${programs[@]}"; do
    [[ -n ${paired[$name]:-} ]] && continue
    run "$results" "$name" "$build/bench/$name" in_own_desktop || failed+=("$name")
done
for pair in "${interleaved[@]}"; do
    in_own_desktop "$0" --pair "$results" "$build/bench/${pair%%:*}" "$build/bench/${pair##*:}" \
        || failed+=("$pair")
done

echo "== web tier"
(cd "$here/../web" && npx vitest bench --run --config ../bench/web/vitest.config.mjs --outputJson "$results/web.vitest.json") \
    || failed+=("web tier")

echo "== web view"
in_own_desktop node "$here/../bench/render_webview.mjs" "$build/backend/kesmor" "$results/render_webview.json" \
    || failed+=("web view")

echo
"$here/bench-table.py" "$results"
if ((${#failed[@]})); then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
