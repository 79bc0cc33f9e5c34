#!/usr/bin/env bash
# Installs the front end's packages from the lock file (only when it changed), builds the page into
# local-run-client/frontend/dist and runs its tests.
# Usage: frontend.sh [build|test|all]   (default: all)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
cd "$(repo_root)/local-run-client/frontend"

# npm ci wipes node_modules, so it runs only when the lock file differs from the one last installed.
stamp=node_modules/.installed-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi

case "${1:-all}" in
  build) npm run build ;;
  test) npm test ;;
  all) npm run build && npm test ;;
  *) echo "usage: $0 [build|test|all]" >&2; exit 2 ;;
esac
