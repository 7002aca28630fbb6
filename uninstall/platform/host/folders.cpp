/*
 * The paths Windows looks up for a program: the special folders, the
 * module's own path and the temporary folder.
 */
#include "platform/host/world.h"

namespace host {

void SetFolder(int csidl, const std::string &path)
{
    W().folders[csidl] = path;
}

std::string FolderPath(int csidl)
{
    return W().folders.at(csidl);
}

void SetModulePath(const std::string &path)
{
    W().modulePath = path;
}

std::string ModulePath()
{
    return W().modulePath;
}

void SetTempPath(const std::string &path)
{
    W().tempPath = path;
}

std::string TempPath()
{
    return W().tempPath;
}

void SetGarbage(const std::string &text)
{
    W().garbage = text;
}

std::string InstallFolder()
{
    const std::string &m = W().modulePath;
    size_t at = m.rfind('\\');
    return at == std::string::npos ? m : m.substr(0, at);
}

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

HRESULT WINAPI SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath)
{
    World &w = W();
    DWORD error = 0;
    (void)hwnd;
    (void)hToken;
    HRESULT result = S_OK;
    bool failed = Begin("SHGetFolderPathA", 0, &error);
    auto it = w.folders.find(csidl);
    if (pszPath == nullptr || dwFlags > 1) {
        result = E_INVALIDARG_CODE;
    } else if (failed) {
        result = error != 0 ? FromWin32(error) : E_FAIL;
        Fill(pszPath, MAX_PATH, w.garbage);
    } else if (it == w.folders.end()) {
        result = E_INVALIDARG_CODE;
    } else {
        Fill(pszPath, MAX_PATH, it->second);
    }
    std::string held = pszPath == nullptr ? NULL_TEXT : Held(pszPath, MAX_PATH);
    Record("SHGetFolderPathA", {std::to_string(csidl), held, std::to_string(dwFlags)}, result,
           result == S_OK ? 0 : (DWORD)result);
    return result;
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    World &w = W();
    DWORD error = 0;
    DWORD result = 0;
    DWORD set = 0;
    if (Begin("GetModuleFileNameA", ERROR_ACCESS_DENIED, &error)) {
        set = error;
        Fill(lpFilename, nSize, w.garbage);
    } else if (hModule != nullptr) {
        set = ERROR_INVALID_HANDLE;
    } else if (nSize == 0) {
        set = ERROR_INSUFFICIENT_BUFFER;
    } else if (w.modulePath.size() + 1 > nSize) {
        /* Cut to nSize - 1 bytes and a terminator; the size given comes back. */
        memcpy(lpFilename, w.modulePath.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        result = nSize;
        set = ERROR_INSUFFICIENT_BUFFER;
    } else {
        memcpy(lpFilename, w.modulePath.c_str(), w.modulePath.size() + 1);
        result = (DWORD)w.modulePath.size();
    }
    Record("GetModuleFileNameA", {Held(lpFilename, nSize), std::to_string(nSize)}, result, set);
    return result;
}

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer)
{
    World &w = W();
    DWORD error = 0;
    DWORD result;
    DWORD set = 0;
    if (Begin("GetTempPathA", ERROR_ACCESS_DENIED, &error)) {
        set = error;
        result = 0;
        Fill(lpBuffer, nBufferLength, w.garbage);
    } else if (w.tempPath.size() + 1 > nBufferLength) {
        /* Too small: the size needed, terminator included, and the buffer untouched. */
        result = (DWORD)w.tempPath.size() + 1;
    } else {
        memcpy(lpBuffer, w.tempPath.c_str(), w.tempPath.size() + 1);
        result = (DWORD)w.tempPath.size();
    }
    Record("GetTempPathA", {Held(lpBuffer, nBufferLength), std::to_string(nBufferLength)}, result,
           set);
    return result;
}
