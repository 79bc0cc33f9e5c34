#!/usr/bin/env bash
# Builds the page into local-run-client/frontend/dist and runs its tests; install-deps.sh has
# installed its packages as locked.
# Usage: frontend.sh [build|test|all]   (default: all)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
cd "$(repo_root)/local-run-client/frontend"

# The build is skipped when dist is newer than every source of the page.
build() {
  if [ -f dist/index.html ] && [ -z "$(find src public index.html package.json package-lock.json vite.config.* tsconfig*.json \
        -newer dist/index.html -print -quit 2>/dev/null)" ]; then
    return 0
  fi
  npm run build
}

case "${1:-all}" in
  build) build ;;
  test) npm test ;;
  all) build && npm test ;;
  *) echo "usage: $0 [build|test|all]" >&2; exit 2 ;;
esac
