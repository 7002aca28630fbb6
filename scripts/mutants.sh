#!/usr/bin/env bash
# Mutation run: makes every single-change copy of the program files that
# scripts/mutants.py knows how to make, judges each with the unit tests of
# the host tree (stopping at the first failure) within the time bound, and
# the survivors once more on the host-asan tree; prints made, killed,
# survived, not built and equivalent by file and by kind, and every
# survivor's diff. Outside the test run, like scripts/fuzz_coverage.sh.
#   scripts/mutants.sh [seconds] [file...]   default 60 s per mutant's tests, every program file
# Works in build/mutants/worker-N/ (a source copy and its built trees, one
# per core less two, removed afterwards unless MUTANTS_KEEP=1); the report
# is also written to build/mutants/report.txt, the verdicts to
# build/mutants/results.json. `python3 scripts/mutants.py list` lists the
# mutants without building anything.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
exec python3 scripts/mutants.py run --seconds "$seconds" "$@"
