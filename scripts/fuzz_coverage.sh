#!/usr/bin/env bash
# Prints the line and branch coverage of a fuzzer target's code under test
# that its committed seeds (or the folders given) reach: the target built
# with clang's source coverage on that code, every input run once
# (-runs=0), the profiles merged (llvm-profdata) and reported (llvm-cov,
# Debian's llvm-14).
#   scripts/fuzz_coverage.sh [target [folder...]]   default key_tree, fuzz/corpus/<target>/
# Works under build/fuzz/coverage/<target>/; llvm-cov's line by line view
# goes to lines.txt there.
set -eu
cd "$(dirname "$0")/.."
. scripts/fuzz_targets.sh
target=${1:-key_tree}
[ $# -gt 0 ] && shift
if ! printf '%s\n' "${targets[@]}" | grep -qx -- "$target"; then
    echo "fuzz_coverage.sh: no target $target (targets: ${targets[*]})" >&2
    exit 2
fi
[ $# -gt 0 ] || set -- "fuzz/corpus/$target"
harness=harness_$target program=program_$target
if [ ! -f "${!harness%% *}" ]; then
    echo "fuzz_coverage.sh: ${!harness%% *} is not there" >&2
    exit 1
fi
profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
cov=$(command -v llvm-cov-14 || command -v llvm-cov)
out=build/fuzz/coverage/$target
rm -rf "$out"
mkdir -p "$out/obj"

# No sanitizers: they change nothing the inputs reach, only what is reported.
flags="-std=c++17 -g -O0 -Iuninstall -Ifuzz"
objects=()
pids=()
compile() {  # compile SOURCE EXTRA-FLAGS...
    local source=$1
    shift
    objects+=("$out/obj/$(basename "$source" .cpp).o")
    clang++ $flags "$@" -c "$source" -o "${objects[-1]}" &
    pids+=($!)
}
for source in ${!program}; do
    compile "$source" -fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping
done
for source in uninstall/platform/host/*.cpp ${!harness}; do
    compile "$source"
done
for pid in "${pids[@]}"; do
    wait "$pid"
done
clang++ -fsanitize=fuzzer -fprofile-instr-generate "${objects[@]}" -o "$out/${target}_fuzz"

LLVM_PROFILE_FILE="$out/run.profraw" "$out/${target}_fuzz" -runs=0 "$@" > "$out/run.log" 2>&1
"$profdata" merge -sparse "$out/run.profraw" -o "$out/merged.profdata"
echo "$target: $(grep -c . < <(find "$@" -type f)) inputs from $*"
# shellcheck disable=SC2086
"$cov" report "$out/${target}_fuzz" -instr-profile="$out/merged.profdata" ${!program}
# shellcheck disable=SC2086
"$cov" show "$out/${target}_fuzz" -instr-profile="$out/merged.profdata" -show-branches=count \
    ${!program} > "$out/lines.txt"
