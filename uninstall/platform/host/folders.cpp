/*
 * The paths Windows looks up for a program: the special folders, the
 * module's own path, the temporary folder, the system and Windows folders.
 */
#include "platform/host/world.h"

namespace host {

// Setting the same csidl again replaces its path. One that was never set makes SHGetFolderPathA
// fail with E_INVALIDARG_CODE.
void SetFolder(int csidl, const std::string &path)
{
    W().folders[csidl] = path;
}

std::string FolderPath(int csidl)
{
    // Throws std::out_of_range for a csidl that was never set, rather than adding an empty entry.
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

void SetSystemFolder(const std::string &path)
{
    W().systemFolder = path;
}

std::string SystemFolder()
{
    return W().systemFolder;
}

void SetWindowsFolder(const std::string &path)
{
    W().windowsFolder = path;
}

std::string WindowsFolder()
{
    return W().windowsFolder;
}

void SetFolderCutUnterminated(bool on)
{
    W().folderCutUnterminated = on;
}

// Sets the text that failing path calls leave in the caller's buffer, so that a program which uses
// the buffer without checking the result shows it.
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

namespace {

/*
 * The calls that copy a path of the system's into a buffer: its length
 * when it fits, else the size needed with the buffer untouched; a failure
 * leaves garbage and returns 0.
 */
DWORD CopyPath(const char *op, const std::string &path, LPSTR buffer, DWORD capacity)
{
    DWORD error = 0;
    DWORD result;
    // The error to record. It stays 0 when the buffer is too small, as only the returned size
    // tells the caller that.
    DWORD set = 0;
    if (Begin(op, ERROR_ACCESS_DENIED, &error)) {
        set = error;
        result = 0;
        Fill(buffer, capacity, W().garbage);
    } else if (path.size() + 1 > capacity) {
        // The size needed includes the terminator, while the length returned on success does not.
        // A 10-byte path with capacity 10 returns 11; with capacity 11 it is copied and returns
        // 10. A result below the capacity, and not 0, therefore means success.
        result = (DWORD)path.size() + 1;
    } else {
        memcpy(buffer, path.c_str(), path.size() + 1);
        result = (DWORD)path.size();
    }
    Record(op, {Held(buffer, capacity), std::to_string(capacity)}, result, set);
    return result;
}

} // namespace

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

HRESULT WINAPI SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath)
{
    World &w = W();
    DWORD error = 0;
    (void)hwnd;
    /* NULL: this user; -1: the Default User; else an open token, whose user is taken to be this one. */
    if (hToken != nullptr && !IsOpenHandle((uintptr_t)hToken))
        MisusedHandle("SHGetFolderPathA", (uintptr_t)hToken, "an open token");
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
    } else if (it->second.size() >= MAX_PATH && w.ansiCodePage != 1252 &&
               !w.folderCutUnterminated) {
        /*
         * Under a page of several bytes a character, a folder within MAX_PATH
         * letters may need more bytes than that: Windows' shell cuts it at a
         * character and terminates the rest, and still reports S_OK.
         */
        size_t cut = 0;
        while (cut < it->second.size() && cut + CharacterBytes(it->second, cut) < MAX_PATH)
            cut += CharacterBytes(it->second, cut);
        memcpy(pszPath, it->second.data(), cut);
        pszPath[cut] = '\0';
    } else {
        Fill(pszPath, MAX_PATH, it->second);
    }
    std::string held = pszPath == nullptr ? NULL_TEXT : Held(pszPath, MAX_PATH);
    Record("SHGetFolderPathA", {std::to_string(csidl), held, std::to_string(dwFlags)}, result,
           result == S_OK ? 0 : (DWORD)result);
    return result;
}

// Gives only the program's own path, for a null module. A 10-byte path with nSize 8 leaves 7 bytes
// and a terminator and returns 8; with nSize 11 it fits and returns 10. A result equal to nSize
// therefore means the path was cut.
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
        // Must be ruled out before the cut below, where nSize - 1 would wrap round to a huge
        // length.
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
    // This call takes the length before the buffer, the reverse of the two below, so the arguments
    // are swapped here.
    return CopyPath("GetTempPathA", W().tempPath, lpBuffer, nBufferLength);
}

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    return CopyPath("GetSystemDirectoryA", W().systemFolder, lpBuffer, uSize);
}

UINT WINAPI GetSystemWindowsDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    return CopyPath("GetSystemWindowsDirectoryA", W().windowsFolder, lpBuffer, uSize);
}
