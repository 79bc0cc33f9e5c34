#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy on the C++ sources the Linux
# build compiles: those changed since BASE (see changed_cpp_files in lib.sh),
# or with --all every one. A changed header brings in the sources that include
# it. Fails on any finding.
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
  changed=$(changed_cpp_files "${1:-}")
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
