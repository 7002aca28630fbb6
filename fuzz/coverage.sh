#!/usr/bin/env bash
# The line and branch coverage of the removal script's sources that the
# committed seeds (or the folders given) reach: removal_script_run built
# with clang's source coverage on the program's files only, run over every
# input, then llvm-cov (Debian's llvm-14).
#   fuzz/coverage.sh [corpus folder...]    default fuzz/corpus/removal_script
# Work under build/fuzz/coverage/; llvm-cov's per-line view goes to
# build/fuzz/coverage/lines.txt.
set -eu
cd "$(dirname "$0")/.."
out=build/fuzz/coverage
rm -rf "$out"
mkdir -p "$out/obj"
[ $# -gt 0 ] || set -- fuzz/corpus/removal_script
profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
cov=$(command -v llvm-cov-14 || command -v llvm-cov)

flags="-std=c++17 -g -O0 -Iuninstall -Ifuzz"
measured="uninstall/selfremove/removal_script.cpp uninstall/selfremove/run_folder.cpp"
objects=()
for file in $measured uninstall/platform/lookup.cpp uninstall/platform/host/*.cpp \
            fuzz/removal_script_fuzz.cpp fuzz/removal_script_run.cpp fuzz/script_reader.cpp; do
    object="$out/obj/$(basename "$file" .cpp).o"
    case " $measured " in
        *" $file "*) extra="-fprofile-instr-generate -fcoverage-mapping" ;;
        *) extra="" ;;
    esac
    clang++ $flags $extra -c "$file" -o "$object"
    objects+=("$object")
done
clang++ -fprofile-instr-generate "${objects[@]}" -o "$out/removal_script_run"

inputs=()
for folder in "$@"; do
    for input in "$folder"/*; do
        inputs+=("$input")
    done
done
# One profile per run of the tool; a finding (exit 1) still counts its coverage.
LLVM_PROFILE_FILE="$out/run-%p.profraw" "$out/removal_script_run" "${inputs[@]}" > "$out/runs.txt" || true
"$profdata" merge -sparse "$out"/run-*.profraw -o "$out/merged.profdata"
echo "${#inputs[@]} inputs from $*"
"$cov" report "$out/removal_script_run" -instr-profile="$out/merged.profdata" $measured
"$cov" show "$out/removal_script_run" -instr-profile="$out/merged.profdata" -show-branches=count \
    $measured > "$out/lines.txt"
