/*
 * The simulated Windows: an in-memory registry, file system, shell and
 * message boxes behind the subset of the platform that the program calls,
 * with the log, the fault injection and the seeding of control.h.
 */
#include "platform/host/control.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace host {
namespace {

#include "oem_tables.inc"

const DWORD ERROR_DISK_FULL_CODE = 112;
const DWORD ERROR_INVALID_NAME_CODE = 123;
const DWORD ERROR_BAD_PATHNAME_CODE = 161;
const DWORD ERROR_KEY_DELETED_CODE = 1018;
const DWORD SE_ERR_NOASSOC_CODE = 31;
const HRESULT E_INVALIDARG_CODE = (HRESULT)0x80070057;
const std::string NULL_TEXT = "<null>";

HRESULT FromWin32(DWORD error)
{
    return (HRESULT)(0x80070000u | (error & 0xFFFFu));
}

/* Upper case for comparisons: ASCII and the Latin-1 letters of 1252. */
unsigned char Fold(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return (unsigned char)(c - 'a' + 'A');
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return (unsigned char)(c - 0x20);
    return c;
}

std::vector<std::string> Split(const std::string &s)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : s) {
        if (c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

std::string Join(const std::vector<std::string> &parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i != 0)
            out += '\\';
        out += parts[i];
    }
    return out;
}

std::string Text(const char *s)
{
    return s == nullptr ? NULL_TEXT : std::string(s);
}

/* What a buffer holds, up to its terminator or capacity bytes. */
std::string Held(const char *buffer, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && buffer[n] != '\0')
        n++;
    return std::string(buffer, n);
}

/* ---------------------------------------------------------------- state */

struct KeyNode {
    std::string name; /* the view name: what the enumeration shows */
    bool unrepresentable = false;
    unsigned flags = 0;
    bool deleted = false;
    KeyNode *parent = nullptr;
    std::vector<std::shared_ptr<KeyNode>> children; /* sorted by folded name */
};

struct FileNode {
    std::string path; /* as spelt when created */
    bool folder = false;
    DWORD attributes = 0;
    std::string contents;
    bool inUse = false;
    int releaseAfter = 0; /* failed deletions left until released; 0: none */
    int openHandles = 0;
};

struct Fault {
    int from;
    bool onwards;
    DWORD error;
};

struct World {
    std::shared_ptr<KeyNode> machine, user;
    std::map<uintptr_t, std::shared_ptr<KeyNode>> keyHandles;
    uintptr_t nextHandle = 0x1000;
    bool keyPathLimit = false;

    std::map<std::string, FileNode> files; /* by folded path */
    std::map<uintptr_t, std::string> fileHandles; /* handle -> folded path */
    long writeLimit = -1;
    std::string currentFolder;

    std::map<int, std::string> folders;
    std::string modulePath, tempPath, garbage;

    std::vector<int> answers;
    size_t nextAnswer = 0;
    std::vector<Box> boxes;
    std::function<void(const Box &, size_t)> boxHook;

    std::vector<ShellCall> shells;
    std::string output;
    int oemCodePage = 437;

    std::vector<Call> log;
    size_t callLimit = 100000;
    std::map<std::string, int> counts;
    std::map<std::string, std::vector<Fault>> faults;
    DWORD lastError = 0;
};

World &W()
{
    static World world;
    return world;
}

const std::vector<std::string> &AllOperations()
{
    static const std::vector<std::string> names = {
        "MessageBoxA",      "CharToOemA",         "OemToCharA",    "RegDeleteKeyA",
        "RegOpenKeyExA",
        "RegEnumKeyExA",    "RegCloseKey",        "lstrlenA",      "SHGetFolderPathA",
        "ShellExecuteA",    "GetModuleFileNameA", "GetTempPathA",  "DeleteFileA",
        "GetFileAttributesA", "CreateFileA",      "WriteFile",     "CloseHandle",
        "HostPrintf"};
    return names;
}

bool Failable(const std::string &op)
{
    const std::vector<std::string> &all = AllOperations();
    return op != "lstrlenA" && op != "CharToOemA" && op != "OemToCharA" &&
           std::find(all.begin(), all.end(), op) != all.end();
}

