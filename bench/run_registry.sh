#!/usr/bin/env bash
# Registry deletion benchmark: DeleteKeyTree against RegDeleteTreeA and
# SHDeleteKeyA under Wine, and DeleteKeyTree's calls per key against its
# cost formula. Run from anywhere: bash bench/run_registry.sh [factor]
# (factor multiplies the repetitions; BENCH_KEEP=1 keeps the prefix).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
. "$here/lib.sh"

out="$repo/build/bench-registry"
mkdir -p "$out"
src="$here/registry"
inc="-I$repo/uninstall"
# The plain copy of the program's file, timed; a second copy with its calls counted.
$MINGW_CXX -std=c++17 $PROGRAM_FLAGS $inc -c "$repo/uninstall/cleanup/key_tree.cpp" -o "$out/key_tree.o"
$MINGW_CXX -std=c++17 $PROGRAM_FLAGS $inc -include "$src/counted.h" \
  -c "$repo/uninstall/cleanup/key_tree.cpp" -o "$out/key_tree_counted.o"
$MINGW_CXX -std=c++17 -O2 -D__USE_MINGW_ANSI_STDIO=0 -DWIN32_LEAN_AND_MEAN $inc \
  -c "$src/registry_bench.cpp" -o "$out/registry_bench.o"
$MINGW_CXX -static -static-libgcc -static-libstdc++ -s -o "$out/registry_bench.exe" \
  "$out/registry_bench.o" "$out/key_tree.o" "$out/key_tree_counted.o" -lshlwapi -ladvapi32

BENCH_TMP=$(mktemp -d /tmp/tessavine-bench-registry.XXXXXX)
export WINEPREFIX="$BENCH_TMP/prefix"
trap bench_cleanup EXIT
echo "bench: making a 32-bit prefix in $WINEPREFIX" >&2
make_prefix "$WINEPREFIX"
cp "$out/registry_bench.exe" "$WINEPREFIX/drive_c/"
echo "bench: $(wine --version), $(uname -m), $(nproc) cpus" >&2
if [ "${1:-}" = trace ]; then
  WINEDEBUG=+server,+debugstr wine 'C:\registry_bench.exe' trace 2>&1 >/dev/null |
    python3 "$src/server_requests.py"
  exit
fi
status=0
for run in $(seq "${BENCH_RUNS:-1}"); do
  echo "== run $run" >&2
  wine 'C:\registry_bench.exe' "${1:-1}" ${2:-} | tr -d '\r' || status=$?
done
exit $status
