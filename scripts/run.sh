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
program=("$app")
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || program+=(--ui=browser)
if command -v soffice >/dev/null && ! pgrep -u "$(id -u)" -x soffice.bin >/dev/null; then
  exec bash "$here/demo/with_sample.sh" "${XDG_DATA_HOME:-$HOME/.local/share}/quorvel/class-sheet.fods" \
    "${program[@]}" "$@"
fi
exec "${program[@]}" "$@"
