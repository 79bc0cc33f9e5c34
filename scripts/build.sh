#!/usr/bin/env bash
# Configures (once) and builds everything into the build folder.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
root=$(repo_root); build=$(build_dir)
use_compiler_cache
# The program embeds the page's build, so the page is built first.
bash "$here/frontend.sh" build
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)"
