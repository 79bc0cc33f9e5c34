#!/usr/bin/env bash
# Signs one Windows program in place with Authenticode (osslsigncode, SHA-256).
# package-windows.sh runs it for our programs and the installer, and makensis
# runs it for the uninstaller it generates. The signing settings come from the
# environment, so that no file name has to be quoted into the command makensis
# hands to the shell:
#   QUORVEL_SIGN_CERT           the code-signing certificate (PEM or DER), with its chain
#   QUORVEL_SIGN_KEY            its private key (PEM or DER)
#   QUORVEL_SIGN_PASS_FILE      a file holding the key's password, when the key has one
#   QUORVEL_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server, when the signature is to carry a timestamp
set -euo pipefail

die() { echo "authenticode-sign: $*" >&2; exit 1; }

[ $# -eq 1 ] || die "usage: bash scripts/authenticode-sign.sh FILE (settings in QUORVEL_SIGN_*)"
file=$1
[ -f "$file" ] || die "no file $file to sign"
if [ -z "${QUORVEL_SIGN_CERT:-}" ] || [ -z "${QUORVEL_SIGN_KEY:-}" ]; then
  die "QUORVEL_SIGN_CERT and QUORVEL_SIGN_KEY must name the certificate and its key"
fi

# osslsigncode writes the signed copy to another file.
osslsigncode sign -certs "$QUORVEL_SIGN_CERT" -key "$QUORVEL_SIGN_KEY" \
  ${QUORVEL_SIGN_PASS_FILE:+-readpass "$QUORVEL_SIGN_PASS_FILE"} \
  ${QUORVEL_SIGN_TIMESTAMP_URL:+-ts "$QUORVEL_SIGN_TIMESTAMP_URL"} \
  -h sha256 -n "青禾册" -in "$file" -out "$file.signed" >/dev/null ||
  die "signing $file failed${QUORVEL_SIGN_TIMESTAMP_URL:+ (timestamps from $QUORVEL_SIGN_TIMESTAMP_URL)}"
mv "$file.signed" "$file"
