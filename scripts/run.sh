#!/usr/bin/env bash
# Starts the program. Without a display it runs inside a private Xvfb desktop,
# and says so.
set -euo pipefail

program=${1:?usage: run.sh PROGRAM [ARGS...]}
shift
if [[ -z ${DISPLAY:-} ]]; then
    echo "[run] no display: starting Kesmor on a private Xvfb display (nothing will be visible)" >&2
    exec "$(dirname "$0")/with-desktop.sh" "$program" "$@"
fi
exec "$program" "$@"
