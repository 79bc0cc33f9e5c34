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
demo_pipe=""; demo_pid=""; sample=""
if command -v soffice >/dev/null && ! pgrep -u "$(id -u)" -x soffice.bin >/dev/null; then
  sample="${XDG_DATA_HOME:-$HOME/.local/share}/quorvel/class-sheet.fods"
  mkdir -p "$(dirname "$sample")"
  [ -f "$sample" ] || cp "$here/demo/class-sheet.fods" "$sample"
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    soffice --calc "$sample" >/dev/null 2>&1 &
  else
    # Nobody can see or save a headless sheet: this script stores it and
    # closes that LibreOffice when the program ends.
    demo_pipe="quorvel_demo_$$"
    soffice --headless --norestore "--accept=pipe,name=$demo_pipe;urp;" "$sample" >/dev/null 2>&1 &
    demo_pid=$!
  fi
  echo "已打开示例班级表：$sample"
fi
if [ -z "$demo_pid" ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$app" "$@"
  fi
  exec "$app" --ui=browser "$@"
fi

# Ctrl-C ends the program; this script stays to store the sheet.
trap 'true' INT TERM
status=0
"$app" --ui=browser "$@" || status=$?
if timeout 30 /usr/bin/python3 "$here/demo/store_and_close.py" "$demo_pipe" "$sample"; then
  echo "示例班级表已保存：$sample"
else
  echo "未能保存示例班级表：$sample" >&2
fi
if ! timeout 10 tail --pid="$demo_pid" -f /dev/null; then
  kill "$demo_pid" 2>/dev/null || true
fi
exit "$status"
