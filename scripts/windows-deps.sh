#!/usr/bin/env bash
# Builds the third-party libraries of the Windows program (OpenSSL, zlib, curl
# with Windows' own TLS and gzip, SDL2) from Debian's sources with the mingw-w64 posix
# compilers, static, once per machine. Each lands in
#   <deps>/mingw/<package>-<version>-<script hash>/
# through a temporary folder renamed into place, so an interrupted build leaves
# nothing that looks finished. A library already built by this version of the
# script is taken as it is, without going to the network.
# Prints their folders, separated by ';', as the last line.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
root=$(repo_root)
mingw=$(deps_dir)/mingw
key=$(cat "${BASH_SOURCE[0]}" "$root/cmake/mingw-w64.cmake" | sha256sum | cut -c1-12)
jobs=$(nproc)
host=x86_64-w64-mingw32
mirror=http://deb.debian.org
mkdir -p "$mingw"

work=""
cleanup() { [ -z "$work" ] || rm -rf "$work"; }
trap cleanup EXIT

built_folder() { compgen -G "$mingw/$1-*-$key" | head -1 || true; }

# The source indexes of the suites the machine itself uses, fetched once per run
# and only when something has to be built.
sources_index() {
  local idx="$work/Sources"
  if [ ! -f "$idx" ]; then
    : >"$idx"
    local suite
    for suite in debian/dists/bookworm debian/dists/bookworm-updates debian-security/dists/bookworm-security; do
      curl -fsS --max-time 300 "$mirror/$suite/main/source/Sources.xz" | xz -dc |
        awk -v base="$mirror/${suite%%/*}" 'BEGIN{RS=""; ORS="\n\n"} {print "Base: " base "\n" $0}' >>"$idx"
    done
  fi
  echo "$idx"
}

