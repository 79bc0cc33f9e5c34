#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy on the C++ sources the Linux
# build compiles: those changed since BASE, or with --all every one. BASE is by
# default where this branch left main, or on main itself the last commit; of a
# merge, only the files the merge itself changed. A changed header brings in
# the sources that include it. Fails on any finding.
# Usage: tidy.sh [--all | BASE]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
root=$(repo_root); build=$(build_dir)
cd "$root"
[ -f "$build/compile_commands.json" ] || { echo "tidy.sh: $build/compile_commands.json is missing; build first" >&2; exit 2; }

compiled=$(python3 -c 'import json,sys,os; print("\n".join(sorted({os.path.relpath(e["file"], sys.argv[2]) for e in json.load(open(sys.argv[1]))})))' \
  "$build/compile_commands.json" "$root")

if [ "${1:-}" = "--all" ]; then
  sources=$compiled
else
  if [ -n "${1:-}" ]; then
    base=$1
  elif git rev-parse -q --verify main >/dev/null && [ "$(git merge-base HEAD main)" != "$(git rev-parse HEAD)" ]; then
    base=$(git merge-base HEAD main)
  elif git rev-parse -q --verify HEAD^2 >/dev/null; then
    # A merge on main: its branch was checked before it came in, so only what
    # the merge itself changed (files that differ from every parent).
    base=merge
  elif git rev-parse -q --verify HEAD~1 >/dev/null; then
    base=HEAD~1
  else
    echo "clang-tidy: no earlier commit to compare with"; exit 0
  fi
  if [ "$base" = merge ]; then
    changed_in_commit=$(git diff-tree -c --no-commit-id --name-only -r HEAD -- '*.cpp' '*.h')
  else
    changed_in_commit=$(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h')
  fi
  changed=$( { echo "$changed_in_commit"; git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sed '/^$/d' | sort -u)
  sources=$(
    for f in $changed; do
      case "$f" in
        *.cpp) echo "$f" ;;
        *.h) git grep -l -F "#include \"${f#local-run-client/}\"" -- '*.cpp' || true
             git grep -l -F "#include \"${f#tests/}\"" -- 'tests/*.cpp' 'bench/*.cpp' || true ;;
      esac
    done | sort -u | comm -12 - <(echo "$compiled"))
fi
[ -n "$sources" ] || { echo "clang-tidy: no C++ source to check"; exit 0; }
echo "clang-tidy: $(echo "$sources" | wc -l) source(s)"
# clang-tidy 16 is the first to take std::expected apart (conditionally trivial
# destructors); it knows C++23 as c++2b, and names a concepts level below the
# one libstdc++ 12 asks before it offers std::expected (undefined first, so
# that setting it is no redefinition).
echo "$sources" | xargs -P "$(nproc)" -n 1 clang-tidy-16 -p "$build" --quiet \
  --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L 2> >(grep -v 'warnings generated' >&2)
