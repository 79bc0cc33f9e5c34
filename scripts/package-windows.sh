#!/usr/bin/env bash
# Builds the Windows installer quorvel-setup-<version>.exe from the program
# folder of the Windows build (bash scripts/windows.sh makes it), and signs the
# programs, the uninstaller and the installer when given a code-signing
# certificate.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
root=$(repo_root)

usage() {
  cat <<'EOF'
usage: bash scripts/package-windows.sh [options]
  --build DIR            the Windows build folder (default: build-windows)
  --out DIR              where the installer and the folder of its files go (default: the build folder)
  --models DIR           a folder holding the SenseVoice model files model.int8.onnx and
                         tokens.txt, to carry them in the installer
  --sign-cert FILE       Authenticode code-signing certificate (PEM or DER), with its chain
  --sign-key FILE        its private key (PEM or DER); it must lie outside the repository
  --sign-pass-file FILE  a file holding the key's password, when the key has one
  --timestamp-url URL    an RFC 3161 time-stamping server (http:// or https://) that dates every
                         signature, so that it stays valid after the certificate expires;
                         only with --sign-cert and --sign-key
Without --sign-cert and --sign-key the programs, the uninstaller and the installer stay unsigned.
EOF
}

die() { echo "package-windows: $*" >&2; exit 1; }

build=$(windows_build_dir); out=""; models=""; cert=""; key=""; pass_file=""; timestamp_url=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --models) models=${2:?}; shift 2 ;;
    --sign-cert) cert=${2:?}; shift 2 ;;
    --sign-key) key=${2:?}; shift 2 ;;
    --sign-pass-file) pass_file=${2:?}; shift 2 ;;
    --timestamp-url) timestamp_url=${2:?}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown option: $1" ;;
  esac
done
out=${out:-$build}
app="$build/app"

ls "$app"/*.exe >/dev/null 2>&1 || die "no Windows programs in $app: build them first (bash scripts/windows.sh)"
command -v makensis >/dev/null || die "makensis is missing: run bash scripts/install-deps.sh"

if [ -n "$cert$key$pass_file" ]; then
  if [ -z "$cert" ] || [ -z "$key" ]; then die "signing needs both --sign-cert and --sign-key"; fi
  for f in "$cert" "$key" ${pass_file:+"$pass_file"}; do [ -r "$f" ] || die "cannot read $f"; done
  case "$(realpath "$key")" in
    "$(realpath "$root")"/*)
      die "the signing key $key lies inside the repository: keep it outside, where no commit can take it" ;;
  esac
  command -v osslsigncode >/dev/null || die "osslsigncode is missing: run bash scripts/install-deps.sh"
fi
if [ -n "$timestamp_url" ]; then
  [ -n "$cert" ] || die "--timestamp-url needs --sign-cert and --sign-key: only a signature carries a timestamp"
  [[ "$timestamp_url" =~ ^https?://[^/] ]] || die "the timestamp server $timestamp_url is not an http:// or https:// address"
fi
if [ -n "$models" ]; then
  for f in model.int8.onnx tokens.txt; do
    [ -s "$models/$f" ] || die "the model folder $models has no $f (or it is empty)"
  done
fi

version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["info"]["productVersion"])' \
  "$root/local-run-client/core/project.json")
[[ "$version" =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] || die "the product version '$version' is not a dotted number"
version4=$version
while [[ "$version4" =~ ^[0-9]+(\.[0-9]+){0,2}$ ]]; do version4="$version4.0"; done

mkdir -p "$out"
out=$(cd "$out" && pwd)
# The installed files, kept beside the installer: a release's update is
# published from this folder, so that updates carry the same (signed) files.
files="$out/quorvel-$version-windows"
installer="$out/quorvel-setup-$version.exe"
rm -rf "$files" "$installer"
trap 'rm -rf "$files" "$installer"' EXIT

# The program folder as the build left it, without what belongs to one
# installation: the same files the release tool never publishes.
mkdir "$files"
cp -a "$app/." "$files/"
for name in config.json config.json.bad quorvel-update.log phone_mic.crt phone_mic.key .quorvel-write-test \
            quorvel-selfupdate quorvel-selfupdate.exe; do
  rm -f "$files/$name"
done
find "$files" -type f \( -name '*.updbak' -o -name '*.updtmp' -o -name '*.updnew' -o -name '*.part' \) -delete
# Our programs without their debugging information (nine tenths of their size);
# the libraries that came built are left as they are.
find "$files" -type f -name '*.exe' -exec x86_64-w64-mingw32-strip --strip-all {} +
if [ -n "$models" ]; then
  cp "$models/model.int8.onnx" "$models/tokens.txt" "$files/"
fi

# One signer for every file signed here: our programs and the installer, and
# (through makensis, which runs it on the uninstaller it generates) the uninstaller.
signer="$here/authenticode-sign.sh"
signing=()
if [ -n "$cert" ]; then
  # Full paths: makensis runs the signer from the folder of its script.
  QUORVEL_SIGN_CERT=$(realpath "$cert"); QUORVEL_SIGN_KEY=$(realpath "$key")
  QUORVEL_SIGN_PASS_FILE=${pass_file:+$(realpath "$pass_file")}; QUORVEL_SIGN_TIMESTAMP_URL=$timestamp_url
  export QUORVEL_SIGN_CERT QUORVEL_SIGN_KEY QUORVEL_SIGN_PASS_FILE QUORVEL_SIGN_TIMESTAMP_URL
  signing=(-DSIGNER="$signer")
  for exe in quorvel.exe quorvel-updater.exe; do
    if [ -f "$files/$exe" ]; then bash "$signer" "$files/$exe"; fi
  done
fi

makensis -INPUTCHARSET UTF8 -WX -V2 -DVERSION="$version" -DVERSION4="$version4" -DFILES="$files" \
  -DOUTFILE="$installer" "${signing[@]}" "$here/package-windows.nsi"
state=unsigned
if [ -n "$cert" ]; then
  bash "$signer" "$installer"
  state=signed${timestamp_url:+ and timestamped}
fi
trap - EXIT

echo "installer: $installer ($(du -k "$installer" | cut -f1) KiB, $state)"
echo "its files: $files"