# "version url sha256" of each upstream tarball of a source package the suites
# carry, newest Debian version first. A suite's pool may lack a file its index
# names (the security mirror does): the next line names the same tarball elsewhere.
upstream_tarballs() {
  local pkg=$1 idx
  idx=$(sources_index)
  local -a lines=()
  mapfile -t lines < <(awk -v pkg="$pkg" 'BEGIN{RS=""} $0 ~ "(^|\n)Package: " pkg "\n" {
      base=""; ver=""; dir=""; file=""; sum=""; insums=0
      n=split($0, l, "\n")
      for (i = 1; i <= n; i++) {
        if (l[i] ~ /^Base: /) base=substr(l[i], 7)
        else if (l[i] ~ /^Version: /) ver=substr(l[i], 10)
        else if (l[i] ~ /^Directory: /) dir=substr(l[i], 12)
        else if (l[i] ~ /^Checksums-Sha256:/) insums=1
        else if (l[i] !~ /^ /) insums=0
        else if (insums && l[i] ~ /\.orig\.tar\.(gz|xz|bz2)$/) { split(l[i], f, " "); sum=f[1]; file=f[3] }
      }
      if (file != "") print ver, base "/" dir "/" file, sum
    }' "$idx")
  [ ${#lines[@]} -gt 0 ] || { echo "no source of $pkg in Debian's indexes" >&2; exit 1; }
  while [ ${#lines[@]} -gt 0 ]; do
    local best=0 i
    for i in "${!lines[@]}"; do
      if dpkg --compare-versions "${lines[$i]%% *}" gt "${lines[$best]%% *}"; then best=$i; fi
    done
    echo "${lines[$best]}"
    lines=("${lines[@]:0:$best}" "${lines[@]:$((best + 1))}")
  done
}

# Downloads and unpacks a package's source into $work/<pkg>-src; sets $version.
fetch_source() {
  local pkg=$1 url sum got candidate
  while read -r candidate url sum; do
    if curl -fsS --max-time 600 -o "$work/$pkg.tar" "$url" 2>/dev/null; then
      got=$(sha256sum "$work/$pkg.tar" | cut -d' ' -f1)
      [ "$got" = "$sum" ] || { echo "checksum mismatch for $url: expected $sum, got $got" >&2; exit 1; }
      version=${candidate#*:}; version=${version%%-*}; version=${version%%+*}
      echo "fetched $pkg $version" >&2
      mkdir -p "$work/$pkg-src"
      tar -xf "$work/$pkg.tar" -C "$work/$pkg-src" --strip-components=1
      return 0
    fi
  done < <(upstream_tarballs "$pkg")
  echo "no source of $pkg could be downloaded" >&2
  exit 1
}

build_openssl() {
  local out=$1 src=$work/openssl-src
  # The configuration-file folders are compiled in. With a Unix prefix Windows
  # would read them as C:\usr\... (a folder any user can create): they are set
  # to Windows' protected default, and the program loads no configuration anyway.
  local ssldir='C:/Program Files/Common Files/SSL'
  (cd "$src" && ./Configure mingw64 no-shared no-tests no-module no-dso \
      --cross-compile-prefix=$host- CC=gcc-posix --prefix="$out" --libdir=lib &&
    make -j "$jobs" build_libs OPENSSLDIR="$ssldir" ENGINESDIR="$ssldir/engines-3" MODULESDIR="$ssldir/modules" &&
    make install_dev)
  rm -rf "$out/lib/pkgconfig"
}

build_zlib() {
  local out=$1 src=$work/zlib-src f
  # Debian's source has no Windows makefile; the library is its fifteen C files.
  mkdir -p "$out/include" "$out/lib" "$work/zlib-objects"
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
           uncompr zutil; do
    $host-gcc-posix -O2 -c "$src/$f.c" -o "$work/zlib-objects/$f.o" || return 1
  done
  $host-ar rcs "$out/lib/libz.a" "$work/zlib-objects"/*.o && cp "$src/zlib.h" "$src/zconf.h" "$out/include/"
}

build_curl() {
  local out=$1 src=$work/curl-src zlib=$2
  (cd "$src" && ./configure --host=$host CC=$host-gcc-posix --prefix="$out" \
      --disable-shared --enable-static --with-schannel --with-zlib="$zlib" --disable-docs --disable-manual \
      --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
      --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
      --disable-ftp --disable-file --disable-ntlm --disable-alt-svc \
      --without-brotli --without-zstd --without-libidn2 --without-libpsl \
      --without-nghttp2 --without-libssh2 &&
    make -j "$jobs" -C lib && make -C lib install && make -C include install)
  rm -rf "$out/lib/pkgconfig" "$out/lib"/*.la
}

build_libsdl2() {
  local out=$1 src=$work/libsdl2-src
  # Only audio is needed; video stays, since SDL's own tables name its functions.
  cmake -S "$src" -B "$work/sdl2-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
    -DSDL_RENDER=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_POWER=OFF -DSDL_SENSOR=OFF \
    -DSDL_FILESYSTEM=OFF -DSDL_LOCALE=OFF -DSDL_MISC=OFF &&
    cmake --build "$work/sdl2-build" -j "$jobs" &&
    cmake --install "$work/sdl2-build"
}

folders=()
for pkg in openssl zlib curl libsdl2; do
  done_folder=$(built_folder "$pkg")
  if [ -z "$done_folder" ]; then
    [ -n "$work" ] || work=$(mktemp -d "$mingw/.work.XXXXXX")
    started=$(date +%s)
    fetch_source "$pkg"
    done_folder="$mingw/$pkg-$version-$key"
    partial="$work/$pkg-out"
    # The compilers' output goes to a log, shown only when the build fails.
    # curl is built after zlib, whose folder it is given.
    if ! "build_$pkg" "$partial" "${folders[1]:-}" >"$work/$pkg.log" 2>&1; then
      tail -40 "$work/$pkg.log" >&2
      echo "building $pkg $version for Windows failed" >&2
      exit 1
    fi
    mv "$partial" "$done_folder"
    rm -rf "$work/$pkg-src" "$work/$pkg.tar" "$work/sdl2-build"
    echo "built $pkg $version in $(($(date +%s) - started)) s: $done_folder" >&2
  fi
  folders+=("$done_folder")
done
# Folders of an older version of this script are no longer used.
for old in "$mingw"/*-*-*; do
  [ -d "$old" ] || continue
  case "$old" in *-"$key") ;; *) rm -rf "$old" ;; esac
done
(IFS=';'; echo "${folders[*]}")
