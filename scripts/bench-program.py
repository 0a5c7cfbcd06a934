#!/usr/bin/env python3
"""Runs one Google Benchmark program to its end and writes its whole report.

    scripts/bench-program.py REPORT PROGRAM

Every benchmark the program lists gets an entry in REPORT: its figures, or
a failure. When the program ends before its last benchmark (a crash, an
uncaught exception, a time limit), the benchmark it was running is recorded
as failed with the reason (the last line of its error output) and the
program starts again with the benchmarks it has not run yet, so one that
fails costs no other its figures. REPORT is written once, whole, when the
program has been through every benchmark; the program's own report goes to
a file beside it first.

The status is 0 when every benchmark ran without ending its program. A run
of the program has a time limit of KESMOR_BENCH_TIMEOUT seconds (1800 unless
set).
"""

import collections
import json
import os
import re
import signal
import subprocess
import sys
import threading
from pathlib import Path

TIME_LIMIT = float(os.environ.get("KESMOR_BENCH_TIMEOUT", "1800"))


def listed(program):
    """The program's benchmarks in the order it runs them."""
    done = subprocess.run([program, "--benchmark_list_tests"], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        last = done.stderr.strip().splitlines()[-1:] or [f"status {done.returncode}"]
        raise RuntimeError(f"it could not list its benchmarks: {last[0]}")
    return [line.strip() for line in done.stdout.splitlines() if line.strip()]


def extended_regex_literal(text):
    """text matched literally by a POSIX extended regular expression, which
    is how the program reads its filter."""
    return re.sub(r"([.\[\]()*+?{}|^$\\])", r"\\\1", text)


def entries(text):
    """The whole entries of a report that may have been cut off anywhere:
    Google Benchmark writes each as it ends, so a crash leaves the ones
    before it."""
    start = re.search(r'"benchmarks"\s*:\s*\[', text)
    if not start:
        return []
    decoder = json.JSONDecoder()
    found, at = [], start.end()
    while True:
        at = len(text) - len(text[at:].lstrip(" \t\r\n,"))
        try:
            entry, at = decoder.raw_decode(text, at)
        except ValueError:
            return found
        if isinstance(entry, dict):
            found.append(entry)


def context_of(text):
    match = re.search(r'"context"\s*:\s*', text)
    if not match:
        return {}
    try:
        return json.JSONDecoder().raw_decode(text, match.end())[0]
    except ValueError:
        return {}


def run_once(program, names, everything, report):
    """One run of the program over names; its status and last error line."""
    args = [program, "--benchmark_counters_tabular=true", f"--benchmark_out={report}", "--benchmark_out_format=json"]
    if names != everything:
        args.append("--benchmark_filter=^(" + "|".join(map(extended_regex_literal, names)) + ")$")
    # A group of its own, so that a time limit also ends what it started.
    child = subprocess.Popen(args, stderr=subprocess.PIPE, text=True, errors="replace", start_new_session=True)
    tail = collections.deque(maxlen=20)

    def relay():
        for line in child.stderr:
            sys.stderr.write(line)
            sys.stderr.flush()
            # Google Benchmark's own warning about how its library was built
            # says nothing about why a run ended.
            if line.strip() and not line.startswith("***WARNING***"):
                tail.append(line.strip())

    relaying = threading.Thread(target=relay, daemon=True)
    relaying.start()
    try:
        status = child.wait(timeout=TIME_LIMIT)
        reason = None
    except subprocess.TimeoutExpired:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(child.pid, sig)
            except ProcessLookupError:
                break
            try:
                child.wait(timeout=10)
                break
            except subprocess.TimeoutExpired:
                continue
        status = child.wait()
        reason = f"it ran past the time limit of {TIME_LIMIT:g} s"
    relaying.join(timeout=10)
    if reason is None and status != 0:
        how = f"{signal.Signals(-status).name}" if status < 0 else f"status {status}"
        reason = f"its program ended with {how}" + (f": {tail[-1]}" if tail else "")
    return status, reason


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    report, program = Path(sys.argv[1]), sys.argv[2]
    part = report.with_name(report.name + ".part")
    name = Path(program).name
    try:
        everything = listed(program)
    except (OSError, RuntimeError, subprocess.TimeoutExpired) as error:
        why = f"it could not start: {error.strerror}" if isinstance(error, OSError) else str(error)
        failed = [{"name": name, "run_name": name, "run_type": "iteration", "error_occurred": True, "error_message": why}]
        write_whole(report, {}, failed)
        print(f"{name}: {why}", file=sys.stderr)
        return 1

    context, results, remaining, clean = {}, [], list(everything), True
    while remaining:
        part.unlink(missing_ok=True)
        status, reason = run_once(program, remaining, everything, part)
        text = part.read_text(errors="replace") if part.exists() else ""
        context = context or context_of(text)
        got = entries(text)
        results += got
        reported = {entry.get("run_name", entry.get("name")) for entry in got}
        left = [bench for bench in remaining if bench not in reported]
        if reason is None and not left:
            break
        clean = False
        if not left:
            # Every figure is in, but the program failed on its way out.
            print(f"{name}: {reason}", file=sys.stderr)
            break
        # The first one without figures is the one that was running.
        failed = left.pop(0)
        why = reason or "its program ended without reporting it"
        results.append({"name": failed, "run_name": failed, "run_type": "iteration", "error_occurred": True, "error_message": why})
        print(f"{name}: {failed} failed: {why}", file=sys.stderr)
        remaining = left
    part.unlink(missing_ok=True)
    write_whole(report, context, results)
    return 0 if clean else 1


def write_whole(report, context, results):
    """Written beside, then renamed: a reader never sees half a report."""
    whole = report.with_name(report.name + ".new")
    whole.write_text(json.dumps({"context": context, "benchmarks": results}, indent=1))
    whole.replace(report)


if __name__ == "__main__":
    sys.exit(main())
