#!/usr/bin/env bash
# Builds the removal-script fuzzer (clang: libFuzzer, address and undefined
# behaviour sanitizers) and runs it for a bounded time from the committed
# seeds in fuzz/corpus/removal_script/. Fails on any finding; the finding's
# input is kept in build/fuzz/removal_script/artifacts/, its log is
# build/fuzz/removal_script/fuzz.log.
#   scripts/fuzz_script.sh [seconds]     default 60 (or FUZZ_SECONDS)
# New inputs go to build/fuzz/removal_script/corpus/, so the committed seeds
# stay as they are. FUZZ_SOURCE=<file> builds against another copy of
# removal_script.cpp (fuzz/mutants.sh uses it) into FUZZ_OUT (default
# build/fuzz/removal_script); FUZZ_BUILD_ONLY=1 stops once it is built.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-60}}
out=${FUZZ_OUT:-build/fuzz/removal_script}
source=${FUZZ_SOURCE:-uninstall/selfremove/removal_script.cpp}
mkdir -p "$out/corpus" "$out/artifacts" "$out/obj"

# Coverage feedback (with comparison tracing) only for the code under test:
# the simulation's edge counters as well cost a third of the inputs run a
# second (1,522 against 2,252, one minute each).
flags="-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=all -Iuninstall -Ifuzz"
# Compiled side by side: one at a time took most of a minute.
objects=()
pids=()
compile() {  # compile SOURCE OBJECT EXTRA-FLAGS...
    local source=$1 object=$2
    shift 2
    clang++ $flags "$@" -c "$source" -o "$object" &
    pids+=($!)
    objects+=("$object")
}
for file in "$source" uninstall/selfremove/script_file.cpp uninstall/platform/lookup.cpp; do
    # A copy elsewhere still finds the program's headers beside the original.
    compile "$file" "$out/obj/program_$(basename "$file" .cpp).o" -fsanitize=fuzzer-no-link \
        -Iuninstall/selfremove
done
for file in uninstall/platform/host/*.cpp; do
    compile "$file" "$out/obj/host_$(basename "$file" .cpp).o"
done
for file in fuzz/removal_script_fuzz.cpp fuzz/script_reader.cpp; do
    compile "$file" "$out/obj/$(basename "$file" .cpp).o"
done
for pid in "${pids[@]}"; do
    wait "$pid"
done
clang++ $flags -fsanitize=fuzzer "${objects[@]}" -o "$out/removal_script_fuzz"
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

# No leak check: the program allocates nothing, and the simulated world lives on between inputs.
# No allocation stacks in a report (malloc_context_size=0), which still shows the bad access's:
# recording them for the simulation's every allocation cost a sixth (1,234 against 1,453).
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=0:quarantine_size_mb=32:malloc_context_size=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
"$out/removal_script_fuzz" -max_total_time="$seconds" -max_len=2048 -timeout=10 -detect_leaks=0 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
    "$out/corpus" fuzz/corpus/removal_script > "$out/fuzz.log" 2>&1 || status=$?
grep -E '^(Done|stat::)' "$out/fuzz.log" || true
if [ "$status" -ne 0 ]; then
    tail -n 40 "$out/fuzz.log"
    echo "removal-script fuzzer: finding, input kept in $out/artifacts/ (log: $out/fuzz.log)" >&2
fi
exit "$status"
