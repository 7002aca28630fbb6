#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both trees, runs the
# unit, build and Wine end-to-end tests, then the unit tests under the
# address and undefined-behaviour sanitizers, then the registry-deletion
# fuzzer for a bounded time.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"
ctest --preset all -j "$(nproc)"
bash scripts/sanitize.sh
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
