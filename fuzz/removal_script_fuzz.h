/*
 * The removal-script fuzzer's one run, for the fuzzer itself and for the
 * tool that runs one input and prints what happened (removal_script_run).
 */
#ifndef REMOVAL_SCRIPT_FUZZ_H
#define REMOVAL_SCRIPT_FUZZ_H

#include "script_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ScriptRun {
    int ansiPage = 1252, oemPage = 437;
    bool elevated = true;
    /* What the lookups gave, in ANSI; "" for one that failed or was cut short. */
    std::string module, userPrograms, commonPrograms, systemFolder, windowsFolder, tempPath;
    /* The interpreter the program started; started false when it started none. */
    bool started = false;
    std::string application, commandLine, currentDirectory;
    /* The script as the interpreter found it when it started, and its path. */
    std::string script, scriptPath;
    /* The interpreter's environment block, "name=value" in ANSI, in order. */
    std::vector<std::string> environment;
    /* The reader's verdict: what the script does, in its order; paths in UTF-8. */
    std::vector<reader::Action> actions;
    /* The oracle's finding; "" when everything held. */
    std::string finding;
};

/* Runs LaunchRemovalScript on the world the input describes and checks it; fills run. */
void RunInput(const uint8_t *data, size_t size, ScriptRun *run);

#endif /* REMOVAL_SCRIPT_FUZZ_H */
