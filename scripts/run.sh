#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
bash "$here/install-deps.sh"
bash "$here/build.sh"
exec "$(build_dir)/app/quorvel" "$@"
