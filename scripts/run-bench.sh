#!/usr/bin/env bash
# Runs every benchmark program of a build folder and the web tier's
# benchmarks (in jsdom, and the answer render path in the real web view),
# then prints one table of each figure beside its baseline.
#
#   scripts/run-bench.sh BUILD_DIR
#
# The programs are those of BUILD_DIR/bench/programs.txt (CMake writes it).
# Each runs in a private desktop of its own, so that one that changes the
# desktop (its keyboard mapping, say) changes no other's figures. A figure
# whose baseline is a program of its own (the bridge's round trips beside
# the bare web view) is listed in `interleaved` below as
# FIGURE:BASELINE[:BASELINE...]: the programs share one desktop and each is
# measured RUNS times, the baselines and the figure taking turns to go
# first; the table gives the median. A program named in a pair is not run
# again alone.
#
# Every benchmark ends with a row: its figures, or "failed" with the reason.
# One that fails, even by ending its program, costs no other its row
# (scripts/bench-program.py). The status is 0 when every benchmark ran.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

interleaved=(bridge_round_trip_bench:bare_webview_bench)
RUNS=5

# run REPORT PROGRAM: one program, its whole report in JSON.
run() {
    echo "== $(basename "$2")"
    "$here/bench-program.py" "$1" "$2"
}

# A report that holds one failure, for a step that gave no report of its own.
failed_report() {  # failed_report REPORT NAME MESSAGE
    python3 -c 'import json, sys
report, name, message = sys.argv[1:]
entry = {"name": name, "run_name": name, "run_type": "iteration", "error_occurred": True, "error_message": message}
with open(report + ".new", "w") as out:
    json.dump({"context": {}, "benchmarks": [entry]}, out)' "$1" "$2" "$3"
    mv "$1.new" "$1"
}

# A program whose desktop did not start, or that could not run at all, has
# its row too.
ensure_report() {  # ensure_report REPORT NAME
    [[ -s $1 ]] || failed_report "$1" "$2" "it did not run (its desktop or its runner failed; see above)"
}

# Inside a pair's desktop: run-bench.sh --pair REPORT_FOLDER FIGURE BASELINE...
if [[ ${1:-} == --pair ]]; then
    folder=$2 figure=$3
    shift 3
    status=0
    for ((i = 1; i <= RUNS; i++)); do
        # The order turns about each round, so that neither side always runs
        # right after the desktop started or right after the other.
        order=("$@" "$figure")
        ((i % 2 == 0)) && order=("$figure" "$@")
        for program in "${order[@]}"; do
            run "$folder/$(basename "$program").$i.json" "$program" || status=1
        done
    done
    exit $status
fi

build=${1:?usage: run-bench.sh BUILD_DIR}
results=$(mktemp -d "${TMPDIR:-/tmp}/kesmor-bench.XXXXXX")
trap 'rm -rf "$results"' EXIT
in_own_desktop() { env -u KESMOR_DESKTOP "$here/with-desktop.sh" "$@"; }

declare -A paired=()
for pair in "${interleaved[@]}"; do
    IFS=: read -ra members <<<"$pair"
    for member in "${members[@]}"; do
        paired[$member]=1
    done
done
mapfile -t programs <"$build/bench/programs.txt"
for name in "${programs[@]}"; do
    [[ -z $name || -n ${paired[$name]:-} ]] && continue
    echo "== $name"
    in_own_desktop "$here/bench-program.py" "$results/$name.json" "$build/bench/$name" || true
    ensure_report "$results/$name.json" "$name"
done
for pair in "${interleaved[@]}"; do
    IFS=: read -ra members <<<"$pair"
    in_own_desktop "$0" --pair "$results" "${members[@]/#/$build/bench/}" || true
    for member in "${members[@]}"; do
        for ((i = 1; i <= RUNS; i++)); do
            ensure_report "$results/$member.$i.json" "$member"
        done
    done
done

echo "== web tier"
web_report="$results/web.vitest.json"
if ! (cd "$here/../web" && npx vitest bench --run --config ../bench/web/vitest.config.mjs --outputJson "$web_report.part"); then
    failed_report "$results/web-tier.json" "web tier" "vitest bench failed; its output is above"
fi
# What vitest wrote, once it has ended (a run that failed may still hold figures).
if [[ -s $web_report.part ]]; then
    mv "$web_report.part" "$web_report"
fi

echo "== web view"
# view_bench SCRIPT REPORT NAME: a benchmark that drives the real program,
# on a desktop of its own; a run that fails has its row.
view_bench() {
    if in_own_desktop node "$here/../bench/$1" "$build/backend/kesmor" "$results/$2.part"; then
        mv "$results/$2.part" "$results/$2"
    else
        failed_report "$results/$2" "$3" "bench/$1 failed; its output is above"
    fi
}
view_bench render_webview.mjs render_webview.json BM_RenderAnswerWebView
view_bench spotlight_latency.mjs spotlight_latency.json SpotlightLatency
view_bench spotlight_memory.mjs spotlight_memory.json SpotlightMemory

echo
"$here/bench-table.py" "$results"
