#!/usr/bin/env bash
# The main job: build the shipped uninstall.exe and show what it is.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
exe=build/windows/uninstall.exe
file "$exe"
i686-w64-mingw32-objdump -p "$exe" | grep -E '^Subsystem|DLL Name'
echo "size: $(stat -c %s "$exe") bytes"
echo "built: $exe"
