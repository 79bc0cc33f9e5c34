#!/usr/bin/env bash
# Measures how long the program takes from start to the first painted page in
# its window (under a private Xvfb), and the resident memory of the program
# with its WebKit processes; then the same for the browser mode up to the
# printed address. Every wait has a limit. Usage: measure-startup.sh [runs]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
runs=${1:-3}
limit=30  # seconds any one wait may take
app=$(mktemp -d)
xvfb=""; pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$app"
}
trap cleanup EXIT
# The whole program folder: the program needs its speech libraries beside it.
cp -r "$(build_dir)/app/." "$app/"
rm -f "$app/config.json" "$app/quorvel-update.log"
export HOME="$app/home" XDG_CACHE_HOME="$app/cache" XDG_DATA_HOME="$app/data" XDG_RUNTIME_DIR="$app/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# wait_for WHAT COMMAND...: runs COMMAND until it succeeds, for at most $limit s.
wait_for() {
  local what=$1; shift
  local deadline=$(( $(date +%s) + limit ))
  until "$@"; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "measure-startup: no $what within ${limit} s" >&2
      return 1
    fi
    sleep 0.05
  done
}

rss_kb() {  # the process and all its descendants
  local total=0 p
  for p in $(pstree -p -T "$1" | grep -o '([0-9]*)' | tr -d '()'); do
    total=$((total + $(awk '/VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

stop_program() {
  kill "$pid" 2>/dev/null || true
  timeout "$limit" tail --pid="$pid" -f /dev/null || kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# Painted: the pixel in the middle of the window is neither black nor the window's own background.
painted() {
  local pixel
  pixel=$(import -window root -crop 1x1+480+300 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' || true)
  [ -n "$pixel" ] && [ "$pixel" != "#1B2636" ] && [ "$pixel" != "#000000" ]
}

displayfile=$(mktemp -p "$app")
exec {fd}>"$displayfile"
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 & xvfb=$!
exec {fd}>&-
wait_for "display from Xvfb" test -s "$displayfile"
export DISPLAY=":$(head -1 "$displayfile")"

for i in $(seq "$runs"); do
  start=$(now_ms)
  "$app/quorvel" >/dev/null 2>&1 & pid=$!
  wait_for "painted window" painted
  painted_ms=$(( $(now_ms) - start ))
  sleep 2
  echo "window run $i: first paint after ${painted_ms} ms, resident memory $(( $(rss_kb "$pid") / 1024 )) MB (program and WebKit processes)"
  stop_program
done
kill "$xvfb"; xvfb=""
unset DISPLAY

for i in $(seq "$runs"); do
  start=$(now_ms)
  out="$app/browser-$i.out"
  "$app/quorvel" --ui=browser --no-open >"$out" 2>/dev/null & pid=$!
  wait_for "address printed" grep -q 'http://' "$out"
  ready_ms=$(( $(now_ms) - start ))
  echo "browser mode run $i: address printed after ${ready_ms} ms, resident memory $(( $(rss_kb "$pid") / 1024 )) MB (program only)"
  stop_program
done
