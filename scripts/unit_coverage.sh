#!/usr/bin/env bash
# Prints the line and branch coverage that the unit label reaches in each
# program file (gcc's --coverage, read back with gcov), and the totals.
# Outside the test run, like scripts/fuzz_coverage.sh and scripts/mutants.sh.
#   scripts/unit_coverage.sh        builds and runs in build/coverage/
set -eu
cd "$(dirname "$0")/.."
tree=build/coverage
cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="--coverage -O0" >/dev/null
cmake --build "$tree" -j "$(nproc)" --target uninstall_program >/dev/null
# Every unit test executable, then the label's tests; only those write counts.
find "$tree" -name '*.gcda' -delete
cmake --build "$tree" -j "$(nproc)" >/dev/null
ctest --test-dir "$tree" -L unit -j "$(nproc)" >/dev/null
objects=$(find "$tree/tests/unit/CMakeFiles/uninstall_program.dir" -name '*.gcda' | sort)
printf '%-42s %15s %17s\n' file lines branches
cd "$tree"
for gcda in $objects; do
    gcov -b -c -n -o "$(dirname "$(realpath --relative-to=. "../../$gcda")")" \
        "$(realpath --relative-to=. "../../$gcda")" 2>/dev/null
done | python3 -c '
import re, sys
files = {}
name = None
for line in sys.stdin:
    m = re.match(r"File .(.*).$", line.strip())
    if m:
        name = m.group(1)
        continue
    if name is None or "/uninstall/" not in name or "/platform/host/" in name:
        continue
    m = re.match(r"Lines executed:([\d.]+)% of (\d+)", line)
    if m:
        files.setdefault(name, {})["lines"] = (round(float(m[1]) * int(m[2]) / 100), int(m[2]))
    m = re.match(r"Taken at least once:([\d.]+)% of (\d+)", line)
    if m:
        files.setdefault(name, {})["branches"] = (round(float(m[1]) * int(m[2]) / 100), int(m[2]))
total = {"lines": [0, 0], "branches": [0, 0]}
for name in sorted(files):
    row = files[name]
    cells = []
    for kind in ("lines", "branches"):
        hit, all_ = row.get(kind, (0, 0))
        total[kind][0] += hit
        total[kind][1] += all_
        cells.append("%d/%d %5.1f%%" % (hit, all_, 100.0 * hit / all_ if all_ else 100.0))
    print("%-42s %15s %17s" % (name[name.index("uninstall/"):], *cells))
cells = ["%d/%d %5.1f%%" % (h, a, 100.0 * h / a) for h, a in (total["lines"], total["branches"])]
print("%-42s %15s %17s" % ("total", *cells))
'
