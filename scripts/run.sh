#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program: its window when a
# display is there, otherwise the browser mode, which prints the address to open.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
bash "$here/install-deps.sh"
bash "$here/build.sh"
app="$(build_dir)/app/quorvel"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi
exec "$app" --ui=browser "$@"
