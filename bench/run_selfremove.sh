#!/usr/bin/env bash
# Self-removal wait benchmark: how soon the program's removal script deletes
# a finished process's file under Wine, what it burns while the file is held,
# and how long one tight try takes. Run from anywhere:
#   bash bench/run_selfremove.sh [repetitions, default 10]
# (BENCH_KEEP=1 keeps the prefix). Needs python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
. "$here/lib.sh"

out="$repo/build/bench-selfremove"
src="$here/selfremove"
mkdir -p "$out"
$MINGW_CXX -std=c++17 $PROGRAM_FLAGS -I"$repo/uninstall" -mwindows -static -static-libgcc \
  -static-libstdc++ -s -o "$out/probe.exe" "$src/probe.cpp" \
  "$repo/uninstall/selfremove/removal_script.cpp" "$repo/uninstall/platform/lookup.cpp" -lshell32
$MINGW_CXX -Os -static -s -o "$out/holder.exe" "$src/holder.cpp"
$MINGW_CXX -Os -mwindows -static -s -o "$out/launch.exe" "$src/launch.cpp" -lshell32

BENCH_TMP=$(mktemp -d /tmp/tessavine-bench-selfremove.XXXXXX)
export WINEPREFIX="$BENCH_TMP/prefix"
trap bench_cleanup EXIT
echo "bench: making a 32-bit prefix in $WINEPREFIX" >&2
make_prefix "$WINEPREFIX"
echo "bench: $(wine --version), $(nproc) cpus, $(cut -d' ' -f1-3 /proc/loadavg) load" >&2
python3 "$src/measure.py" "$WINEPREFIX" "$out" "${1:-10}"
