#!/usr/bin/env bash
# Builds and runs every benchmark under bench/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
bash "$here/install-deps.sh"
bash "$here/build.sh"
shopt -s nullglob
for b in "$(build_dir)"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" "$@"
done