/*
 * Starts a call: counts it, checks the runaway limit and tells whether an
 * injected fault hits it (with its error, or fallback when the test gave 0).
 */
bool Begin(const char *op, DWORD fallback, DWORD *error)
{
    World &w = W();
    if (w.log.size() >= w.callLimit)
        throw RunawayError(std::string("call limit reached at ") + op);
    int n = ++w.counts[op];
    auto it = w.faults.find(op);
    if (it != w.faults.end()) {
        for (const Fault &f : it->second) {
            if (n == f.from || (f.onwards && n > f.from)) {
                *error = f.error != 0 ? f.error : fallback;
                return true;
            }
        }
    }
    return false;
}

void Record(const char *op, std::vector<std::string> args, int64_t result, DWORD error,
            const std::string &detail = std::string())
{
    World &w = W();
    w.lastError = error;
    w.log.push_back(Call{op, std::move(args), result, error, detail});
}

/* ------------------------------------------------------------- registry */

std::shared_ptr<KeyNode> RootNode(HKEY root)
{
    if (root == HKEY_LOCAL_MACHINE)
        return W().machine;
    if (root == HKEY_CURRENT_USER)
        return W().user;
    return nullptr;
}

std::string KeyPath(const KeyNode *node)
{
    std::vector<std::string> parts;
    for (const KeyNode *k = node; k->parent != nullptr; k = k->parent)
        parts.push_back(k->unrepresentable ? UNREPRESENTABLE + k->name : k->name);
    std::reverse(parts.begin(), parts.end());
    return Join(parts);
}

std::string RootName(const KeyNode *node)
{
    const KeyNode *k = node;
    while (k->parent != nullptr)
        k = k->parent;
    return k->name;
}

std::string KeyText(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    auto it = W().keyHandles.find((uintptr_t)key);
    if (it == W().keyHandles.end())
        return "handle:?";
    std::string path = KeyPath(it->second.get());
    return "handle:" + RootName(it->second.get()) + (path.empty() ? "" : "\\" + path);
}

/* The key a handle or root stands for; null when unknown. */
std::shared_ptr<KeyNode> Resolve(HKEY key)
{
    std::shared_ptr<KeyNode> root = RootNode(key);
    if (root)
        return root;
    auto it = W().keyHandles.find((uintptr_t)key);
    return it == W().keyHandles.end() ? nullptr : it->second;
}

/*
 * Finds a child by name. The program's calls (control false) never reach a
 * key the ANSI view cannot show; the control API names one with the
 * UNREPRESENTABLE prefix.
 */
std::shared_ptr<KeyNode> Child(const KeyNode *node, const std::string &part, bool control)
{
    bool wantUnrepresentable = control && part.compare(0, 1, UNREPRESENTABLE) == 0;
    std::string name = wantUnrepresentable ? part.substr(1) : part;
    for (const std::shared_ptr<KeyNode> &c : node->children)
        if (c->unrepresentable == wantUnrepresentable && SameName(c->name, name))
            return c;
    return nullptr;
}

/* Splits a key path as the registry reads it: one trailing backslash is allowed. */
LONG KeyParts(const char *path, std::vector<std::string> *parts)
{
    parts->clear();
    if (path == nullptr || path[0] == '\0')
        return ERROR_SUCCESS;
    std::vector<std::string> split = Split(path);
    if (split.size() > 1 && split.back().empty())
        split.pop_back();
    for (const std::string &p : split)
        if (p.empty())
            return (LONG)ERROR_BAD_PATHNAME_CODE;
    *parts = split;
    return ERROR_SUCCESS;
}

/* Walks from base along parts; ERROR_SUCCESS and the key, or the error. */
LONG Walk(const std::shared_ptr<KeyNode> &base, const std::vector<std::string> &parts, bool control,
          std::shared_ptr<KeyNode> *found)
{
    std::shared_ptr<KeyNode> node = base;
    for (const std::string &p : parts) {
        node = Child(node.get(), p, control);
        if (!node)
            return ERROR_FILE_NOT_FOUND;
    }
    *found = node;
    return ERROR_SUCCESS;
}

