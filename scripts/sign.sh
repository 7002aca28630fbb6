#!/usr/bin/env bash
# sign.sh FILE: signs the PE file FILE in place with an Authenticode
# signature (SHA-256) by osslsigncode, with the certificate chain and key of
# a PKCS#12 file:
#   UNINSTALL_SIGN_PKCS12         the PKCS#12 file (required)
#   UNINSTALL_SIGN_PASSWORD       its password (empty when unset)
#   UNINSTALL_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server (none when unset)
# The signature names the program by FILE's own FileDescription (its version
# resource), which the elevation prompt shows; a file without one is signed
# without a name. The signed file is made beside FILE and replaces it only
# when whole: on
# any failure FILE keeps every byte. A signed FILE gets a new signature in
# place of its old one (osslsigncode 2.5 and 2.9 replace it unless told to
# nest). Exit 2 on wrong use or without UNINSTALL_SIGN_PKCS12, 1 on failure.
set -eu

fail() {
  echo "sign.sh: $*" >&2
  exit 1
}

# is_pe PATH: a regular file with an MZ header whose e_lfanew points at "PE\0\0".
is_pe() {
  local offset
  [ -f "$1" ] && [ "$(head -c 2 -- "$1")" = MZ ] || return 1
  offset=$(od -An -tu4 --endian=little -j 60 -N 4 -- "$1" 2>/dev/null | tr -d ' ')
  [ -n "$offset" ] &&
    [ "$(od -An -tx1 -j "$offset" -N 4 -- "$1" 2>/dev/null | tr -d ' ')" = 50450000 ]
}

# description PATH: the FileDescription of PATH's version resource, or nothing.
# It is read from the file's bytes: a String block whose key, in UTF-16, is
# "FileDescription", and whose value follows on the next 32-bit boundary.
description() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
key = "FileDescription\0".encode("utf-16-le")
at = data.find(key)
while at >= 6:
    start = at - 6
    length, value_length, kind = struct.unpack_from("<HHH", data, start)
    value = at + len(key)
    value += (start - value) % 4
    end = value + 2 * value_length
    text = data[value:end].decode("utf-16-le", "replace").rstrip("\0")
    if kind == 1 and end <= start + length and text:
        print(text)
        break
    at = data.find(key, at + 1)
EOF
}

if [ $# -ne 1 ]; then
  echo "usage: sign.sh FILE (with UNINSTALL_SIGN_PKCS12 set)" >&2
  exit 2
fi
if [ -z "${UNINSTALL_SIGN_PKCS12:-}" ]; then
  echo "sign.sh: set UNINSTALL_SIGN_PKCS12 to the PKCS#12 file to sign with" \
       "(its password in UNINSTALL_SIGN_PASSWORD)" >&2
  exit 2
fi
command -v osslsigncode >/dev/null ||
  fail "osslsigncode not found (bash scripts/setup.sh installs it)"
[ -e "$1" ] || fail "$1: no such file"
# A link is signed where it points: the signed file replaces its target.
file=$(readlink -f -- "$1")
is_pe "$file" || fail "$1: not a PE file; left as it was"
[ -r "$UNINSTALL_SIGN_PKCS12" ] && [ -f "$UNINSTALL_SIGN_PKCS12" ] ||
  fail "$UNINSTALL_SIGN_PKCS12: no readable PKCS#12 file; $1 left as it was"

password=${UNINSTALL_SIGN_PASSWORD:-}
# The password goes through a pipe, not the command line, where any user's
# ps could read it; osslsigncode takes no empty password from a file.
secret=(-pass "")
[ -z "$password" ] || secret=(-readpass /dev/fd/3)
timestamp=()
[ -z "${UNINSTALL_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$UNINSTALL_SIGN_TIMESTAMP_URL")
name=()
program=$(description "$file") || fail "cannot read $1"
[ -z "$program" ] || name=(-n "$program")

# Beside FILE, so that the signed file replaces it by a rename on the same
# file system; osslsigncode refuses an output file that exists.
work=$(mktemp -d "$(dirname -- "$file")/.sign.XXXXXX") || fail "cannot write beside $1"
trap 'rm -rf -- "$work"' EXIT
trap 'exit 1' HUP INT TERM
if ! log=$(osslsigncode sign -pkcs12 "$UNINSTALL_SIGN_PKCS12" "${secret[@]}" -h sha256 \
             "${name[@]}" "${timestamp[@]}" -in "$file" -out "$work/signed" 2>&1 \
             3< <(printf '%s' "$password")); then
  printf '%s\n' "$log" >&2
  fail "osslsigncode could not sign $1 (see above); left as it was"
fi
chmod --reference="$file" -- "$work/signed"
mv -f -- "$work/signed" "$file"
echo "sign.sh: signed $1"
