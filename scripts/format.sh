#!/usr/bin/env bash
# Checks that the C++ files changed since BASE (see changed_cpp_files in
# lib.sh), or with --all every tracked one, are written in the style of
# .clang-format; --fix formats them in place instead.
# Usage: format.sh [--fix] [--all | BASE]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
cd "$(repo_root)"
mode=(--dry-run --Werror)
if [ "${1:-}" = "--fix" ]; then mode=(-i); shift; fi
if [ "${1:-}" = "--all" ]; then
  files=$(git ls-files -- '*.cpp' '*.h')
else
  files=$(changed_cpp_files "${1:-}")
fi
[ -n "$files" ] || { echo "clang-format: no C++ file to check"; exit 0; }
echo "clang-format: $(echo "$files" | wc -l) file(s)"
if ! echo "$files" | xargs clang-format-16 "${mode[@]}"; then
  echo "format.sh: the files above are not in the style of .clang-format; bash scripts/format.sh --fix formats them" >&2
  exit 1
fi
