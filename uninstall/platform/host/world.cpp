/*
 * The world every area keeps its state in, Reset() to the default layout,
 * the call log and its queries, the runaway limit, the fault injection and
 * the name comparison that the registry and the file system share.
 */
#include "platform/host/world.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace host {
namespace {

/*
 * How a call leaves the thread's last error, which Record() applies to
 * the error it is given.
 */
enum LastErrorRule {
    ON_FAILURE, /* sets it when the call fails; a success leaves it as it was */
    ALWAYS,     /* sets it on success too: 0, or the code the call documents */
    NEVER,      /* returns its result or error code and leaves the last error alone */
};

struct Operation {
    const char *name;
    bool failable;
    LastErrorRule lastError;
};

/*
 * Every simulated operation, as the log names it, whether a test can make
 * it fail, and its rule for the last error: what the Win32 reference
 * documents for the call, and where it says nothing, what Wine does. A
 * program that reads GetLastError after a call that succeeded reads what
 * an earlier call left, unless the call is one of the ALWAYS ones.
 */
const Operation OPERATIONS[] = {
    /* "If the function fails, the return value is zero ... call GetLastError." */
    {"MessageBoxA", true, ON_FAILURE},
    /*
     * The registry calls return "a nonzero error code defined in
     * Winerror.h" and promise no last error; Wine only converts the
     * status it got into the code it returns.
     */
    {"RegDeleteKeyA", true, NEVER},
    {"RegOpenKeyExA", true, NEVER},
    {"RegEnumKeyExA", true, NEVER},
    {"RegCloseKey", true, NEVER},
    /* Nothing documented; Wine sets ERROR_INVALID_PARAMETER when the string cannot be read (null). */
    {"lstrlenA", false, ON_FAILURE},
    /* Returns an HRESULT; no last error documented. */
    {"SHGetFolderPathA", true, NEVER},
    /*
     * "If the buffer is too small ... the function returns nSize, and the
     * function sets the last error to ERROR_INSUFFICIENT_BUFFER"; a failure
     * sets its error. For a path that fits nothing is documented, yet
     * Wine's conformance test finds it reset to 0 on every Windows after
     * XP SP3, and Wine does the same.
     */
    {"GetModuleFileNameA", true, ALWAYS},
    /*
     * These three and the file calls below: "If the function fails, the
     * return value is zero ... call GetLastError." A buffer too small is
     * no failure: the size it needs comes back, and nothing is set.
     */
    {"GetTempPathA", true, ON_FAILURE},
    {"GetSystemDirectoryA", true, ON_FAILURE},
    {"GetSystemWindowsDirectoryA", true, ON_FAILURE},
    {"DeleteFileA", true, ON_FAILURE},
    /* INVALID_FILE_ATTRIBUTES is its failure. */
    {"GetFileAttributesA", true, ON_FAILURE},
    /*
     * CREATE_ALWAYS and OPEN_ALWAYS: a file that existed gives "the
     * function succeeds, and last-error code is set to ERROR_ALREADY_EXISTS
     * (183)", a new one "the last-error code is set to zero". CREATE_NEW and
     * the other dispositions document nothing on success; Wine sets 0.
     */
    {"CreateFileA", true, ALWAYS},
    {"WriteFile", true, ON_FAILURE},
    {"CloseHandle", true, ON_FAILURE},
    {"GetLastError", false, NEVER},
    {"GetCurrentProcess", false, NEVER},
    /* The security calls: "If the function fails, the return value is zero ... call GetLastError." */
    {"OpenProcessToken", true, ON_FAILURE},
    {"GetTokenInformation", true, ON_FAILURE},
    {"CreateWellKnownSid", true, ON_FAILURE},
    {"InitializeAcl", true, ON_FAILURE},
    {"AddAccessAllowedAceEx", true, ON_FAILURE},
    {"InitializeSecurityDescriptor", true, ON_FAILURE},
    {"SetSecurityDescriptorOwner", true, ON_FAILURE},
    {"SetSecurityDescriptorDacl", true, ON_FAILURE},
    {"SetSecurityDescriptorControl", true, ON_FAILURE},
    /* RtlGenRandom documents TRUE or FALSE only; Wine sets NTE_FAIL when it fails. */
    {"SystemFunction036", true, ON_FAILURE},
    /* "If the function fails, the return value is zero ... call GetLastError." */
    {"CreateProcessA", true, ON_FAILURE},
    /* The C runtime's printf: it reports through errno, never the last error. */
    {"HostPrintf", true, NEVER},
    /*
     * Its page says to call GetLastError after a zero, yet zero is its
     * answer for every byte that is no lead byte; Wine sets nothing.
     */
    {"IsDBCSLeadByte", false, NEVER},
    /*
     * "If the function fails, the return value is zero ... call
     * GetLastError": ERROR_INVALID_PARAMETER for a page it does not know.
     */
    {"GetCPInfo", true, ON_FAILURE},
    /* "If the function fails, the return value is zero ... call GetLastError." */
    {"MultiByteToWideChar", true, ON_FAILURE},
};

const Operation *FindOperation(const std::string &name)
{
    for (const Operation &o : OPERATIONS)
        if (name == o.name)
            return &o;
    return nullptr;
}

/*
 * The rule of the operation a call names, looked up by the address of the
 * name it passed first: a fuzzer's run makes thousands of calls of a few
 * kinds, and comparing every name as text cost a tenth of its time.
 */
LastErrorRule RuleOf(const char *op)
{
    static std::vector<std::pair<const char *, LastErrorRule>> seen;
    for (const auto &s : seen)
        if (s.first == op)
            return s.second;
    const Operation *o = FindOperation(op);
    if (o == nullptr)
        throw std::logic_error(std::string("not a simulated operation: ") + op);
    seen.emplace_back(op, o->lastError);
    return o->lastError;
}

/* Sets the last error as op's rule says, for a call that reported error (0: none). */
void LeaveLastError(const char *op, DWORD error)
{
    switch (RuleOf(op)) {
    case ALWAYS:
        W().lastError = error;
        break;
    case ON_FAILURE:
        if (error != 0)
            W().lastError = error;
        break;
    case NEVER:
        break;
    }
}

bool Failable(const std::string &op)
{
    const Operation *o = FindOperation(op);
    return o != nullptr && o->failable;
}

} // namespace