void InsertChild(KeyNode *parent, const std::shared_ptr<KeyNode> &child)
{
    child->parent = parent;
    std::string key = Folded(child->name);
    auto at = std::find_if(parent->children.begin(), parent->children.end(),
                           [&](const std::shared_ptr<KeyNode> &c) { return Folded(c->name) > key; });
    parent->children.insert(at, child);
}

std::shared_ptr<KeyNode> ControlKey(HKEY root, const std::string &path)
{
    std::shared_ptr<KeyNode> base = RootNode(root);
    if (!base)
        throw std::invalid_argument("not a predefined root");
    std::vector<std::string> parts;
    if (KeyParts(path.c_str(), &parts) != ERROR_SUCCESS)
        throw std::invalid_argument("bad key path: " + path);
    std::shared_ptr<KeyNode> found;
    if (Walk(base, parts, true, &found) != ERROR_SUCCESS)
        return nullptr;
    return found;
}

void MarkDeleted(KeyNode *node)
{
    node->deleted = true;
    for (const std::shared_ptr<KeyNode> &c : node->children)
        MarkDeleted(c.get());
}

void ListBelow(const KeyNode *node, std::vector<std::string> *out)
{
    for (const std::shared_ptr<KeyNode> &c : node->children) {
        out->push_back(KeyPath(c.get()));
        ListBelow(c.get(), out);
    }
}

/* ---------------------------------------------------------- file system */

/*
 * Splits a file path into its components, the drive first, resolving a
 * relative path against the current folder. trailing is set when the path
 * ended in a backslash. ERROR_SUCCESS or the error the call reports.
 */
DWORD FileParts(const char *path, std::vector<std::string> *parts, bool *trailing)
{
    parts->clear();
    *trailing = false;
    if (path == nullptr || path[0] == '\0')
        return ERROR_PATH_NOT_FOUND;
    std::string full(path);
    bool absolute = full.size() >= 3 && full[1] == ':' && full[2] == '\\';
    if (!absolute)
        full = W().currentFolder + "\\" + full;
    std::vector<std::string> split = Split(full);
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
            if (c == '?' || c == '*' || c == '"' || c == '<' || c == '>' || c == '|' ||
                (c == ':' && !(i == 0 && j == 1)) || (unsigned char)c < 0x20)
                return ERROR_INVALID_NAME_CODE;
        }
    }
    if (split[0].size() != 2 || split[0][1] != ':')
        return ERROR_INVALID_NAME_CODE;
    split[0][0] = (char)Fold((unsigned char)split[0][0]);
    *parts = split;
    return ERROR_SUCCESS;
}

FileNode *FindFile(const std::vector<std::string> &parts)
{
    auto it = W().files.find(Folded(Join(parts)));
    return it == W().files.end() ? nullptr : &it->second;
}

