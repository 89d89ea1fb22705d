#!/usr/bin/env bash
# Installs the page's npm packages exactly as package-lock.json pins them
# (npm ci), once per change of the lock file; build trees that share this
# folder take turns and skip the work when it is done.
set -euo pipefail
dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$dir"
exec 9>"$dir/.install.lock"
flock 9
want=$(sha256sum package-lock.json | cut -d' ' -f1)
marker=node_modules/.tervo-lock-sha256
if [ -f "$marker" ] && [ "$(cat "$marker")" = "$want" ]; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
echo "$want" >"$marker"
