#!/usr/bin/env bash
# Runs the program beside a sample class sheet in a LibreOffice of its own.
# Usage: with_sample.sh SAMPLE-PATH PROGRAM [ARGUMENTS...]
# The caller has made sure that no LibreOffice runs, so a lock file of the
# sample is left from a crash: it would make LibreOffice open a read-only copy.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sample=$1; shift
mkdir -p "$(dirname "$sample")"
[ -f "$sample" ] || cp "$here/class-sheet.fods" "$sample"
lock="$(dirname "$sample")/.~lock.$(basename "$sample")#"
rm -f "$lock"

# LibreOffice gets a session of its own: Ctrl-C in this terminal is meant for
# the program, and the sheet must outlive it to be stored.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  setsid soffice --calc "$sample" >/dev/null 2>&1 &
  echo "已打开示例班级表：$sample"
  exec "$@"
fi
# Nobody can see or save a headless sheet: this script stores it and closes
# that LibreOffice when the program ends, however it ends.
pipe="quorvel_demo_$$"
setsid soffice --headless --norestore "--accept=pipe,name=$pipe;urp;" "$sample" >/dev/null 2>&1 &
office=$!
# Not a job of this shell: a crash of it is told as this script tells it.
disown "$office"
echo "已打开示例班级表：$sample"

trap 'true' INT TERM HUP
status=0
"$@" || status=$?
saved=0
timeout 30 /usr/bin/python3 "$here/store_and_close.py" "$pipe" "$sample" || saved=$?
case $saved in
  0) echo "示例班级表已保存：$sample" ;;
  124) echo "未能保存示例班级表 $sample：LibreOffice 30 秒内没有响应" >&2 ;;
esac
if ! timeout 10 tail --pid="$office" -f /dev/null; then
  kill -KILL -- "-$office" 2>/dev/null || true
  timeout 10 tail --pid="$office" -f /dev/null || true
fi
# A LibreOffice that was killed leaves its lock behind.
rm -f "$lock"
exit "$status"
