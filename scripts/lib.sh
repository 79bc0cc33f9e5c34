# Shared by the scripts: where things live.
repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }
# Pinned third-party files live outside the clone, so that a fresh clone on the
# same machine reuses them.
deps_dir() { echo "${QUORVEL_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-deps}"; }
build_dir() { echo "${QUORVEL_BUILD_DIR:-$(repo_root)/build}"; }
windows_build_dir() { echo "${QUORVEL_WINDOWS_BUILD_DIR:-$(repo_root)/build-windows}"; }
# The Wine prefix of the Windows tests: made once (about 700 MB), kept beside
# the other third-party files.
wine_prefix() { echo "${QUORVEL_WINEPREFIX:-$(deps_dir)/wine-prefix}"; }
