# The fuzzer targets, for scripts/fuzz.sh and scripts/fuzz_coverage.sh:
# each one's harness and its helpers (no coverage feedback), the code under
# test (full feedback) and its own libFuzzer options. Its seeds are in
# fuzz/corpus/<target>/.
targets=(key_tree removal_script)

harness_key_tree="fuzz/key_tree_fuzz.cpp"
program_key_tree="uninstall/cleanup/key_tree.cpp"
# Trees soon reach hundreds of keys: a slow rise of the length would not
# get there within a run.
options_key_tree="-max_len=4096 -len_control=20"

harness_removal_script="fuzz/removal_script_fuzz.cpp fuzz/script_reader.cpp"
program_removal_script="uninstall/selfremove/removal_script.cpp uninstall/selfremove/script_file.cpp
                        uninstall/platform/lookup.cpp"
options_removal_script="-max_len=2048"