/* ERROR_SUCCESS when every folder above parts exists, else ERROR_PATH_NOT_FOUND. */
DWORD CheckParents(const std::vector<std::string> &parts)
{
    for (size_t n = 1; n < parts.size(); n++) {
        FileNode *f = FindFile(std::vector<std::string>(parts.begin(), parts.begin() + n));
        if (f == nullptr || !f->folder)
            return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

std::vector<std::string> ControlParts(const std::string &path)
{
    std::vector<std::string> parts;
    bool trailing;
    if (FileParts(path.c_str(), &parts, &trailing) != ERROR_SUCCESS)
        throw std::invalid_argument("bad file path: " + path);
    return parts;
}

FileNode &ControlFile(const std::string &path)
{
    FileNode *f = FindFile(ControlParts(path));
    if (f == nullptr)
        throw std::out_of_range("no such file: " + path);
    return *f;
}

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

/* Writes text into a buffer of capacity bytes, terminated only when it fits. */
void Fill(char *buffer, size_t capacity, const std::string &text)
{
    size_t n = std::min(capacity, text.size() + 1);
    for (size_t i = 0; i < n; i++)
        buffer[i] = i < text.size() ? text[i] : '\0';
}

} // namespace

/* ================================================================ control */

void Reset()
{
    World &w = W();
    w = World();
    w.machine = std::make_shared<KeyNode>();
    w.machine->name = "HKEY_LOCAL_MACHINE";
    w.user = std::make_shared<KeyNode>();
    w.user->name = "HKEY_CURRENT_USER";
    w.currentFolder = "C:\\Users\\user";
    w.garbage = "C:\\Garbage\\left by a failed lookup";
    SetFolder(CSIDL_DESKTOP, "C:\\Users\\user\\Desktop");
    SetFolder(CSIDL_PROGRAMS, "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
    SetFolder(CSIDL_COMMON_PROGRAMS, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
    SetFolder(CSIDL_APPDATA, "C:\\Users\\user\\AppData\\Roaming");
    for (const auto &entry : w.folders)
        AddFolder(entry.second);
    SetModulePath("C:\\Program Files\\Tessavine\\uninstall.exe");
    AddFile(w.modulePath);
    SetTempPath("C:\\Users\\user\\AppData\\Local\\Temp\\");
    AddFolder(w.tempPath);
    AddFolder(w.currentFolder);
}

const std::vector<Call> &Log()
{
    return W().log;
}

std::vector<Call> CallsOf(const std::string &operation)
{
    std::vector<Call> out;
    for (const Call &c : W().log)
        if (c.operation == operation)
            out.push_back(c);
    return out;
}

int CallCount(const std::string &operation)
{
    return (int)CallsOf(operation).size();
}

std::map<std::string, int> CallCounts()
{
    std::map<std::string, int> counts;
    for (const Call &c : W().log)
        counts[c.operation]++;
    return counts;
}

long FirstCall(const std::string &operation, const std::string &firstArg)
{
    const std::vector<Call> &log = W().log;
    for (size_t i = 0; i < log.size(); i++)
        if (log[i].operation == operation &&
            (firstArg.empty() || (!log[i].args.empty() && log[i].args[0] == firstArg)))
            return (long)i;
    return -1;
}

long LastCall(const std::string &operation, const std::string &firstArg)
{
    const std::vector<Call> &log = W().log;
    for (size_t i = log.size(); i-- > 0;)
        if (log[i].operation == operation &&
            (firstArg.empty() || (!log[i].args.empty() && log[i].args[0] == firstArg)))
            return (long)i;
    return -1;
}

long FirstCallOfAny(std::initializer_list<const char *> operations)
{
    const std::vector<Call> &log = W().log;
    for (size_t i = 0; i < log.size(); i++)
        for (const char *op : operations)
            if (log[i].operation == op)
                return (long)i;
    return -1;
}

void SetCallLimit(size_t calls)
{
    W().callLimit = calls;
}

void FailCall(const std::string &operation, int n, DWORD error)
{
    if (!Failable(operation) || n < 1)
        throw std::invalid_argument("cannot fail " + operation);
    W().faults[operation].push_back(Fault{n, false, error});
}

void FailCallsFrom(const std::string &operation, int n, DWORD error)
{
    if (!Failable(operation) || n < 1)
        throw std::invalid_argument("cannot fail " + operation);
    W().faults[operation].push_back(Fault{n, true, error});
}

void ClearFaults()
{
    W().faults.clear();
}

bool CanFail(const std::string &operation)
{
    return Failable(operation);
}

const std::vector<std::string> &Operations()
{
    return AllOperations();
}

std::vector<CallRef> FailableCalls()
{
    std::vector<CallRef> out;
    std::map<std::string, int> seen;
    for (const Call &c : W().log) {
        int n = ++seen[c.operation];
        if (Failable(c.operation))
            out.push_back(CallRef{c.operation, n});
    }
    return out;
}

DWORD LastError()
{
    return W().lastError;
}

void AddKey(HKEY root, const std::string &path, unsigned flags)
{
    std::shared_ptr<KeyNode> node = RootNode(root);
    if (!node)
        throw std::invalid_argument("not a predefined root");
    std::vector<std::string> parts;
    if (KeyParts(path.c_str(), &parts) != ERROR_SUCCESS || parts.empty())
        throw std::invalid_argument("bad key path: " + path);
    for (const std::string &p : parts) {
        std::shared_ptr<KeyNode> next = Child(node.get(), p, true);
        if (!next) {
            next = std::make_shared<KeyNode>();
            next->unrepresentable = p.compare(0, 1, UNREPRESENTABLE) == 0;
            next->name = next->unrepresentable ? p.substr(1) : p;
            InsertChild(node.get(), next);
        }
        node = next;
    }
    node->flags = flags;
}

void SetKeyFlags(HKEY root, const std::string &path, unsigned flags)
{
    std::shared_ptr<KeyNode> node = ControlKey(root, path);
    if (!node)
        throw std::out_of_range("no such key: " + path);
    node->flags = flags;
}

std::string Folded(const std::string &s)
{
    std::string out(s);
    for (char &c : out)
        c = (char)Fold((unsigned char)c);
    return out;
}

bool SameName(const std::string &a, const std::string &b)
{
    return Folded(a) == Folded(b);
}

bool InSubtree(const std::string &path, const std::string &top)
{
    std::string p = Folded(path), t = Folded(top);
    return p == t || (p.size() > t.size() && p.compare(0, t.size(), t) == 0 && p[t.size()] == '\\');
}

bool KeyExists(HKEY root, const std::string &path)
{
    return ControlKey(root, path) != nullptr;
}

std::vector<std::string> ListKeys(HKEY root)
{
    std::vector<std::string> out;
    std::shared_ptr<KeyNode> node = RootNode(root);
    if (!node)
        throw std::invalid_argument("not a predefined root");
    ListBelow(node.get(), &out);
    return out;
}

std::vector<std::string> DeletedKeys(HKEY root)
{
    std::string rootText = root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    std::vector<std::string> out;
    for (const Call &c : W().log)
        if (c.operation == "RegDeleteKeyA" && c.result == ERROR_SUCCESS &&
            (c.args[0] == rootText || c.args[0].compare(0, 7 + rootText.size(), "handle:" + rootText) == 0))
            out.push_back(c.detail);
    return out;
}

void SetKeyPathLimit(bool on)
{
    W().keyPathLimit = on;
}

int OpenKeyCount()
{
    return (int)W().keyHandles.size();
}

void AddFolder(const std::string &path)
{
    MakeFolders(ControlParts(path));
}

void AddFile(const std::string &path, const std::string &contents, DWORD attributes)
{
    std::vector<std::string> parts = ControlParts(path);
    MakeFolders(std::vector<std::string>(parts.begin(), parts.end() - 1));
    std::string key = Folded(Join(parts));
    auto it = W().files.find(key);
    if (it != W().files.end() && it->second.folder)
        throw std::invalid_argument("a folder stands there: " + path);
    FileNode f;
    f.path = Join(parts);
    f.attributes = attributes;
    f.contents = contents;
    W().files[key] = f;
}

void SetAttributes(const std::string &path, DWORD attributes)
{
    FileNode &f = ControlFile(path);
    f.attributes = attributes & ~(DWORD)FILE_ATTRIBUTE_DIRECTORY;
}

void SetInUse(const std::string &path, bool inUse)
{
    FileNode &f = ControlFile(path);
    f.inUse = inUse;
    f.releaseAfter = 0;
}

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
    for (const auto &entry : W().files)
        out.push_back(entry.second.path);
    return out;
}

std::vector<std::string> DeletedFiles()
{
    std::vector<std::string> out;
    for (const Call &c : W().log)
        if (c.operation == "DeleteFileA" && c.result != 0)
            out.push_back(c.args[0]);
    return out;
}

void SetWriteLimit(long bytes)
{
    W().writeLimit = bytes;
}

int OpenFileCount()
{
    return (int)W().fileHandles.size();
}

void SetCurrentFolder(const std::string &path)
{
    W().currentFolder = path;
}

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

void QueueAnswers(std::initializer_list<int> answers)
{
    for (int a : answers)
        W().answers.push_back(a);
}

void QueueAnswer(int answer)
{
    W().answers.push_back(answer);
}

const std::vector<Box> &Boxes()
{
    return W().boxes;
}

void OnBox(std::function<void(const Box &box, size_t index)> hook)
{
    W().boxHook = std::move(hook);
}

const std::vector<ShellCall> &Shells()
{
    return W().shells;
}

std::string Output()
{
    return W().output;
}

void SetOemCodePage(int codePage)
{
    if (codePage != 437 && codePage != 850)
        throw std::invalid_argument("OEM code page 437 or 850");
    W().oemCodePage = codePage;
}

} // namespace host

/* ======================================================= the platform calls */

using namespace host;

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    World &w = W();
    DWORD error = 0;
    bool failed = Begin("MessageBoxA", ERROR_ACCESS_DENIED, &error);
    int answer = 0;
    if (!failed && w.nextAnswer < w.answers.size())
        answer = w.answers[w.nextAnswer++];
    w.boxes.push_back(Box{hWnd, Text(lpText), Text(lpCaption), uType, answer});
    Record("MessageBoxA", {Text(lpText), Text(lpCaption)}, answer, failed ? error : 0);
    if (w.boxHook) {
        /* The hook may queue answers or change the world; a copy keeps it alive meanwhile. */
        std::function<void(const Box &, size_t)> hook = w.boxHook;
        Box shown = w.boxes.back();
        hook(shown, w.boxes.size() - 1);
    }
    return answer;
}

