#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program: its window when a
# display is there, otherwise the browser mode, which prints the address to open.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
bash "$here/install-deps.sh"
bash "$here/build.sh"
app="$(build_dir)/app/quorvel"

# The program writes into a sheet that is already open: with no LibreOffice
# running, open a sample class sheet (a copy, so the sample stays clean).
if command -v soffice >/dev/null && ! pgrep -u "$(id -u)" -x soffice.bin >/dev/null; then
  sample="${XDG_DATA_HOME:-$HOME/.local/share}/quorvel/class-sheet.fods"
  mkdir -p "$(dirname "$sample")"
  [ -f "$sample" ] || cp "$here/demo/class-sheet.fods" "$sample"
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    soffice --calc "$sample" >/dev/null 2>&1 &
  else
    soffice --headless "$sample" >/dev/null 2>&1 &
  fi
  echo "已打开示例班级表：$sample"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi
exec "$app" --ui=browser "$@"
