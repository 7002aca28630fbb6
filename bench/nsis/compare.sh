#!/usr/bin/env bash
# Builds the standard baseline from uninstaller.nsi with makensis and compares
# its uninstaller with the shipped uninstall.exe under Wine; prints a table.
#   bash bench/nsis/compare.sh [RUNS]      (default 3 timed runs each)
# Needs the windows preset built (build/windows/uninstall.exe) and
# scripts/setup.sh's packages. BENCH_KEEP=1 keeps the work folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe=${UNINSTALL_EXE:-$root/build/windows/uninstall.exe}
[ -f "$exe" ] || { echo "no $exe: cmake --preset windows && cmake --build --preset windows" >&2; exit 1; }
work=$(mktemp -d /tmp/bench-nsis.XXXXXX)
trap '[ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
makensis -V1 -DOUT="$work/nsis-setup.exe" "$here/uninstaller.nsi"
python3 "$here/compare.py" "$exe" "$work/nsis-setup.exe" "$work/rig" "${1:-3}"