/*
 * The two code-page conversions: ASCII stays, every byte above it goes
 * through table. They take a call count (for the log) but cannot be failed,
 * as the real calls do not fail on valid buffers.
 */
static BOOL ConvertCodePage(const char *op, const unsigned char *table, LPCSTR pSrc, LPSTR pDst)
{
    DWORD error = 0;
    Begin(op, 0, &error);
    if (pSrc == nullptr || pDst == nullptr) {
        Record(op, {Text(pSrc), ""}, FALSE, ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string source(pSrc);
    std::string result;
    for (unsigned char c : source)
        result += (char)(c < 0x80 ? c : table[c - 0x80]);
    memcpy(pDst, result.c_str(), result.size() + 1);
    Record(op, {source, result}, TRUE, 0);
    return TRUE;
}

BOOL WINAPI CharToOemA(LPCSTR pSrc, LPSTR pDst)
{
    return ConvertCodePage("CharToOemA", W().oemCodePage == 850 ? kAnsiToOem850 : kAnsiToOem437,
                           pSrc, pDst);
}

BOOL WINAPI OemToCharA(LPCSTR pSrc, LPSTR pDst)
{
    return ConvertCodePage("OemToCharA", W().oemCodePage == 850 ? kOem850ToAnsi : kOem437ToAnsi,
                           pSrc, pDst);
}

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    World &w = W();
    DWORD error = 0;
    std::vector<std::string> args = {KeyText(hKey), Text(lpSubKey)};
    if (Begin("RegDeleteKeyA", ERROR_ACCESS_DENIED, &error)) {
        Record("RegDeleteKeyA", args, (LONG)error, error);
        return (LONG)error;
    }
    LONG result = ERROR_SUCCESS;
    std::shared_ptr<KeyNode> base = Resolve(hKey);
    std::shared_ptr<KeyNode> node;
    std::vector<std::string> parts;
    if (lpSubKey == nullptr)
        result = ERROR_INVALID_PARAMETER;
    else if (!base)
        result = ERROR_INVALID_HANDLE;
    else if (base->deleted)
        result = (LONG)ERROR_KEY_DELETED_CODE;
    else if (w.keyPathLimit && strlen(lpSubKey) > 260)
        result = ERROR_MORE_DATA;
    else if ((result = KeyParts(lpSubKey, &parts)) == ERROR_SUCCESS &&
             (result = Walk(base, parts, false, &node)) == ERROR_SUCCESS) {
        if (node->parent == nullptr || !node->children.empty() || (node->flags & DENY_DELETE))
            result = ERROR_ACCESS_DENIED;
    }
    std::string detail;
    if (result == ERROR_SUCCESS) {
        detail = KeyPath(node.get());
        KeyNode *parent = node->parent;
        auto &siblings = parent->children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), node));
        MarkDeleted(node.get());
        node->parent = nullptr;
    }
    Record("RegDeleteKeyA", args, result, (DWORD)result, detail);
    return result;
}

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult)
{
    World &w = W();
    DWORD error = 0;
    (void)samDesired;
    std::vector<std::string> args = {KeyText(hKey), Text(lpSubKey)};
    if (phkResult != nullptr)
        *phkResult = nullptr;
    if (Begin("RegOpenKeyExA", ERROR_ACCESS_DENIED, &error)) {
        Record("RegOpenKeyExA", args, (LONG)error, error);
        return (LONG)error;
    }
    LONG result = ERROR_SUCCESS;
    std::shared_ptr<KeyNode> base = Resolve(hKey);
    std::shared_ptr<KeyNode> node;
    std::vector<std::string> parts;
    if (phkResult == nullptr || ulOptions != 0)
        result = ERROR_INVALID_PARAMETER;
    else if (!base)
        result = ERROR_INVALID_HANDLE;
    else if (base->deleted)
        result = (LONG)ERROR_KEY_DELETED_CODE;
    else if (w.keyPathLimit && lpSubKey != nullptr && strlen(lpSubKey) > 260)
        result = ERROR_MORE_DATA;
    else if ((result = KeyParts(lpSubKey, &parts)) == ERROR_SUCCESS &&
             (result = Walk(base, parts, false, &node)) == ERROR_SUCCESS) {
        if (node->flags & DENY_OPEN)
            result = ERROR_ACCESS_DENIED;
    }
    std::string detail;
    if (result == ERROR_SUCCESS) {
        uintptr_t handle = w.nextHandle;
        w.nextHandle += 4;
        w.keyHandles[handle] = node;
        *phkResult = (HKEY)handle;
        detail = KeyPath(node.get());
    }
    Record("RegOpenKeyExA", args, result, (DWORD)result, detail);
    return result;
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                          LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                          PFILETIME lpftLastWriteTime)
{
    DWORD error = 0;
    std::vector<std::string> args = {KeyText(hKey), std::to_string(dwIndex), ""};
    if (Begin("RegEnumKeyExA", ERROR_ACCESS_DENIED, &error)) {
        Record("RegEnumKeyExA", args, (LONG)error, error);
        return (LONG)error;
    }
    LONG result = ERROR_SUCCESS;
    std::shared_ptr<KeyNode> node = Resolve(hKey);
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr ||
        (lpClass != nullptr && lpcchClass == nullptr))
        result = ERROR_INVALID_PARAMETER;
    else if (!node)
        result = ERROR_INVALID_HANDLE;
    else if (node->deleted)
        result = (LONG)ERROR_KEY_DELETED_CODE;
    else if (dwIndex >= node->children.size())
        result = ERROR_NO_MORE_ITEMS;
    else {
        const std::string &name = node->children[dwIndex]->name;
        if (name.size() + 1 > *lpcchName) {
            result = ERROR_MORE_DATA;
        } else {
            memcpy(lpName, name.c_str(), name.size() + 1);
            *lpcchName = (DWORD)name.size();
            if (lpClass != nullptr && *lpcchClass > 0) {
                lpClass[0] = '\0';
                *lpcchClass = 0;
            }
            if (lpftLastWriteTime != nullptr) {
                lpftLastWriteTime->dwLowDateTime = 0xD53E8000;
                lpftLastWriteTime->dwHighDateTime = 0x01D9F000;
            }
            args[2] = name;
        }
    }
    Record("RegEnumKeyExA", args, result, (DWORD)result);
    return result;
}

