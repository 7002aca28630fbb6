#!/usr/bin/env bash
# Builds each fuzzer target (clang: libFuzzer, address and undefined
# behaviour sanitizers) and runs it for a bounded time from its committed
# seeds in fuzz/corpus/<target>/. Fails on any finding.
#   scripts/fuzz.sh [seconds] [target]   default 60 (or FUZZ_SECONDS), every target
# The seconds are shared out among the targets that are run. Each target
# works under build/fuzz/<target>/: its log fuzz.log, a finding's input in
# artifacts/, the new inputs in corpus/ (so the committed seeds stay as they
# are). Prints each target's rate, from libFuzzer's count of the inputs it
# ran and the time it ran for. By environment, for fuzz/mutants.sh:
#   FUZZ_WORK=<folder>       the work folder in place of build/fuzz
#   FUZZ_REPLACE="<program file>=<copy> ..."
#                            builds each copy in place of its program file, into
#                            <folder>/obj: never into the objects that build/fuzz/obj
#                            keeps for every run by file name (so needs FUZZ_WORK)
#   FUZZ_BUILD_ONLY=1        stops once the fuzzers are built
set -eu
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-60}}
only=${2:-}

. scripts/fuzz_targets.sh
if [ -n "$only" ] && ! printf '%s\n' "${targets[@]}" | grep -qx -- "$only"; then
    echo "fuzz.sh: no target $only (targets: ${targets[*]})" >&2
    exit 2
fi
run=()
for target in "${targets[@]}"; do
    [ -z "$only" ] || [ "$target" = "$only" ] || continue
    harness=harness_$target
    if [ ! -f "${!harness%% *}" ]; then
        echo "$target: skipped, ${!harness%% *} is not there"
        continue
    fi
    run+=("$target")
done
[ "${#run[@]}" -gt 0 ] || exit 0
work=${FUZZ_WORK:-build/fuzz}
declare -A replaced=()
for pair in ${FUZZ_REPLACE:-}; do
    if [ "${pair#*=}" = "$pair" ] || [ ! -f "${pair%%=*}" ] || [ ! -f "${pair#*=}" ]; then
        echo "fuzz.sh: FUZZ_REPLACE wants <program file>=<copy>, both there: $pair" >&2
        exit 2
    fi
    replaced[${pair%%=*}]=${pair#*=}
done
if [ "${#replaced[@]}" -gt 0 ] && [ "$work" = build/fuzz ]; then
    echo "fuzz.sh: FUZZ_REPLACE needs a FUZZ_WORK of its own" >&2
    exit 2
fi
share=$((seconds / ${#run[@]}))
[ "$share" -gt 0 ] || share=1  # 0 would be no limit at all

# Full coverage feedback (with comparison tracing) only for the code under
# test; the simulation gets edge counters, the harness none: tracing every
# string comparison of the simulation would cost most of the time.
flags="-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=all -Iuninstall -Ifuzz"
obj=build/fuzz/obj
mkdir -p "$obj" "$work/obj"

# Whether file is missing or older than any of the files named after it.
stale() {  # stale FILE DEPENDENCY...
    local file=$1 dependency
    shift
    [ -f "$file" ] || return 0
    for dependency in "$@"; do
        [ "$dependency" -nt "$file" ] && return 0
    done
    return 1
}
# Compiles source into object, beside the others, unless the object is
# newer than the source, every header it read and this script: one
# compiler at a time took most of a minute before the first input.
pids=()
declare -A queued
compile() {  # compile SOURCE OBJECT EXTRA-FLAGS...
    local source=$1 object=$2
    shift 2
    [ -z "${queued[$object]:-}" ] || return 0
    queued[$object]=1
    if [ -f "$object.d" ] &&
       ! stale "$object" $(sed -e 's/^[^:]*://' -e 's/\\$//' "$object.d") "$script" \
             scripts/fuzz_targets.sh; then
        return 0
    fi
    clang++ $flags "$@" -MMD -MF "$object.d" -c "$source" -o "$object" &
    pids+=($!)
}
finish() {
    local pid status=0
    for pid in "${pids[@]}"; do
        wait "$pid" || status=1
    done
    pids=()
    return "$status"
}

started=$(date +%s%N)
simulation=()
for source in uninstall/platform/host/*.cpp; do
    simulation+=("$obj/host_$(basename "$source" .cpp).o")
    compile "$source" "${simulation[-1]}" -fsanitize-coverage=inline-8bit-counters,pc-table
done
declare -A objects=() used=()
for target in "${run[@]}"; do
    harness=harness_$target program=program_$target
    objects[$target]="${simulation[*]}"
    for source in ${!program}; do
        if [ -n "${replaced[$source]:-}" ]; then
            # The copy still finds the headers beside the original.
            object=$work/obj/program_$(basename "$source" .cpp).o
            compile "${replaced[$source]}" "$object" -fsanitize=fuzzer-no-link \
                -I"$(dirname "$source")"
            used[$source]=1
        else
            object=$obj/program_$(basename "$source" .cpp).o
            compile "$source" "$object" -fsanitize=fuzzer-no-link
        fi
        objects[$target]+=" $object"
    done
    for source in ${!harness}; do
        object=$obj/fuzz_$(basename "$source" .cpp).o
        objects[$target]+=" $object"
        compile "$source" "$object"
    done
done
finish
for source in "${!replaced[@]}"; do
    if [ -z "${used[$source]:-}" ]; then
        echo "fuzz.sh: FUZZ_REPLACE: no target run here builds $source" >&2
        exit 2
    fi
done
for target in "${run[@]}"; do
    binary=$work/$target/${target}_fuzz
    mkdir -p "$work/$target"
    # shellcheck disable=SC2086
    if stale "$binary" ${objects[$target]}; then
        clang++ $flags -fsanitize=fuzzer ${objects[$target]} -o "$binary" &
        pids+=($!)
    fi
done
finish
echo "built in $(( ($(date +%s%N) - started) / 1000000 )) ms"
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

# No leak check: the program allocates nothing, and the simulated world lives on between inputs.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=0:quarantine_size_mb=32
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=0
for target in "${run[@]}"; do
    out=$work/$target options=options_$target
    mkdir -p "$out/corpus" "$out/artifacts"
    seeds=()
    [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
    status=0
    started=$(date +%s%N)
    # shellcheck disable=SC2086
    "$out/${target}_fuzz" -max_total_time="$share" ${!options} -timeout=10 -detect_leaks=0 \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$out/corpus" "${seeds[@]}" \
        > "$out/fuzz.log" 2>&1 || status=$?
    elapsed=$(( ($(date +%s%N) - started) / 1000000 ))
    inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz.log")
    inputs=${inputs:-0}
    echo "$target: $inputs inputs in $((elapsed / 1000)).$(printf %03d $((elapsed % 1000))) s," \
         "$((inputs * 1000 / (elapsed > 0 ? elapsed : 1))) a second"
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$out/fuzz.log"
        echo "$target: finding, input kept in $out/artifacts/ (log: $out/fuzz.log)" >&2
        failed=1
    fi
done
exit "$failed"
