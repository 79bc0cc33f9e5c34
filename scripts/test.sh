#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
bash "$here/install-deps.sh"
bash "$here/build.sh"
bash "$here/frontend.sh" test
(cd "$(build_dir)" && ctest --output-on-failure -j "$(nproc)" --timeout 900)
# The Windows executables, cross-built and tested under Wine.
bash "$here/windows.sh"
# The style and clang-tidy over the whole tree take about an hour and a half of
# one core: CI checks what changed, last, so that a finding does not hide the
# tests' results.
bash "$here/format.sh"
bash "$here/tidy.sh"
