/*
 * Runs inputs of the removal-script fuzzer one at a time, without libFuzzer,
 * and prints for each what the program did and what the reader says the
 * script does:
 *   removal_script_run FILE...          readable: the script and the verdict
 *   removal_script_run --json FILE...   one JSON object a line, bytes in hex (the
 *                                       paths the lookups gave and the environment in
 *                                       the ANSI page, the actions' paths in UTF-8)
 *   removal_script_run --log FILE...    readable, and every platform call made
 * Exits 1 when the oracle had a finding for any input.
 */
#include "removal_script_fuzz.h"

#include "platform/host/control.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Hex(const std::string &bytes)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}

std::string Json(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

void PrintJson(const std::string &name, const ScriptRun &run)
{
    printf("{\"input\": %s, \"ansi_page\": %d, \"oem_page\": %d, \"elevated\": %s, \"started\": %s",
           Json(name).c_str(), run.ansiPage, run.oemPage, run.elevated ? "true" : "false",
           run.started ? "true" : "false");
    const std::pair<const char *, const std::string *> fields[] = {
        {"module", &run.module}, {"user_programs", &run.userPrograms},
        {"common_programs", &run.commonPrograms}, {"system_folder", &run.systemFolder},
        {"windows_folder", &run.windowsFolder}, {"temp_path", &run.tempPath},
        {"application", &run.application}, {"command_line", &run.commandLine},
        {"current_directory", &run.currentDirectory}, {"script_path", &run.scriptPath},
        {"script", &run.script}};
    for (const auto &field : fields)
        printf(", \"%s\": \"%s\"", field.first, Hex(*field.second).c_str());
    printf(", \"environment\": [");
    for (size_t i = 0; i < run.environment.size(); i++)
        printf("%s\"%s\"", i ? ", " : "", Hex(run.environment[i]).c_str());
    printf("], \"actions\": [");
    for (size_t i = 0; i < run.actions.size(); i++)
        printf("%s{\"verb\": \"%s\", \"path\": \"%s\", \"level\": %d}", i ? ", " : "",
               run.actions[i].verb.c_str(), Hex(run.actions[i].path).c_str(), run.actions[i].level);
    printf("], \"finding\": %s}\n", Json(run.finding).c_str());
}

void PrintText(const std::string &name, const ScriptRun &run)
{
    printf("== %s: code pages %d (ANSI) and %d (console), %s\n", name.c_str(), run.ansiPage, run.oemPage,
           run.elevated ? "elevated" : "not elevated");
    if (run.started) {
        printf("started %s\n  command line %s\n  in %s\n", run.application.c_str(), run.commandLine.c_str(),
               run.currentDirectory.c_str());
        for (const std::string &entry : run.environment)
            printf("  environment %s\n", entry.c_str());
        printf("-- script %s (%zu bytes)\n%s", run.scriptPath.c_str(), run.script.size(), run.script.c_str());
        printf("-- the reader's verdict\n");
        for (const reader::Action &a : run.actions)
            printf("  %s%s %s\n", a.level > 1 ? "  (an interpreter it starts) " : "", a.verb.c_str(), a.path.c_str());
    } else {
        printf("no script runs\n");
    }
    printf("-- oracle: %s\n", run.finding.empty() ? "every check held" : run.finding.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    std::string option = argc > 1 ? argv[1] : "";
    bool json = option == "--json", log = option == "--log";
    int found = 0;
    for (int i = json || log ? 2 : 1; i < argc; i++) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ScriptRun run;
        RunInput((const uint8_t *)data.data(), data.size(), &run);
        if (json)
            PrintJson(argv[i], run);
        else
            PrintText(argv[i], run);
        for (const host::Call &call : log ? host::Log() : std::vector<host::Call>()) {
            printf("  %s(", call.operation.c_str());
            for (size_t a = 0; a < call.args.size(); a++)
                printf("%s%s", a ? ", " : "", call.args[a].substr(0, 300).c_str());
            printf(") = %lld, error %u\n", (long long)call.result, (unsigned)call.error);
        }
        found |= !run.finding.empty();
    }
    return found;
}
