#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix (scripts/windows.sh
# makes it). Without a display, so that message boxes return at once, unless
# QUORVEL_WINE_XVFB asks for a virtual one.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
export WINEPREFIX="${WINEPREFIX:-$(wine_prefix)}"
export WINEDEBUG="${WINEDEBUG:--all}"
unset DISPLAY WAYLAND_DISPLAY
# A test that makes windows gets a virtual display of its own.
if [ -n "${QUORVEL_WINE_XVFB:-}" ]; then exec xvfb-run -a wine "$@"; fi
exec wine "$@"
