#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages; skips what is present.
# Run as root (apt-get); a second run does nothing.
set -eu
need="cmake g++ make git python3 googletest libgtest-dev clang libclang-rt-14-dev
      g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 wine64
      xvfb xdotool x11-utils icoutils imagemagick locales nsis
      osslsigncode openssl python3-yaml"
missing=""
for p in $need; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "setup: installing$missing" >&2
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
# Locales for the code-page cases: 1252/437 (en_US), 1252/850 (de_DE), 932 (ja_JP).
want="en_US.UTF-8 de_DE.UTF-8 ja_JP.UTF-8"
gen=0
for l in $want; do
  locale -a 2>/dev/null | grep -qix "$(echo "$l" | sed 's/UTF-8/utf8/')" && continue
  sed -i "s/^# *\($l UTF-8\)/\1/" /etc/locale.gen
  grep -q "^$l UTF-8" /etc/locale.gen || echo "$l UTF-8" >> /etc/locale.gen
  gen=1
done
[ "$gen" = 0 ] || locale-gen >/dev/null
