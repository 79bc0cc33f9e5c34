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

# The C++ files (.cpp, .h) changed since BASE, one per line, the untracked
# ones included. BASE is by default where this branch left main, or on main
# itself the last commit; of a merge, only the files the merge itself changed
# (its branch was checked before it came in).
changed_cpp_files() {
  local base=${1:-}
  if [ -z "$base" ]; then
    if git rev-parse -q --verify main >/dev/null && [ "$(git merge-base HEAD main)" != "$(git rev-parse HEAD)" ]; then
      base=$(git merge-base HEAD main)
    elif git rev-parse -q --verify HEAD^2 >/dev/null; then
      base=merge
    elif git rev-parse -q --verify HEAD~1 >/dev/null; then
      base=HEAD~1
    else
      return 0
    fi
  fi
  {
    if [ "$base" = merge ]; then
      git diff-tree -c --no-commit-id --name-only -r HEAD -- '*.cpp' '*.h'
    else
      git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h'
    fi
    git ls-files --others --exclude-standard -- '*.cpp' '*.h'
  } | sed '/^$/d' | sort -u
}
