#!/usr/bin/env bash
# Installs the web tier's npm packages exactly as package-lock.json pins them.
# Skipped when node_modules already matches the lock file.
set -euo pipefail

web=$(cd "$(dirname "$0")/../web" && pwd)
stamp="$web/node_modules/.kesmor-lock.sha256"
want=$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)
if [[ -f $stamp && $(cat "$stamp") == "$want" ]]; then
    exit 0
fi
echo "[deps] npm ci in web/"
(cd "$web" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
echo "$want" >"$stamp"