/* ------------------------------------------------------ world and calls */

World &W()
{
    static World world;
    return world;
}

bool Begin(const char *op, DWORD fallback, DWORD *error)
{
    World &w = W();
    if (w.log.size() >= w.callLimit)
        throw RunawayError(std::string("call limit reached at ") + op);
    int *count = nullptr;
    for (const auto &counted : w.countedOps)
        if (counted.first == op)
            count = counted.second;
    if (count == nullptr) {
        count = &w.counts[op];
        w.countedOps.emplace_back(op, count);
    }
    int n = ++*count;
    auto it = w.faults.empty() ? w.faults.end() : w.faults.find(op);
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
            const std::string &detail)
{
    World &w = W();
    LeaveLastError(op, error);
    w.log.push_back(Call{op, std::move(args), result, error, detail});
}

void RecordInPlace(const char *op, std::initializer_list<std::string_view> args, int64_t result,
                   DWORD error, std::string_view detail)
{
    World &w = W();
    LeaveLastError(op, error);
    Call call;
    if (!w.spareCalls.empty()) {
        call = std::move(w.spareCalls.back());
        w.spareCalls.pop_back();
    }
    call.operation.assign(op);
    call.args.resize(args.size());
    size_t i = 0;
    for (std::string_view arg : args)
        call.args[i++].assign(arg.data(), arg.size());
    call.result = result;
    call.error = error;
    call.detail.assign(detail.data(), detail.size());
    w.log.push_back(std::move(call));
}

/* -------------------------------------------------------------- helpers */

std::string Hex(DWORD value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%x", (unsigned)value);
    return text;
}

HRESULT FromWin32(DWORD error)
{
    return (HRESULT)(0x80070000u | (error & 0xFFFFu));
}

unsigned char Fold(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return (unsigned char)(c - 'a' + 'A');
    return c;
}

