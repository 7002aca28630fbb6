#!/usr/bin/env bash
# Self-removal wait benchmark: how soon the program's removal script deletes
# a finished process's file under Wine, what it burns while the file is held,
# and how long one tight try takes. Run from anywhere:
#   bash bench/run_selfremove.sh [repetitions, default 10]
# (BENCH_KEEP=1 keeps the prefix). Needs python3 and no display: the probe
# and its script show no window. To try other constants without touching
# the program:
#   BENCH_TIGHT=80 BENCH_LAST=137 bash bench/run_selfremove.sh
# builds the probe from a copy of removal_script.cpp with those two values.
# To measure another tree's program with this benchmark (an earlier commit's
# worktree, say), name it:
#   BENCH_SOURCES=/path/to/tree bash bench/run_selfremove.sh
# builds the probe from that tree's uninstall/ sources.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
. "$here/lib.sh"

out="$repo/build/bench-selfremove"
src="$here/selfremove"
program=$(cd "${BENCH_SOURCES:-$repo}" && pwd)
[ -f "$program/uninstall/selfremove/removal_script.cpp" ] ||
  { echo "bench: no program sources in $program/uninstall" >&2; exit 1; }
[ "$program" = "$repo" ] || echo "bench: the probe built from $program" >&2
mkdir -p "$out"
script_source="$program/uninstall/selfremove/removal_script.cpp"
if [ -n "${BENCH_TIGHT:-}${BENCH_LAST:-}" ]; then
  : "${BENCH_TIGHT:?set both BENCH_TIGHT and BENCH_LAST}" "${BENCH_LAST:?set both}"
  sed -e "s/^#define TIGHT_ATTEMPTS \".*\"/#define TIGHT_ATTEMPTS \"$BENCH_TIGHT\"/" \
      -e "s/^#define LAST_ATTEMPT \".*\"/#define LAST_ATTEMPT \"$BENCH_LAST\"/" \
      "$script_source" > "$out/removal_script_variant.cpp"
  grep -q "TIGHT_ATTEMPTS \"$BENCH_TIGHT\"" "$out/removal_script_variant.cpp" &&
    grep -q "LAST_ATTEMPT \"$BENCH_LAST\"" "$out/removal_script_variant.cpp" ||
    { echo "bench: could not set the constants in the copy" >&2; exit 1; }
  script_source="$out/removal_script_variant.cpp"
  echo "bench: probe built with TIGHT_ATTEMPTS $BENCH_TIGHT, LAST_ATTEMPT $BENCH_LAST" >&2
fi
# The probe is built as the shipped exe is: its sources, its code generation,
# its own entry point and libraries.
$MINGW_CXX -std=c++17 $PROGRAM_FLAGS -I"$program/uninstall" -I"$program/uninstall/selfremove" \
  -mwindows $PROGRAM_LINK_FLAGS -o "$out/probe.exe" "$src/probe.cpp" "$script_source" \
  "$program/uninstall/selfremove/script_file.cpp" "$program/uninstall/platform/lookup.cpp" \
  "$program/uninstall/driver/startup.cpp" $PROGRAM_LIBS
$MINGW_CXX -Os -static -s -o "$out/holder.exe" "$src/holder.cpp"
$MINGW_CXX -Os -mwindows -static -s -o "$out/launch.exe" "$src/launch.cpp"

BENCH_TMP=$(mktemp -d /tmp/tessavine-bench-selfremove.XXXXXX)
export WINEPREFIX="$BENCH_TMP/prefix"
trap bench_cleanup EXIT
echo "bench: making a 32-bit prefix in $WINEPREFIX" >&2
# Nothing here shows a window: without a display, one that did would fail at
# once rather than wait for an answer that never comes.
unset DISPLAY
make_prefix "$WINEPREFIX"
echo "bench: $(wine --version), $(nproc) cpus, $(cut -d' ' -f1-3 /proc/loadavg) load" >&2
python3 "$src/measure.py" "$WINEPREFIX" "$out" "${1:-10}"
