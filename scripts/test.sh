#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both trees, runs the
# unit tests under the address and undefined-behaviour sanitizers and the
# fuzzers for a bounded time, then all unit, build and Wine end-to-end
# tests.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"
bash scripts/sanitize.sh
# Every fuzzer target for its share of the time: each one's rate (inputs,
# seconds, inputs a second), or on a finding the end of its log.
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
ctest --preset all -j "$(nproc)"