size_t CharacterBytes(std::string_view text, size_t at)
{
    unsigned char c = (unsigned char)text[at];
    /* ASCII is one byte in every page: no look at the page for most of a name. */
    if (c < 0x80)
        return 1;
    size_t want = 1;
    if (W().ansiCodePage == 932)
        want = IsLeadByte932(c) ? 2 : 1;
    else if (W().ansiCodePage == CP_UTF8_CODE)
        want = c >= 0xF0 && c <= 0xF7 ? 4 : c >= 0xE0 ? (c <= 0xEF ? 3 : 1) : c >= 0xC0 ? 2 : 1;
    size_t bytes = 1;
    while (bytes < want && at + bytes < text.size() &&
           (W().ansiCodePage == 932 || ((unsigned char)text[at + bytes] & 0xC0) == 0x80))
        bytes++;
    return bytes;
}

size_t Utf16Units(std::string_view text)
{
    size_t units = 0;
    for (size_t i = 0; i < text.size(); units++) {
        size_t bytes = CharacterBytes(text, i);
        /* A letter beyond 16 bits, four bytes of UTF-8, is two units. */
        if (bytes == 4)
            units++;
        i += bytes;
    }
    return units;
}

namespace {

/* The upper-case code point of a lower-case letter of two bytes of UTF-8, else cp. */
uint32_t UpperTwoByte(uint32_t cp)
{
    if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) || (cp >= 0x3B1 && cp <= 0x3CB && cp != 0x3C2) ||
        (cp >= 0x430 && cp <= 0x44F))
        return cp - 0x20;
    if (cp == 0xFF)
        return 0x178;
    if (cp >= 0x450 && cp <= 0x45F)
        return cp - 0x50;
    if ((cp >= 0x101 && cp <= 0x137 && (cp & 1)) || (cp >= 0x14B && cp <= 0x177 && (cp & 1)) ||
        (cp >= 0x13A && cp <= 0x148 && !(cp & 1)) || (cp >= 0x17A && cp <= 0x17E && !(cp & 1)))
        return cp - 1;
    return cp;
}

} // namespace

size_t FoldCharacter(std::string_view text, size_t at, unsigned char *out)
{
    unsigned char c = (unsigned char)text[at];
    if (c < 0x80) {
        out[0] = c >= 'a' && c <= 'z' ? (unsigned char)(c - 'a' + 'A') : c;
        return 1;
    }
    size_t bytes = CharacterBytes(text, at);
    for (size_t i = 0; i < bytes; i++)
        out[i] = (unsigned char)text[at + i];
    if (bytes == 1) {
        if (W().ansiCodePage == 1252 && c >= 0xE0 && c <= 0xFE && c != 0xF7)
            out[0] = (unsigned char)(c - 0x20);
    } else if (bytes == 2 && W().ansiCodePage == CP_UTF8_CODE) {
        uint32_t cp = ((uint32_t)(c & 0x1F) << 6) | ((unsigned char)text[at + 1] & 0x3F);
        uint32_t upper = UpperTwoByte(cp);
        out[0] = (unsigned char)(0xC0 | (upper >> 6));
        out[1] = (unsigned char)(0x80 | (upper & 0x3F));
    }
    return bytes;
}

std::vector<std::string> Split(const std::string &s)
{
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '\\') {
            parts.push_back(part);
            part.clear();
        } else if (IsLeadByte932((unsigned char)c) && i + 1 < s.size()) {
            /* Under 932 a trail byte may be 0x5C: it belongs to its character. */
            part += s.substr(i, 2);
            i++;
        } else {
            /* No byte of a UTF-8 sequence is 0x5C. */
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

std::string Held(const char *buffer, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && buffer[n] != '\0')
        n++;
    return std::string(buffer, n);
}

void Fill(char *buffer, size_t capacity, const std::string &text)
{
    size_t n = std::min(capacity, text.size() + 1);
    for (size_t i = 0; i < n; i++)
        buffer[i] = i < text.size() ? text[i] : '\0';
}

/* -------------------------------------------------------------- control */

