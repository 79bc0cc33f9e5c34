#!/usr/bin/env bash
# Measures how long the program takes from start to the first painted page in
# its window (under a private Xvfb), and the resident memory of the program
# with its WebKit processes; then the same for the browser mode up to the
# printed address. Usage: measure-startup.sh [runs]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
runs=${1:-3}
app=$(mktemp -d); trap 'rm -rf "$app"' EXIT
cp "$(build_dir)/app/quorvel" "$app/"
export HOME="$app/home" XDG_CACHE_HOME="$app/cache" XDG_DATA_HOME="$app/data"

rss_kb() {  # the process and all its descendants
  local total=0 pid
  for pid in $(pstree -p -T "$1" | grep -o '([0-9]*)' | tr -d '()'); do
    total=$((total + $(awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

Xvfb :57 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
sleep 1
for i in $(seq "$runs"); do
  start=$(date +%s%N)
  DISPLAY=:57 "$app/quorvel" >/dev/null 2>&1 & pid=$!
  # Painted: the pixel in the middle of the window is no longer the window's own background.
  until [ "$(DISPLAY=:57 import -window root -crop 1x1+480+300 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' || true)" != "" ] && \
        [ "$(DISPLAY=:57 import -window root -crop 1x1+480+300 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}')" != "#1B2636" ] && \
        [ "$(DISPLAY=:57 import -window root -crop 1x1+480+300 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}')" != "#000000" ]; do sleep 0.05; done
  painted=$(( ($(date +%s%N) - start) / 1000000 ))
  sleep 2
  echo "window run $i: first paint after ${painted} ms, resident memory $(( $(rss_kb $pid) / 1024 )) MB (program and WebKit processes)"
  kill "$pid"; wait "$pid" || true
done
kill "$xvfb"

for i in $(seq "$runs"); do
  start=$(date +%s%N)
  out=$(mktemp)
  "$app/quorvel" --ui=browser --no-open >"$out" 2>/dev/null & pid=$!
  until grep -q 'http://' "$out"; do sleep 0.01; done
  ready=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "browser mode run $i: address printed after ${ready} ms, resident memory $(( $(rss_kb $pid) / 1024 )) MB (program only)"
  kill "$pid"; wait "$pid" || true; rm -f "$out"
done
