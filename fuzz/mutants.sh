#!/usr/bin/env bash
# Proves that the removal-script fuzzer finds faults: builds it against a
# copy of removal_script.cpp with one known fault at a time and reports how
# long it took to abort, once from the committed seeds and once from no
# seed at all, each within the fuzzing time. The faults: a '%' of a path in
# the script not doubled; a folder's quote left open; a path cut short at
# the buffer's end still named; a Start-menu folder named that could not be
# had whole; a path of other letters written into the script itself; no
# environment given, so the uninstaller's is inherited; a variable the
# script reads left out of the environment; a '%' doubled in a value.
#   fuzz/mutants.sh [seconds]      default 60 per run
# Work and logs under build/fuzz/mutants/<fault>/.
set -eu
cd "$(dirname "$0")/.."
. scripts/fuzz_targets.sh
seconds=${1:-60}
work=build/fuzz/mutants
original=uninstall/selfremove/removal_script.cpp
mkdir -p "$work"

# Each fault: a name, the text it replaces and the text it puts in its place.
# Every one must apply, or the list no longer matches the program.
faults=(
  "percent-not-doubled"
  $'        if (path[i] == \'%\')\n            form[length++] = \'%\';\n'
  ''
  "quote-left-out"
  $'AppendLine(script, length, "rmdir ", form, "\\r\\n")'
  $'(AppendPart(script, SCRIPT_CAPACITY, length, "rmdir \\"") &&\n                                AppendPart(script, SCRIPT_CAPACITY, length, form) &&\n                                AppendPart(script, SCRIPT_CAPACITY, length, "\\r\\n"))'
  "cut-short-still-named"
  $'        if (path[i] == \'%\')\n            form[length++] = \'%\';\n'
  $'        if (length + (path[i] == \'%\' ? 2 : 1) > MAX_PATH - 1)\n            break;\n        if (path[i] == \'%\')\n            form[length++] = \'%\';\n'
  "start-menu-not-whole"
  $'    int length = LookUpFolder(folder, path);\n'
  $'    int length = LookUpFolder(folder, path);\n\n    if (length == 0) {\n        path[MAX_PATH - 1] = \'\\0\';\n        length = (int)strlen(path);\n    }\n'
  # A path of other letters written as its bytes, which the console reads in its own page.
  "letters-in-the-script"
  $'        if ((unsigned char)path[i] > 0x7E) {'
  $'        if ((unsigned char)path[i] < 0x20) {'
  # No block: the interpreter inherits the uninstaller's environment, the user's.
  "environment-inherited"
  $'CREATE_NO_WINDOW, environment,'
  $'CREATE_NO_WINDOW, NULL,'
  "variable-left-out"
  $'        if (throughVariable[i] && !AppendEntry('
  $'        if (throughVariable[i] && i != MODULE && !AppendEntry('
  # Escaped as the script's own text is, though nothing expands a value.
  "percent-doubled-in-value"
  $'        !AppendPart(block, ENVIRONMENT_CAPACITY, length, value))\n        return 0;\n'
  $'        !AppendPart(block, ENVIRONMENT_CAPACITY, length, ""))\n        return 0;\n    for (int i = 0; value[i] != \'\\0\'; i++) {\n        char letter[3] = {value[i], value[i] == \'%\' ? \'%\' : \'\\0\', \'\\0\'};\n        if (!AppendPart(block, ENVIRONMENT_CAPACITY, length, letter))\n            return 0;\n    }\n'
)

printf '%-24s %-34s %s\n' fault "from the seeds" "from no seed"
for ((i = 0; i < ${#faults[@]}; i += 3)); do
    name=${faults[i]}
    dir=$work/$name
    rm -rf "$dir"
    mkdir -p "$dir"
    python3 - "$original" "$dir/removal_script.cpp" "${faults[i + 1]}" "${faults[i + 2]}" <<'PY'
import sys
source, target, old, new = sys.argv[1:]
text = open(source).read()
if text.count(old) != 1:
    sys.exit("the fault does not apply once: %r" % old)
open(target, "w").write(text.replace(old, new))
PY
    # The fuzzer of scripts/fuzz.sh; the copy's object is kept apart from the shared ones.
    if ! FUZZ_WORK="$dir" FUZZ_REPLACE="$original=$dir/removal_script.cpp" FUZZ_BUILD_ONLY=1 \
            bash scripts/fuzz.sh 1 removal_script > "$dir/build.log" 2>&1; then
        cat "$dir/build.log" >&2
        exit 1
    fi
    results=()
    for start in seeds none; do
        corpus=("$dir/corpus-$start")
        rm -rf "$corpus"
        mkdir -p "$corpus" "$dir/artifacts-$start"
        [ "$start" = seeds ] && corpus+=(fuzz/corpus/removal_script)
        begin=$(date +%s.%N)
        status=0
        ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=0:quarantine_size_mb=32:malloc_context_size=0 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            "$dir/removal_script/removal_script_fuzz" -max_total_time="$seconds" \
            $options_removal_script -timeout=10 -detect_leaks=0 -print_final_stats=1 \
            -artifact_prefix="$dir/artifacts-$start/" "${corpus[@]}" \
            > "$dir/fuzz-$start.log" 2>&1 || status=$?
        end=$(date +%s.%N)
        if [ "$status" -ne 0 ] && grep -q '^removal script finding' "$dir/fuzz-$start.log"; then
            runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz-$start.log" | tail -1)
            results+=("$(awk -v b="$begin" -v e="$end" -v r="$runs" \
                'BEGIN { printf "abort after %.1f s (%d inputs)", e - b, r }')")
        else
            results+=("not found in ${seconds} s")
        fi
    done
    printf '%-24s %-34s %s\n' "$name" "${results[0]}" "${results[1]}"
    for start in seeds none; do
        grep -a -m1 '^removal script finding' "$dir/fuzz-$start.log" | sed "s/^/    $start: /" | cut -c1-160 || true
    done
done
