#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both trees, runs CTest.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"
ctest --preset all -j "$(nproc)"
