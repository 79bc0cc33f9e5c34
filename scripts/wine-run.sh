#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix (scripts/windows.sh
# makes it). Without a display, so that message boxes return at once.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
export WINEPREFIX="${WINEPREFIX:-$(wine_prefix)}"
export WINEDEBUG="${WINEDEBUG:--all}"
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
