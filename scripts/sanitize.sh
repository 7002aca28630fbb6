#!/usr/bin/env bash
# Builds the host tree under the address and undefined-behaviour sanitizers
# (preset host-asan, build/host-asan) and runs every unit test; any report
# stops the test that made it, so the run fails.
set -eu
cd "$(dirname "$0")/.."
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan -j "$(nproc)"
ctest --test-dir build/host-asan -L unit -j "$(nproc)" --output-on-failure
