#!/usr/bin/env bash
# The main job: build the shipped uninstall.exe, then show one whole
# uninstall by it under Wine (throwaway prefix under build/demo).
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
exe=build/windows/uninstall.exe
echo "built: $PWD/$exe"
exec python3 tests/e2e/demo.py "$exe" build/demo
