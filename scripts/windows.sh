#!/usr/bin/env bash
# Cross-builds the Windows executables with mingw-w64 and runs their tests under
# Wine. Only when Wine itself cannot start are the tests skipped, with a message.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
root=$(repo_root); build=$(windows_build_dir)
use_compiler_cache
started=$(date +%s)

# The page the program carries (skipped when it is up to date).
bash "$here/frontend.sh" build
# OpenSSL, curl and SDL2 for Windows: built once per machine, then cached.
mingw_deps=$(bash "$here/windows-deps.sh" | tail -1)
deps_built=$(date +%s)
# Libraries built anew live in other folders: what CMake found before is stale.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "QUORVEL_MINGW_DEPS:UNINITIALIZED=$mingw_deps" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_MINGW_DEPS="$mingw_deps" >/dev/null
cmake --build "$build" -j "$(nproc)"
built=$(date +%s)

export WINEPREFIX; WINEPREFIX=$(wine_prefix)
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the Wine prefix $WINEPREFIX (once, about 15 s)"
  mkdir -p "$WINEPREFIX"
  # No .NET or browser engine: the tests need neither, and Wine would ask to download them.
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
  # The server that made the prefix refuses COM class registrations; a fresh one does not.
  wineserver -w
fi
# One server for the whole run keeps each program's start under a second. Wine's
# own services start with the first program and outlive it: they are started
# here, writing nowhere, so that they hold no test's output pipe open.
# (A server already running for this prefix is taken as it is.)
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
probe="$build/wine-probe.txt"
if ! timeout 120 wine cmd /c echo wine-ok >"$probe" 2>&1 </dev/null || ! grep -q wine-ok "$probe"; then
  echo "SKIPPED: Wine cannot start here, so the Windows tests did not run:" >&2
  tail -5 "$probe" >&2
  exit 0
fi

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 || status=$?
echo "Windows part: libraries $((deps_built - started)) s, build $((built - deps_built)) s, tests $(($(date +%s) - built)) s"
exit $status
