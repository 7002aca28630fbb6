#!/usr/bin/env bash
# Builds the DeleteKeyTree fuzzer (clang: libFuzzer, address and undefined
# behaviour sanitizers) and runs it for a bounded time, starting from the
# committed seeds in fuzz/corpus/. Fails on any finding; a finding's input
# is kept in build/fuzz/artifacts/.
#   scripts/fuzz.sh [seconds]        default 60 (or FUZZ_SECONDS)
# New inputs go to build/fuzz/corpus/, so the committed seeds stay as they are.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-60}}
out=build/fuzz
mkdir -p "$out/corpus" "$out/artifacts"

# Full coverage feedback (with comparison tracing) only for the code under
# test; the simulation gets edge counters, the harness none: tracing every
# string comparison of the simulation would cost most of the time.
flags="-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=all -Iuninstall"
clang++ $flags -fsanitize=fuzzer-no-link -c uninstall/cleanup/key_tree.cpp -o "$out/key_tree.o"
simulation=()
for source in uninstall/platform/host/*.cpp; do
    object="$out/host_$(basename "$source" .cpp).o"
    clang++ $flags -fsanitize-coverage=inline-8bit-counters,pc-table -c "$source" -o "$object"
    simulation+=("$object")
done
clang++ $flags -c fuzz/key_tree_fuzz.cpp -o "$out/key_tree_fuzz.o"
clang++ $flags -fsanitize=fuzzer "$out/key_tree_fuzz.o" "$out/key_tree.o" "${simulation[@]}" \
    -o "$out/key_tree_fuzz"

# No leak check: the program allocates nothing, and the simulated world lives on between inputs.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=0:quarantine_size_mb=32
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$out/key_tree_fuzz" -max_total_time="$seconds" -max_len=4096 -len_control=20 -timeout=10 -detect_leaks=0 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
    "$out/corpus" fuzz/corpus