LONG WINAPI RegCloseKey(HKEY hKey)
{
    World &w = W();
    DWORD error = 0;
    std::vector<std::string> args = {KeyText(hKey)};
    bool failed = Begin("RegCloseKey", ERROR_ACCESS_DENIED, &error);
    LONG result = ERROR_SUCCESS;
    if (RootNode(hKey)) {
        /* Closing a predefined root is allowed and does nothing. */
    } else if (w.keyHandles.erase((uintptr_t)hKey) == 0) {
        result = ERROR_INVALID_HANDLE;
    }
    if (failed)
        result = (LONG)error;
    Record("RegCloseKey", args, result, (DWORD)result);
    return result;
}

int WINAPI lstrlenA(LPCSTR lpString)
{
    DWORD error = 0;
    Begin("lstrlenA", 0, &error);
    int length = lpString == nullptr ? 0 : (int)strlen(lpString);
    Record("lstrlenA", {Text(lpString)}, length, 0);
    return length;
}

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

BOOL WINAPI DeleteFileA(LPCSTR lpFileName)
{
    DWORD error = 0;
    std::vector<std::string> args = {Text(lpFileName)};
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
            if (f->releaseAfter > 0 && --f->releaseAfter == 0)
                f->inUse = false;
        }
    }
    if (error == ERROR_SUCCESS)
        W().files.erase(Folded(Join(parts)));
    Record("DeleteFileA", args, error == ERROR_SUCCESS ? TRUE : FALSE, error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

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
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    std::vector<std::string> args = {Text(lpFileName)};
    if (Begin("CreateFileA", ERROR_ACCESS_DENIED, &error)) {
        Record("CreateFileA", args, (int64_t)(intptr_t)INVALID_HANDLE_VALUE, error);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> parts;
    bool trailing;
    FileNode *f = nullptr;
    if (dwDesiredAccess != (DWORD)GENERIC_WRITE || dwCreationDisposition != CREATE_ALWAYS ||
        dwShareMode != 0)
        error = ERROR_INVALID_PARAMETER;
    else
        error = FileParts(lpFileName, &parts, &trailing);
    if (error == ERROR_SUCCESS)
        error = CheckParents(parts);
    if (error == ERROR_SUCCESS) {
        f = FindFile(parts);
        if (trailing)
            error = ERROR_INVALID_NAME_CODE;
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
    if (error != ERROR_SUCCESS) {
        Record("CreateFileA", args, (int64_t)(intptr_t)INVALID_HANDLE_VALUE, error);
        return INVALID_HANDLE_VALUE;
    }
    std::string key = Folded(Join(parts));
    if (f == nullptr) {
        FileNode created;
        created.path = Join(parts);
        created.attributes = FILE_ATTRIBUTE_ARCHIVE;
        w.files[key] = created;
        f = &w.files[key];
    } else {
        f->contents.clear();
    }
    f->openHandles++;
    uintptr_t handle = w.nextHandle;
    w.nextHandle += 4;
    w.fileHandles[handle] = key;
    Record("CreateFileA", args, (int64_t)handle, 0);
    return (HANDLE)handle;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    World &w = W();
    DWORD error = 0;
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
    std::string path = it == w.fileHandles.end() ? "" : w.files[it->second].path;
    bool failed = Begin("CloseHandle", ERROR_INVALID_HANDLE, &error);
    if (it == w.fileHandles.end()) {
        Record("CloseHandle", {path}, FALSE, ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto file = w.files.find(it->second);
    if (file != w.files.end())
        file->second.openHandles--;
    w.fileHandles.erase(it);
    Record("CloseHandle", {path}, failed ? FALSE : TRUE, failed ? error : 0);
    return failed ? FALSE : TRUE;
}

int HostPrintf(const char *format, ...)
{
    DWORD error = 0;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(needed > 0 ? (size_t)needed : 0, '\0');
    if (needed > 0)
        vsnprintf(&text[0], text.size() + 1, format, args);
    va_end(args);
    if (Begin("HostPrintf", 0, &error)) {
        Record("HostPrintf", {text}, -1, 0);
        return -1;
    }
    W().output += text;
    Record("HostPrintf", {text}, needed, 0);
    return needed;
}
