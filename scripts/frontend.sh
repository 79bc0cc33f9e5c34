#!/usr/bin/env bash
# Builds the page into local-run-client/frontend/dist and runs its tests; install-deps.sh has
# installed its packages as locked.
# Usage: frontend.sh [build|test|all]   (default: all)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
cd "$(repo_root)/local-run-client/frontend"

case "${1:-all}" in
  build) npm run build ;;
  test) npm test ;;
  all) npm run build && npm test ;;
  *) echo "usage: $0 [build|test|all]" >&2; exit 2 ;;
esac
