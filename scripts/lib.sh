# Shared by the scripts: where things live.
repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }
# Pinned third-party files live outside the clone, so that a fresh clone on the
# same machine reuses them.
deps_dir() { echo "${QUORVEL_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-deps}"; }
build_dir() { echo "${QUORVEL_BUILD_DIR:-$(repo_root)/build}"; }