namespace {

void EmptyRegistry(World &w)
{
    w.machine = std::make_shared<KeyNode>();
    w.machine->name = "HKEY_LOCAL_MACHINE";
    w.user = std::make_shared<KeyNode>();
    w.user->name = "HKEY_CURRENT_USER";
}

/*
 * Takes every key below node out of the tree into spareKeys, each as
 * AddKey makes a new one but with the room of its strings and subkey list
 * kept; a key that anything else still holds is let go instead.
 */
void SpareKeysBelow(World &w, KeyNode *node)
{
    const KeyNode fresh;
    for (std::shared_ptr<KeyNode> &c : node->children) {
        SpareKeysBelow(w, c.get());
        if (c.use_count() != 1)
            continue;
        c->name.clear();
        c->unrepresentable = fresh.unrepresentable;
        c->flags = fresh.flags;
        c->deleted = fresh.deleted;
        c->parent = fresh.parent;
        c->text.clear();
        w.spareKeys.push_back(std::move(c));
    }
    node->children.clear();
}

void BuildDefaultLayout()
{
    World &w = W();
    w = World();
    EmptyRegistry(w);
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
    SetWindowsFolder("C:\\Windows");
    AddFolder(w.windowsFolder + "\\Temp");
    SetSystemFolder("C:\\Windows\\system32");
    for (const char *program : {"cmd.exe", "PING.EXE"})
        AddFile(w.systemFolder + "\\" + program, "MZ");
    SetRandomSeed(0);
    w.laidOut = true;
}

} // namespace

void Reset()
{
    /*
     * The default layout is built once, call by call, and then copied: the
     * building took a quarter of each input of a fuzzer that resets for
     * every one. The copy's registry roots are made anew, since it would
     * share the kept ones; they hold no key in the default layout.
     */
    static const World *defaults = nullptr;
    /* Handle values go on from where they were: none is handed out twice. */
    uintptr_t next = W().nextHandle;
    if (defaults == nullptr) {
        BuildDefaultLayout();
        defaults = new World(W());
    }
    World &w = W();
    w = *defaults;
    w.nextHandle = w.firstHandle = std::max(next, defaults->nextHandle);
    w.machine = std::make_shared<KeyNode>(*defaults->machine);
    w.user = std::make_shared<KeyNode>(*defaults->user);
    /* Its counts are the copy's own: none may point into the kept layout. */
    w.counts.clear();
    w.countedOps.clear();
}

void ResetRegistry()
{
    /*
     * What these calls change is put back below. Every call that changes
     * anything counts itself; GetLastError and GetCurrentProcess only log.
     */
    static const char *const undone[] = {"RegDeleteKeyA", "RegOpenKeyExA", "RegEnumKeyExA",
                                         "RegCloseKey", "lstrlenA", "HostPrintf"};
    World &w = W();
    bool others = !w.laidOut;
    for (const auto &entry : w.counts)
        if (std::find(std::begin(undone), std::end(undone), entry.first) == std::end(undone))
            others = true;
    if (others) {
        Reset();
        return;
    }
    const World fresh;
    /* Nothing may hold a key that is to be used again. */
    w.keyHandles.clear();
    w.walked = WalkMemo();
    SpareKeysBelow(w, w.machine.get());
    SpareKeysBelow(w, w.user.get());
    EmptyRegistry(w);
    w.keyPathLimit = fresh.keyPathLimit;
    /* The code page shapes names: a fuzzer may set it for every input. */
    w.ansiCodePage = fresh.ansiCodePage;
    w.firstHandle = w.nextHandle;
    w.output.clear();
    /*
     * Kept for the next run's calls to write over, the first call last:
     * a run much like this one finds the room its texts need in the calls
     * it takes.
     */
    for (size_t i = w.log.size(); i-- > 0;)
        w.spareCalls.push_back(std::move(w.log[i]));
    w.log.clear();
    w.callLimit = fresh.callLimit;
    w.counts.clear();
    w.countedOps.clear();
    w.faults.clear();
    w.lastError = fresh.lastError;
}

uintptr_t NewHandle()
{
    World &w = W();
    /* Far below the predefined keys (sign-extended 0x8000000x) and the pseudo handles (-1, -2). */
    if (w.nextHandle >= (uintptr_t)1 << 48)
        throw std::logic_error("handle values used up");
    uintptr_t handle = w.nextHandle;
    w.nextHandle += 4;
    return handle;
}

