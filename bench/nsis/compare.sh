#!/usr/bin/env bash
# Builds the standard baseline from uninstaller.nsi with makensis and compares
# its uninstaller with the shipped uninstall.exe under Wine; prints a table.
#   bash bench/nsis/compare.sh [RUNS]            (default 3 timed runs each)
#   bash bench/nsis/compare.sh timeline [RUNS]   (default 1 run each)
# The second prints, for each, the events from Yes to the prefix's last
# process on one clock (timeline.py). Needs the windows preset built
# (build/windows/uninstall.exe) and scripts/setup.sh's packages.
# BENCH_KEEP=1 keeps the work folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe=${UNINSTALL_EXE:-$root/build/windows/uninstall.exe}
[ -f "$exe" ] || { echo "no $exe: cmake --preset windows && cmake --build --preset windows" >&2; exit 1; }
tool=compare.py
if [ "${1:-}" = timeline ]; then
  tool=timeline.py
  shift
fi
work=$(mktemp -d /tmp/bench-nsis.XXXXXX)
trap '[ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
makensis -V1 -DOUT="$work/nsis-setup.exe" "$here/uninstaller.nsi"
python3 "$here/$tool" "$exe" "$work/nsis-setup.exe" "$work/rig" "$@"
