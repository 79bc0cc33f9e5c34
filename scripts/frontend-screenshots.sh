#!/usr/bin/env bash
# Builds the front end and takes screenshots of its three screens in headless Chromium, at the
# window's 960x600, at a phone's 390x844 (name-phone.png) and in a larger window's 1366x768
# (name-large.png), against a stand-in bridge that is added to a copy of the build only.
# Usage: frontend-screenshots.sh [output folder]   (default: build/frontend-screenshots)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
frontend="$(repo_root)/local-run-client/frontend"
out=$(realpath -m "${1:-$(build_dir)/frontend-screenshots}")
bash "$here/frontend.sh" build

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site" "$out"
cp -r "$frontend/dist/." "$work/site/"
cp "$frontend/screenshot/stand-in.js" "$work/site/"
# A classic script in the head runs before the deferred module script of the page.
sed -i 's|<head>|<head><script src="./stand-in.js"></script>|' "$work/site/index.html"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break
  sleep 0.1
done

for scene in main idle mistakes settings about; do
  for size in 960,600 390,844 1366,768; do
    case $size in
      960,600) name=$scene ;;
      390,844) name=$scene-phone ;;
      *) name=$scene-large ;;
    esac
    timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
      --disable-background-networking --disable-component-update --disable-sync \
      --user-data-dir="$work/profile-$name" --window-size="$size" \
      --virtual-time-budget=3000 --screenshot="$out/$name.png" \
      "http://127.0.0.1:$port/index.html?scene=$scene" 2>/dev/null
  done
done
echo "screenshots in $out"
