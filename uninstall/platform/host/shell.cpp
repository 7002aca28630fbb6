/*
 * The shell: ShellExecuteA starts a file that exists, recording what it
 * held at that moment, and starts nothing else.
 */
#include "platform/host/world.h"

namespace host {

const std::vector<ShellCall> &Shells()
{
    return W().shells;
}

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, int nShowCmd)
{
    World &w = W();
    DWORD error = 0;
    ShellCall call{hwnd, Text(lpOperation), Text(lpFile), Text(lpParameters), Text(lpDirectory),
                   nShowCmd, false, std::string()};
    intptr_t result = 33;
    std::vector<std::string> parts;
    bool trailing;
    FileNode *file = nullptr;
    if (lpFile != nullptr && FileParts(lpFile, &parts, &trailing) == ERROR_SUCCESS)
        file = FindFile(parts);
    if (file != nullptr && !file->folder)
        call.contents = file->contents;
    if (Begin("ShellExecuteA", SE_ERR_NOASSOC_CODE, &error)) {
        if (error > 32)
            throw std::invalid_argument("ShellExecuteA reports failure with a value <= 32");
        result = (intptr_t)error;
    } else if (file == nullptr || file->folder) {
        result = ERROR_FILE_NOT_FOUND;
    } else {
        call.started = true;
    }
    w.shells.push_back(call);
    Record("ShellExecuteA",
           {call.verb, call.file, call.parameters, call.directory, std::to_string(nShowCmd)},
           result, result > 32 ? 0 : (DWORD)result);
    return (HINSTANCE)result;
}
