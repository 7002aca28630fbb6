#!/usr/bin/env bash
# What security monitoring sees of an uninstall: runs uninstall.exe and the
# standard uninstaller of bench/nsis under the e2e rig (a complete uninstall,
# and one with the uninstaller's own file held open until 1.5 s after it has
# ended), writes the Sysmon-shaped events of each run from its Wine trace into
# build/bench-sigma/*.jsonl, checks them against SigmaHQ's rules with the
# shared evaluator and prints the rules that fired, per run.
#   bash bench/run_sigma.sh [UNINSTALL_EXE [INSTALL_FOLDER]]
# (UNINSTALL_EXE default build/windows/uninstall.exe; INSTALL_FOLDER, a Windows
# path, puts the product there in place of the rig's folder, for ours only:
# the standard uninstaller is built ANSI and could not be installed there).
# The rules and evaluator are the shared folder beside the repository
# (../shared/sigma), or SIGMA_DIR. Needs scripts/setup.sh's packages
# (python3-yaml among them). BENCH_KEEP=1 keeps the work folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(git -C "$here" rev-parse --show-toplevel)
exe=$(realpath -m "${1:-$root/build/windows/uninstall.exe}")
[ -f "$exe" ] || { echo "no $exe: cmake --preset windows && cmake --build --preset windows" >&2; exit 1; }
sigma=${SIGMA_DIR:-$root/../shared/sigma}
[ -f "$sigma/sigma_eval.py" ] && [ -d "$sigma/rules" ] ||
  { echo "no rules and evaluator in $sigma (set SIGMA_DIR)" >&2; exit 1; }
sigma=$(cd "$sigma" && pwd)
out="$root/build/bench-sigma${2:+-folder}"
mkdir -p "$out"
work=$(mktemp -d /tmp/bench-sigma.XXXXXX)
trap '[ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
# The standard uninstaller, built as bench/nsis/compare.sh builds it.
makensis -V1 -DOUT="$work/nsis-setup.exe" "$root/bench/nsis/uninstaller.nsi"
echo "bench: $(wine --version), $(nproc) cpus, $(cut -d' ' -f1-3 /proc/loadavg) load" >&2
python3 "$here/sigma/run.py" "$exe" "$work/nsis-setup.exe" "$work/rig" "$out" "$sigma" ${2:+"$2"}