namespace {

std::string HandleValue(uintptr_t handle)
{
    char text[24];
    snprintf(text, sizeof text, "0x%llx", (unsigned long long)handle);
    return text;
}

/* What an open handle is, as OpenHandles() names it; "" when it is none. */
std::string OpenHandleText(uintptr_t handle)
{
    const World &w = W();
    auto key = w.keyHandles.find(handle);
    if (key != w.keyHandles.end())
        return OpenKeyText(key->second);
    auto file = w.fileHandles.find(handle);
    if (file != w.fileHandles.end()) {
        auto node = w.files.find(file->second);
        return "file:" + (node != w.files.end() ? node->second.path : file->second);
    }
    auto kernel = w.kernelHandles.find(handle);
    if (kernel != w.kernelHandles.end())
        return kernel->second;
    return std::string();
}

} // namespace

void MisusedHandle(const char *op, uintptr_t handle, const char *wanted)
{
    const World &w = W();
    std::string what = OpenHandleText(handle);
    bool handedOut = handle % 4 == 0 && handle >= FIRST_HANDLE && handle < w.nextHandle;
    if (!what.empty())
        what = "open, but " + what;
    else if (handedOut && handle >= w.firstHandle)
        what = "closed already";
    else if (handedOut)
        what = "of an earlier run, gone with its reset";
    else
        what = "never opened";
    throw HandleMisuse(std::string(op) + ": handle " + HandleValue(handle) + " is " + what +
                       ", not " + wanted);
}

std::vector<std::string> OpenHandles()
{
    const World &w = W();
    std::vector<uintptr_t> handles;
    for (const auto &entry : w.keyHandles)
        handles.push_back(entry.first);
    for (const auto &entry : w.fileHandles)
        handles.push_back(entry.first);
    for (const auto &entry : w.kernelHandles)
        handles.push_back(entry.first);
    std::sort(handles.begin(), handles.end());
    std::vector<std::string> out;
    for (uintptr_t handle : handles)
        out.push_back(OpenHandleText(handle));
    return out;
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
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const Operation &o : OPERATIONS)
            out.push_back(o.name);
        return out;
    }();
    return names;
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

void PlantLastError(DWORD error)
{
    W().lastError = error;
}

/* ------------------------------------------------------ name comparison */

std::string Folded(const std::string &s)
{
    std::string out(s);
    unsigned char folded[4];
    for (size_t i = 0; i < s.size();) {
        size_t bytes = FoldCharacter(s, i, folded);
        for (size_t j = 0; j < bytes; j++)
            out[i + j] = (char)folded[j];
        i += bytes;
    }
    return out;
}

/*
 * Folds as it compares, so that a lookup among many long names makes no
 * copies: the fuzzer's trees hold hundreds of them. Compares the folded
 * bytes in order, each side folded a character at a time; a folded
 * character keeps its length, so the folded forms are as long as the names.
 */
int CompareFolded(std::string_view a, std::string_view b, size_t length)
{
    std::string_view x = a.substr(0, std::min(length, a.size()));
    std::string_view y = b.substr(0, std::min(length, b.size()));
    size_t n = std::min(x.size(), y.size());
    /* A path walked names each key as the enumeration spelt it: mostly alike byte for byte. */
    if (memcmp(x.data(), y.data(), n) == 0)
        return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
    unsigned char fx[4], fy[4];
    size_t ix = 0, iy = 0, nx = 0, ny = 0, px = 0, py = 0;
    for (;;) {
        if (px == nx) {
            if (ix >= x.size())
                break;
            nx = FoldCharacter(x, ix, fx);
            ix += nx;
            px = 0;
        }
        if (py == ny) {
            if (iy >= y.size())
                break;
            ny = FoldCharacter(y, iy, fy);
            iy += ny;
            py = 0;
        }
        if (fx[px] != fy[py])
            return fx[px] < fy[py] ? -1 : 1;
        px++;
        py++;
    }
    return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
}

bool SameName(const std::string &a, const std::string &b)
{
    return Folded(a) == Folded(b);
}

bool InSubtree(const std::string &path, const std::string &top)
{
    if (path.size() == top.size())
        return CompareFolded(path, top) == 0;
    return path.size() > top.size() && path[top.size()] == '\\' &&
           CompareFolded(path, top, top.size()) == 0;
}

} // namespace host

/* --------------------------------------------------- the platform calls */

DWORD WINAPI GetLastError(void)
{
    DWORD error = host::W().lastError;
    host::Record("GetLastError", {}, error, 0);
    return error;
}
