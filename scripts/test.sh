#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both trees, runs the
# unit tests under the address and undefined-behaviour sanitizers and the
# registry-deletion fuzzer for a bounded time, then all unit, build and
# Wine end-to-end tests.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"
bash scripts/sanitize.sh
# The fuzzer reports every new input; keep that in a log and show its end.
mkdir -p build/fuzz
if ! bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}" > build/fuzz/fuzz.log 2>&1; then
  tail -n 60 build/fuzz/fuzz.log
  echo "fuzzer: finding, input kept in build/fuzz/artifacts/ (log: build/fuzz/fuzz.log)" >&2
  exit 1
fi
grep -E '^(Done|stat::)' build/fuzz/fuzz.log
ctest --preset all -j "$(nproc)"
