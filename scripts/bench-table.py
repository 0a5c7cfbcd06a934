#!/usr/bin/env python3
"""Prints one table of every benchmark figure beside its bare baseline.

    scripts/bench-table.py RESULTS_DIR

RESULTS_DIR holds Google Benchmark JSON reports (*.json, from
--benchmark_out), Vitest benchmark reports (*.vitest.json, from
--outputJson) and the spotlight's memory report (its "memory" figures are
printed after the table). A C++ benchmark BM_Name/args pairs with
BM_Name_Baseline/args, or with its own counter baseline_ms (a baseline
measured in the same iterations, turn about with the figure, in
milliseconds); a web one 'name' with 'name (baseline)', each the median of
its samples. A figure measured in several runs (in
several reports, or as repetitions) is their median; where both sides have
the same number of runs, the ratio is the median of the runs' ratios, else the
ratio of the medians. The ratio is the baseline's time over the figure's:
above 1 is faster than the baseline.

A benchmark that failed has its row, marked failed with the reason, in its
place. The status is 1 when a benchmark failed or a report could not be
read, after the whole table.
"""

import json
import re
import statistics
import sys
from pathlib import Path

NANOSECONDS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
CPP_BASELINE = re.compile(r"^([^/]+)_Baseline(/.*)?$")
WEB_BASELINE = re.compile(r"^(.*) \(baseline\)$")


def read_cpp(report, runs, order, failures):
    data = json.loads(report.read_text())
    for bench in data.get("benchmarks", []):
        if bench.get("error_occurred"):
            name = bench.get("run_name", bench["name"])
            failures.setdefault(name, []).append(bench.get("error_message") or "failed")
            if name not in runs:
                runs[name] = []
                order.append(name)
            continue
        if bench.get("run_type") == "aggregate":
            continue
        name = bench.get("run_name", bench["name"])
        record(runs, order, name, bench["real_time"] * NANOSECONDS[bench.get("time_unit", "ns")])
        if "baseline_ms" in bench:
            record(runs, order, baseline_of(name), bench["baseline_ms"] * NANOSECONDS["ms"])


def read_memory(report, memory):
    memory.update(json.loads(report.read_text()).get("memory", {}))


def read_web(report, runs, order):
    data = json.loads(report.read_text())
    for file in data.get("files", []):
        # A web benchmark's name stands for one figure of its file; one timed
        # in several rounds (bench/web/fairRun.ts) gives a run for each round.
        source = Path(file["filepath"]).name.removesuffix(".bench.ts")
        for group in file.get("groups", []):
            for bench in group.get("benchmarks", []):
                # The median: a collection of the heap that lands in one sample
                # of the hundreds moves the mean of either side by a tenth.
                time = bench.get("median", bench["mean"])
                record(runs, order, f"web/{source}: {bench['name']}", time * NANOSECONDS["ms"])


def record(runs, order, name, nanoseconds):
    if name not in runs:
        runs[name] = []
        order.append(name)
    runs[name].append(nanoseconds)


def baseline_of(name):
    if name.startswith("web/"):
        return f"{name} (baseline)"
    cpp = re.match(r"^([^/]+)(/.*)?$", name)
    return f"{cpp.group(1)}_Baseline{cpp.group(2) or ''}"


def is_baseline(name):
    return bool(CPP_BASELINE.match(name) or WEB_BASELINE.match(name))


def show_time(nanoseconds):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if nanoseconds >= scale:
            return f"{nanoseconds / scale:.3g} {unit}"
    return f"{nanoseconds:.3g} ns"


def ratio(figure, baseline):
    if len(figure) == len(baseline):
        return statistics.median(b / f for f, b in zip(figure, baseline))
    return statistics.median(baseline) / statistics.median(figure)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    folder = Path(sys.argv[1])
    runs, order, failures, unreadable, memory = {}, [], {}, [], {}
    for report in sorted(folder.glob("*.json")):
        try:
            if report.name.endswith(".vitest.json"):
                read_web(report, runs, order)
            elif report.name == "spotlight_memory.json":
                read_memory(report, memory)
            else:
                read_cpp(report, runs, order, failures)
        except (ValueError, KeyError) as error:
            print(f"{report.name}: unreadable report ({error})", file=sys.stderr)
            unreadable.append(report.name)

    def measured(name):
        return show_time(statistics.median(runs[name]))

    rows = [("benchmark", "time", "baseline", "ratio")]
    for name in order:
        if is_baseline(name):
            continue
        figure = runs[name]
        baseline_name = baseline_of(name)
        baseline = runs.get(baseline_name)
        count = f" ({len(figure)} runs)" if len(figure) > 1 else ""
        if name in failures:
            if not figure:
                rows.append((name, "failed", failures[name][-1], "-"))
                continue
            ran = len(figure)
            count = f" ({ran} {'run' if ran == 1 else 'runs'}, {len(failures[name])} failed)"
        if baseline:
            rows.append((name + count, measured(name), measured(baseline_name), f"{ratio(figure, baseline):.2f}"))
        elif baseline_name in failures:
            rows.append((name + count, measured(name), "failed: " + failures[baseline_name][-1], "-"))
        else:
            rows.append((name + count, measured(name), "none", "-"))
    figures = {baseline_of(name) for name in order if not is_baseline(name)}
    for name in order:
        if is_baseline(name) and name not in figures:
            if runs[name]:
                rows.append((name, measured(name), "(a baseline without its figure)", "-"))
            else:
                rows.append((name, "failed", failures[name][-1], "-"))

    widths = [max(len(row[i]) for row in rows) for i in range(4)]
    for i, row in enumerate(rows):
        print(f"{row[0]:<{widths[0]}}  {row[1]:>{widths[1]}}  {row[2]:>{widths[2]}}  {row[3]:>{widths[3]}}")
        if i == 0:
            print("  ".join("-" * width for width in widths))
    print("\nratio: the baseline's time over the figure's, median of the runs; above 1 is faster than the baseline")
    for kind, figures in memory.items():
        print(f"\nspotlight memory, {kind} answers (MiB of the web process; over start):")
        start = figures["start"]["mib"]
        for label, key in (("at start", "start"), ("after 1 turn and New session", "used"),
                           ("after the first turns", "first"), ("after the turns after them", "more"),
                           ('after "New session"', "fresh")):
            mib = figures[key]["mib"]
            print(f"  {label:<28} {mib:7.1f}  {mib - start:+7.1f}")
        print(f"  the later turns added {figures['added']:.1f}; \"New session\" gave back {figures['given']:.1f}, "
              f"keeping {figures['kept']:.1f} over a page used for 1 turn")

    # A benchmark measured in some runs and failed in others has its figure
    # from the runs that ended, and is still named here.
    if failures or unreadable:
        print("failed: " + ", ".join(list(failures) + unreadable), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
