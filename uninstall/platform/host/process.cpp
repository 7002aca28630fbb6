/*
 * Processes: CreateProcessA starts a program that exists, named by its
 * path, recording how it was started and what every file held then.
 */
#include "platform/host/world.h"

namespace host {

// Keeps a list of the attempts to start a program and lets a caller read it back. CreateProcessA
// first fills a ProcessCall from its arguments and a copy of the file contents, then decides on an
// error, and on success hands out handles and ids. Refused attempts join the list too, with
// started left false.
const std::vector<ProcessCall> &Processes()
{
    // This is the list itself, not a copy: a later CreateProcessA appends to it and may move its
    // elements, so a reference to one element must not be kept across that call.
    return W().processes;
}

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                           DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                           LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation)
{
    World &w = W();
    DWORD error = 0;
    (void)lpProcessAttributes;
    (void)lpThreadAttributes;
    // A show value of -1 means no startup info was given; wShowWindow is an unsigned 16-bit field,
    // so it cannot yield -1 itself.
    ProcessCall call{Text(lpApplicationName),
                     Text(lpCommandLine),
                     bInheritHandles != FALSE,
                     dwCreationFlags,
                     lpEnvironment != nullptr,
                     {},
                     Text(lpCurrentDirectory),
                     lpStartupInfo != nullptr ? lpStartupInfo->dwFlags : 0,
                     lpStartupInfo != nullptr ? lpStartupInfo->wShowWindow : -1,
                     false,
                     {}};
    for (const auto &entry : w.files)
        if (!entry.second.folder)
            call.files[entry.first] = entry.second.contents;
    /*
     * An ANSI block: "name=value" entries, each ending in a zero, and one
     * more zero at the end. One without its end runs past its buffer,
     * which the sanitizers report.
     */
    for (const char *entry = (const char *)lpEnvironment; entry != nullptr && *entry != '\0';
         entry += strlen(entry) + 1)
        call.environmentEntries.push_back(entry);
    std::vector<std::string> args = {call.application, call.commandLine, Hex(dwCreationFlags),
                                     call.currentDirectory};
    // When Begin fails the call, the checks are skipped and its error stands.
    if (!Begin("CreateProcessA", ERROR_ACCESS_DENIED, &error)) {
        std::vector<std::string> parts;
        bool trailing;
        // The program must come in lpApplicationName; it is not looked for in the command line.
        if (lpApplicationName == nullptr || lpStartupInfo == nullptr ||
            lpStartupInfo->cb != sizeof(STARTUPINFOA) || lpProcessInformation == nullptr) {
            error = ERROR_INVALID_PARAMETER;
        } else if (FileParts(lpApplicationName, &parts, &trailing) != ERROR_SUCCESS ||
                   FindFile(parts) == nullptr || FindFile(parts)->folder) {
            error = ERROR_FILE_NOT_FOUND;
        } else if (lpCurrentDirectory != nullptr &&
                   (FileParts(lpCurrentDirectory, &parts, &trailing) != ERROR_SUCCESS ||
                    FindFile(parts) == nullptr || !FindFile(parts)->folder)) {
            error = ERROR_DIRECTORY_CODE;
        }
    }
    if (error == ERROR_SUCCESS) {
        uintptr_t process = NewHandle();
        uintptr_t thread = NewHandle();
        w.kernelHandles[process] = "process:" + call.application;
        w.kernelHandles[thread] = "thread:" + call.application;
        lpProcessInformation->hProcess = (HANDLE)process;
        lpProcessInformation->hThread = (HANDLE)thread;
        // The count is taken before this call is appended, and refused calls count: the first call
        // gets 1000 and 1002, the second 1004 and 1006.
        lpProcessInformation->dwProcessId = (DWORD)(w.processes.size() * 4 + 1000);
        lpProcessInformation->dwThreadId = (DWORD)(w.processes.size() * 4 + 1002);
        call.started = true;
    }
    // Appending copies the record, so started has to be set before this.
    w.processes.push_back(call);
    Record("CreateProcessA", args, error == ERROR_SUCCESS ? TRUE : FALSE, error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}
