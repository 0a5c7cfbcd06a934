#!/usr/bin/env bash
# Installs the npm packages of the web tier and of the tests' own tool server
# exactly as their package-lock.json files pin them. A folder whose
# node_modules already matches its lock file is skipped.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
for folder in web testing/mcp-server; do
    dir="$root/$folder"
    stamp="$dir/node_modules/.kesmor-lock.sha256"
    want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
    if [[ -f $stamp && $(cat "$stamp") == "$want" ]]; then
        continue
    fi
    echo "[deps] npm ci in $folder/"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
    echo "$want" >"$stamp"
done
