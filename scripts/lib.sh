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

# Compiles go through ccache when it is installed: a clean clone on a machine
# that built the tree before (another clone, CI) compiles only what changed.
# Paths are taken relative to the clone, so any clone's objects serve another.
use_compiler_cache() {
  command -v ccache >/dev/null || return 0
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR; CCACHE_BASEDIR=$(repo_root)
  export CCACHE_NOHASHDIR=1
}
