/*
 * The file system: files and folders by path below drive letters, their
 * attributes, files held in use, the handles that write a file, and the
 * files made, with the descriptors they were made with.
 */
#include "platform/host/world.h"

namespace host {

// Parses a path into components that begin with a drive such as "C:". On failure parts stays empty
// and an error code comes back. "C:\a\" gives {"C:", "a"} with trailing set, which lets callers
// refuse the backslash after a file yet accept it after a folder.
DWORD FileParts(const char *path, std::vector<std::string> *parts, bool *trailing)
{
    parts->clear();
    *trailing = false;
    if (path == nullptr || path[0] == '\0')
        return ERROR_PATH_NOT_FOUND;
    std::string full(path);
    bool absolute = full.size() >= 3 && full[1] == ':' && full[2] == '\\';
    // Only a drive, colon and backslash make a path absolute; anything else is joined to the
    // current folder. With "C:\x" current, "a.txt" becomes "C:\x\a.txt", while "\a" yields a
    // doubled backslash, hence an empty component and an invalid name.
    if (!absolute)
        full = W().currentFolder + "\\" + full;
    std::vector<std::string> split = Split(full);
    // Just one empty component is taken off the end, so a second trailing backslash still fails
    // the check for empty names below.
    if (split.size() > 1 && split.back().empty()) {
        split.pop_back();
        *trailing = true;
    }
    for (size_t i = 0; i < split.size(); i++) {
        const std::string &p = split[i];
        if (p.empty())
            return ERROR_INVALID_NAME_CODE;
        for (size_t j = 0; j < p.size(); j++) {
            char c = p[j];
            /* Under 932 a trail byte may be 0x7C: it is no '|'. */
            if (IsLeadByte932((unsigned char)c) && j + 1 < p.size()) {
                // Steps over the trail byte as well, so neither byte of the pair meets the tests
                // below.
                j++;
                continue;
            }
            // A colon is legal only as the second byte of the first component, where it ends the
            // drive letter.
            if (c == '?' || c == '*' || c == '"' || c == '<' || c == '>' || c == '|' ||
                (c == ':' && !(i == 0 && j == 1)) || (unsigned char)c < 0x20)
                return ERROR_INVALID_NAME_CODE;
        }
    }
    if (split[0].size() != 2 || split[0][1] != ':')
        return ERROR_INVALID_NAME_CODE;
    // The drive letter is folded in the stored spelling too; the other components keep the
    // caller's case, and FindFile folds them when it looks them up.
    split[0][0] = (char)Fold((unsigned char)split[0][0]);
    *parts = split;
    return ERROR_SUCCESS;
}

// Looks the path up by its folded spelling, so case does not matter. The pointer leads into the
// live map: changes through it are lasting, and it must not be used once the entry is erased.
FileNode *FindFile(const std::vector<std::string> &parts)
{
    auto it = W().files.find(Folded(Join(parts)));
    return it == W().files.end() ? nullptr : &it->second;
}

namespace {

/*
 * ERROR_SUCCESS when every folder above parts exists, else ERROR_PATH_NOT_FOUND.
 */
DWORD CheckParents(const std::vector<std::string> &parts)
{
    // Stops one short of the full path: for "C:\a\b.txt" it tests "C:" and "C:\a". A bare drive
    // has nothing above it and passes.
    for (size_t n = 1; n < parts.size(); n++) {
        FileNode *f = FindFile(std::vector<std::string>(parts.begin(), parts.begin() + n));
        if (f == nullptr || !f->folder)
            return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

// Parses paths for the control functions by the same rules as the platform calls, but throws on a
// bad one instead of returning a code. A trailing backslash is dropped unnoticed.
std::vector<std::string> ControlParts(const std::string &path)
{
    std::vector<std::string> parts;
    bool trailing;
    if (FileParts(path.c_str(), &parts, &trailing) != ERROR_SUCCESS)
        throw std::invalid_argument("bad file path: " + path);
    return parts;
}

// Gives the live entry, file or folder, so callers change it in place; a path that is not there
// throws.
FileNode &ControlFile(const std::string &path)
{
    FileNode *f = FindFile(ControlParts(path));
    if (f == nullptr)
        throw std::out_of_range("no such file: " + path);
    return *f;
}

// Walks from the drive down and adds each level that is missing. Folders already there are left as
// they are, attributes included. If a file is in the way it throws, and the levels added before it
// remain.
void MakeFolders(const std::vector<std::string> &parts)
{
    for (size_t n = 1; n <= parts.size(); n++) {
        std::vector<std::string> sub(parts.begin(), parts.begin() + n);
        std::string key = Folded(Join(sub));
        auto it = W().files.find(key);
        if (it == W().files.end()) {
            FileNode f;
            f.path = Join(sub);
            f.folder = true;
            W().files[key] = f;
        } else if (!it->second.folder) {
            throw std::invalid_argument("a file stands where a folder is wanted: " + Join(sub));
        }
    }
}

} // namespace

void AddFolder(const std::string &path)
{
    MakeFolders(ControlParts(path));
}

void AddFile(const std::string &path, const std::string &contents, DWORD attributes)
{
    std::vector<std::string> parts = ControlParts(path);
    // The last component is the file itself, so only the folders above it are made.
    MakeFolders(std::vector<std::string>(parts.begin(), parts.end() - 1));
    std::string key = Folded(Join(parts));
    auto it = W().files.find(key);
    if (it != W().files.end() && it->second.folder)
        throw std::invalid_argument("a folder stands there: " + path);
    // An existing file is replaced whole by a fresh node, not merely given new contents and
    // attributes.
    FileNode f;
    f.path = Join(parts);
    f.attributes = attributes;
    f.contents = contents;
    W().files[key] = f;
}

void RemoveFile(const std::string &path)
{
    FileNode &f = ControlFile(path);
    if (f.folder)
        throw std::invalid_argument("a folder, not a file: " + path);
    W().files.erase(Folded(f.path));
}

void SetAttributes(const std::string &path, DWORD attributes)
{
    FileNode &f = ControlFile(path);
    // The directory bit is dropped because the folder flag alone says what an entry is;
    // GetFileAttributesA adds the bit back for folders.
    f.attributes = attributes & ~(DWORD)FILE_ATTRIBUTE_DIRECTORY;
}

void SetInUse(const std::string &path, bool inUse)
{
    FileNode &f = ControlFile(path);
    f.inUse = inUse;
    // Cancels any countdown from ReleaseAfterFailedDeletes, so a file set in use here stays so
    // until it is changed by another control call.
    f.releaseAfter = 0;
}

// Holds the file in use until DeleteFileA has failed on it n times with a sharing violation. With
// n = 2 the first two deletes fail, the second lets go, and a third can succeed. Zero or less
// leaves the file free at once.
void ReleaseAfterFailedDeletes(const std::string &path, int n)
{
    FileNode &f = ControlFile(path);
    f.inUse = n > 0;
    f.releaseAfter = n;
}

bool PathExists(const std::string &path)
{
    return FindFile(ControlParts(path)) != nullptr;
}

bool FileExists(const std::string &path)
{
    FileNode *f = FindFile(ControlParts(path));
    return f != nullptr && !f->folder;
}

bool FolderExists(const std::string &path)
{
    FileNode *f = FindFile(ControlParts(path));
    return f != nullptr && f->folder;
}

std::string FileContents(const std::string &path)
{
    FileNode &f = ControlFile(path);
    if (f.folder)
        throw std::out_of_range("a folder: " + path);
    return f.contents;
}

std::vector<std::string> ListPaths()
{
    std::vector<std::string> out;
    // Folders are listed along with files, in their stored spelling and not the folded key.
    for (const auto &entry : W().files)
        out.push_back(entry.second.path);
    return out;
}

// Rebuilt from the call log, so it gives the names as the successful calls recorded them, in call
// order. A file deleted, added again and deleted again appears twice; RemoveFile leaves no trace
// here.
std::vector<std::string> DeletedFiles()
{
    std::vector<std::string> out;
    for (const Call &c : W().log)
        if (c.operation == "DeleteFileA" && c.result != 0)
            out.push_back(c.args[0]);
    return out;
}

// Caps each WriteFile call, not the total; a negative value means no cap.
void SetWriteLimit(long bytes)
{
    W().writeLimit = bytes;
}

int OpenFileCount()
{
    return (int)W().fileHandles.size();
}

// Counts process and thread handles besides files, so a started process adds two until both are
// closed. Registry keys are counted separately by OpenKeyCount.
int OpenHandleCount()
{
    return (int)(W().fileHandles.size() + W().kernelHandles.size());
}

bool IsOpenHandle(uintptr_t handle)
{
    const World &w = W();
    return handle == (uintptr_t)CURRENT_PROCESS || w.fileHandles.count(handle) != 0 ||
           w.kernelHandles.count(handle) != 0 || w.keyHandles.count(handle) != 0;
}

const std::vector<FileCreation> &FileCreations()
{
    return W().fileCreations;
}

Descriptor FileDescriptor(const std::string &path)
{
    return ControlFile(path).descriptor;
}

void SetCurrentFolder(const std::string &path)
{
    // Stored unchecked. FileParts adds a backslash of its own, so a path given with one at the end
    // would make every relative path invalid.
    W().currentFolder = path;
}

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

// Deletes a file, never a folder. A missing folder above gives ERROR_PATH_NOT_FOUND and a missing
// file ERROR_FILE_NOT_FOUND, which is why the parents are checked first.
BOOL WINAPI DeleteFileA(LPCSTR lpFileName)
{
    DWORD error = 0;
    std::vector<std::string> args = {Text(lpFileName)};
    // A true result from Begin means this call is to fail with the code in error. It returns
    // before the file is looked at, so a countdown on the file does not move.
    if (Begin("DeleteFileA", ERROR_ACCESS_DENIED, &error)) {
        Record("DeleteFileA", args, FALSE, error);
        return FALSE;
    }
    std::vector<std::string> parts;
    bool trailing;
    FileNode *f = nullptr;
    error = FileParts(lpFileName, &parts, &trailing);
    if (error == ERROR_SUCCESS)
        error = CheckParents(parts);
    if (error == ERROR_SUCCESS) {
        f = FindFile(parts);
        if (f == nullptr)
            error = ERROR_FILE_NOT_FOUND;
        else if (f->folder)
            error = ERROR_ACCESS_DENIED;
        else if (trailing)
            error = ERROR_INVALID_NAME_CODE;
        else if (f->attributes & FILE_ATTRIBUTE_READONLY)
            error = ERROR_ACCESS_DENIED;
        else if (f->inUse || f->openHandles > 0) {
            error = ERROR_SHARING_VIOLATION;
            // Only this branch counts down, so deletes refused as read-only use up none of the
            // failures. The release comes after the error is set: this call still fails and the
            // next one benefits. Open handles block a delete regardless of the countdown.
            if (f->releaseAfter > 0 && --f->releaseAfter == 0)
                f->inUse = false;
        }
    }
    if (error == ERROR_SUCCESS)
        W().files.erase(Folded(Join(parts)));
    Record("DeleteFileA", args, error == ERROR_SUCCESS ? TRUE : FALSE, error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

// Reports a folder with the directory bit added and a file with its own bits. A file with none
// reports FILE_ATTRIBUTE_NORMAL, so success never returns zero for a file.
DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName)
{
    DWORD error = 0;
    std::vector<std::string> args = {Text(lpFileName)};
    if (Begin("GetFileAttributesA", ERROR_ACCESS_DENIED, &error)) {
        Record("GetFileAttributesA", args, (int64_t)INVALID_FILE_ATTRIBUTES, error);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::vector<std::string> parts;
    bool trailing;
    DWORD result = INVALID_FILE_ATTRIBUTES;
    error = FileParts(lpFileName, &parts, &trailing);
    if (error == ERROR_SUCCESS)
        error = CheckParents(parts);
    if (error == ERROR_SUCCESS) {
        FileNode *f = FindFile(parts);
        if (f == nullptr)
            error = ERROR_FILE_NOT_FOUND;
        else if (f->folder)
            result = FILE_ATTRIBUTE_DIRECTORY | f->attributes;
        else if (trailing)
            error = ERROR_INVALID_NAME_CODE;
        else
            result = f->attributes != 0 ? f->attributes : (DWORD)FILE_ATTRIBUTE_NORMAL;
    }
    Record("GetFileAttributesA", args, (int64_t)result, error);
    return result;
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    World &w = W();
    DWORD error = 0;
    FileCreation creation{Text(lpFileName), false, Descriptor()};
    std::vector<std::string> args = {creation.path, std::to_string(dwCreationDisposition),
                                     lpSecurityAttributes != nullptr &&
                                             lpSecurityAttributes->lpSecurityDescriptor != nullptr
                                         ? "descriptor"
                                         : "no descriptor"};
    /* Read whatever else is refused, so that every call's descriptor is on record. */
    DWORD descriptorError = ReadDescriptor(lpSecurityAttributes, &creation.descriptor);
    if (Begin("CreateFileA", ERROR_ACCESS_DENIED, &error)) {
        w.fileCreations.push_back(creation);
        Record("CreateFileA", args, (int64_t)(intptr_t)INVALID_HANDLE_VALUE, error);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> parts;
    bool trailing;
    FileNode *f = nullptr;
    bool createNew = dwCreationDisposition == CREATE_NEW;
    if (dwDesiredAccess != (DWORD)GENERIC_WRITE ||
        (dwCreationDisposition != CREATE_ALWAYS && !createNew) || dwShareMode != 0 ||
        hTemplateFile != nullptr)
        error = ERROR_INVALID_PARAMETER;
    else
        error = FileParts(lpFileName, &parts, &trailing);
    if (error == ERROR_SUCCESS)
        error = CheckParents(parts);
    if (error == ERROR_SUCCESS) {
        f = FindFile(parts);
        if (trailing)
            error = ERROR_INVALID_NAME_CODE;
        else if (f != nullptr && createNew)
            error = ERROR_FILE_EXISTS;
        else if (f != nullptr && f->folder)
            error = ERROR_ACCESS_DENIED;
        else if (f != nullptr && (f->attributes & FILE_ATTRIBUTE_READONLY))
            error = ERROR_ACCESS_DENIED;
        else if (f != nullptr && (f->attributes & FILE_ATTRIBUTE_HIDDEN) &&
                 !(dwFlagsAndAttributes & FILE_ATTRIBUTE_HIDDEN))
            error = ERROR_ACCESS_DENIED;
        else if (f != nullptr && (f->inUse || f->openHandles > 0))
            error = ERROR_SHARING_VIOLATION;
    }
    /* A new file takes its descriptor; one that exists keeps its own, and the descriptor is not read. */
    if (error == ERROR_SUCCESS && f == nullptr)
        error = descriptorError != ERROR_SUCCESS ? descriptorError : OwnerError(creation.descriptor);
    if (error != ERROR_SUCCESS) {
        w.fileCreations.push_back(creation);
        Record("CreateFileA", args, (int64_t)(intptr_t)INVALID_HANDLE_VALUE, error);
        return INVALID_HANDLE_VALUE;
    }
    std::string key = Folded(Join(parts));
    bool existed = f != nullptr;
    if (f == nullptr) {
        FileNode created;
        created.path = Join(parts);
        created.attributes = FILE_ATTRIBUTE_ARCHIVE;
        created.descriptor = creation.descriptor;
        w.files[key] = created;
        f = &w.files[key];
        creation.created = true;
    } else {
        f->contents.clear();
    }
    w.fileCreations.push_back(creation);
    f->openHandles++;
    uintptr_t handle = NewHandle();
    w.fileHandles[handle] = key;
    /* CREATE_ALWAYS says whether the file was there; a success sets 0 otherwise. */
    Record("CreateFileA", args, (int64_t)handle, existed ? ERROR_ALREADY_EXISTS : 0);
    return (HANDLE)handle;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    World &w = W();
    DWORD error = 0;
    /* An open handle of another kind is only the wrong type (ERROR_INVALID_HANDLE). */
    if (!IsOpenHandle((uintptr_t)hFile))
        MisusedHandle("WriteFile", (uintptr_t)hFile, "an open file");
    /* "This parameter can be NULL only when the lpOverlapped parameter is not NULL." */
    if (lpNumberOfBytesWritten == nullptr && lpOverlapped == nullptr)
        throw Misuse("WriteFile: lpNumberOfBytesWritten NULL without lpOverlapped, which "
                     "Windows writes the count through");
    auto it = w.fileHandles.find((uintptr_t)hFile);
    std::string path = it == w.fileHandles.end() ? "" : w.files[it->second].path;
    std::string data = lpBuffer == nullptr
                           ? std::string()
                           : std::string((const char *)lpBuffer, nNumberOfBytesToWrite);
    std::vector<std::string> args = {path, data};
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = 0;
    if (Begin("WriteFile", ERROR_DISK_FULL_CODE, &error)) {
        Record("WriteFile", args, FALSE, error);
        return FALSE;
    }
    if (it == w.fileHandles.end())
        error = ERROR_INVALID_HANDLE;
    else if (lpBuffer == nullptr || lpOverlapped != nullptr)
        error = ERROR_INVALID_PARAMETER;
    if (error != ERROR_SUCCESS) {
        Record("WriteFile", args, FALSE, error);
        return FALSE;
    }
    size_t count = data.size();
    if (w.writeLimit >= 0 && count > (size_t)w.writeLimit)
        count = (size_t)w.writeLimit;
    w.files[it->second].contents.append(data, 0, count);
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = (DWORD)count;
    Record("WriteFile", args, TRUE, 0);
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    World &w = W();
    DWORD error = 0;
    auto it = w.fileHandles.find((uintptr_t)hObject);
    auto kernel = w.kernelHandles.find((uintptr_t)hObject);
    /*
     * A handle closed already or never opened stops the test, as it stops
     * under Application Verifier; so does a key, which RegCloseKey closes
     * (CloseHandle's page lists the objects it closes, and keys are none).
     */
    if (hObject != CURRENT_PROCESS && it == w.fileHandles.end() && kernel == w.kernelHandles.end())
        MisusedHandle("CloseHandle", (uintptr_t)hObject, "an open file, token, process or thread");
    bool failed = Begin("CloseHandle", ERROR_INVALID_HANDLE, &error);
    if (hObject == CURRENT_PROCESS) {
        /* "Calling the CloseHandle function with a pseudo handle has no effect." */
        Record("CloseHandle", {"current process"}, failed ? FALSE : TRUE, failed ? error : 0);
        return failed ? FALSE : TRUE;
    }
    if (kernel != w.kernelHandles.end()) {
        std::string what = kernel->second;
        w.kernelHandles.erase(kernel);
        Record("CloseHandle", {what}, failed ? FALSE : TRUE, failed ? error : 0);
        return failed ? FALSE : TRUE;
    }
    auto file = w.files.find(it->second);
    std::string path = file != w.files.end() ? file->second.path : std::string();
    if (file != w.files.end())
        file->second.openHandles--;
    w.fileHandles.erase(it);
    Record("CloseHandle", {path}, failed ? FALSE : TRUE, failed ? error : 0);
    return failed ? FALSE : TRUE;
}
