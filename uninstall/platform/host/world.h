/*
 * The simulation's own header, for its areas and never for the tests: the
 * one world they keep their state in, and what every simulated call uses
 * to count, fail and record itself. The tests use control.h.
 */
#ifndef HOST_WORLD_H
#define HOST_WORLD_H

#include "platform/host/control.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace host {

/* Codes the program never names, so platform.h leaves them out. */
const DWORD ERROR_DISK_FULL_CODE = 112;
const DWORD ERROR_INVALID_NAME_CODE = 123;
const DWORD ERROR_BAD_PATHNAME_CODE = 161;
const DWORD ERROR_KEY_DELETED_CODE = 1018;
const DWORD ERROR_DIR_NOT_EMPTY_CODE = 145;
const DWORD ERROR_DIRECTORY_CODE = 267;
const DWORD ERROR_NOACCESS_CODE = 998;
const DWORD ERROR_UNKNOWN_REVISION_CODE = 1305;
const DWORD ERROR_INVALID_OWNER_CODE = 1307;
const DWORD ERROR_INVALID_SID_CODE = 1337;
const DWORD ERROR_INVALID_SECURITY_DESCR_CODE = 1338;
const DWORD ERROR_ALLOTTED_SPACE_EXCEEDED_CODE = 1344;
const HRESULT E_INVALIDARG_CODE = (HRESULT)0x80070057;
const DWORD NTE_FAIL_CODE = 0x80090020;
const int CP_UTF8_CODE = 65001;
const REGSAM KEY_ENUMERATE_SUB_KEYS_CODE = 0x0008;
const WORD SE_SELF_RELATIVE_CODE = 0x8000;
const WORD SE_OWNER_DEFAULTED_CODE = 0x0001;

/* The first handle value handed out; each next one 4 above, as Windows counts them. */
const uintptr_t FIRST_HANDLE = 0x1000;

/* GetCurrentProcess's pseudo handle, which is INVALID_HANDLE_VALUE too. */
inline const HANDLE CURRENT_PROCESS = (HANDLE)(intptr_t)-1;

/* What the log records for a null string. */
inline const std::string NULL_TEXT = "<null>";

/* ---------------------------------------------------------------- nodes */

struct KeyNode : std::enable_shared_from_this<KeyNode> {
    std::string name; /* the view name: what the enumeration shows */
    /*
     * How the log names an open handle to the key while it is there,
     * "handle:<root>\\<path>" with the path as the control API spells it;
     * "" until a call first names the key. Kept, since it cannot change
     * while the key is there, and every call on a key deep in a branch
     * would otherwise spell it out anew.
     */
    mutable std::string text;
    bool unrepresentable = false;
    unsigned flags = 0;
    bool deleted = false;
    KeyNode *parent = nullptr;
    std::vector<std::shared_ptr<KeyNode>> children; /* sorted by folded name */
};

/*
 * The keys along the last path walked below one key, each with where its
 * name ends in that path. A walk that shares a start with it goes on
 * from there: the program names every key of a deep branch by its whole
 * path, each call a level deeper or shallower than the last.
 */
struct WalkStep {
    size_t end;
    KeyNode *key;
};
struct WalkMemo {
    const KeyNode *base = nullptr;
    bool control = false;
    std::string path;
    std::vector<WalkStep> steps;
};

struct FileNode {
    std::string path; /* as spelt when created */
    bool folder = false;
    DWORD attributes = 0;
    std::string contents;
    bool inUse = false;
    int releaseAfter = 0; /* failed deletions left until released; 0: none */
    int openHandles = 0;
    /* What CreateFileA made it with; given false for files a test added. */
    Descriptor descriptor;
};

struct Fault {
    int from;
    bool onwards;
    DWORD error;
};

/* An open key handle: the key, and the access it was opened with. */
struct OpenKey {
    std::shared_ptr<KeyNode> key;
    REGSAM access;
};

/* ---------------------------------------------------------------- world */

/*
 * Everything the simulated Windows holds, one group per area; Reset()
 * replaces it whole, so a new area's state only needs its defaults here.
 */
struct World {
    /*
     * Keys, files and the other kernel objects draw on one counter, which
     * no reset takes back: no value is handed out twice, so a handle that
     * was closed, or kept from an earlier run, is never taken for one that
     * is open. firstHandle is the first value of this run.
     */
    uintptr_t nextHandle = FIRST_HANDLE;
    uintptr_t firstHandle = FIRST_HANDLE;
    /* Open kernel handles other than files: what each is ("token", "process:..."). */
    std::map<uintptr_t, std::string> kernelHandles;

    /* registry.cpp */
    std::shared_ptr<KeyNode> machine, user;
    std::map<uintptr_t, OpenKey> keyHandles;
    std::string deletedKeyText; /* what HandleText last gave for a deleted key */
    /*
     * For AddKey: the keys of earlier runs, emptied by ResetRegistry();
     * making and freeing every key of a fuzzer's trees cost a third of
     * its time.
     */
    std::vector<std::shared_ptr<KeyNode>> spareKeys;
    bool keyPathLimit = false;
    /* Adding a key changes no walk's result; deleting one cuts the memo back. */
    WalkMemo walked;

    /* files.cpp */
    std::map<std::string, FileNode> files; /* by folded path */
    std::map<uintptr_t, std::string> fileHandles; /* handle -> folded path */
    long writeLimit = -1;
    std::string currentFolder;

    /* files.cpp: the files made by CreateFileA, with what their descriptors said */
    std::vector<FileCreation> fileCreations;

    /* folders.cpp */
    std::map<int, std::string> folders;
    std::string modulePath, tempPath, systemFolder, windowsFolder, garbage;

    /* security.cpp */
    bool elevated = true;
    uint32_t random = 0;

    /* process.cpp */
    std::vector<ProcessCall> processes;

    /* boxes.cpp */
    std::vector<int> answers;
    size_t nextAnswer = 0;
    std::vector<Box> boxes;
    std::function<void(const Box &, size_t)> boxHook;

    /* output.cpp, code_pages.cpp */
    std::string output;
    int ansiCodePage = 1252;
    /* folders.cpp: SHGetFolderPathA leaves a folder too long for MAX_PATH unterminated, as Wine's. */
    bool folderCutUnterminated = false;

    /* world.cpp: the log and the fault injection */
    std::vector<Call> log;
    /* For RecordInPlace: the calls of earlier runs, the next one to take last. */
    std::vector<Call> spareCalls;
    size_t callLimit = 100000;
    std::map<std::string, int> counts;
    /*
     * The entries of counts by the address of the name a call passed: a
     * run makes few kinds of call, thousands of times, and looking each up
     * by its text was a tenth of a fuzzer's time.
     */
    std::vector<std::pair<const char *, int *>> countedOps;
    std::map<std::string, std::vector<Fault>> faults;
    DWORD lastError = 0;

    /* Reset() has given the world its default layout: what ResetRegistry() returns to. */
    bool laidOut = false;
};

/*
 * The one world of the process.
 */
World &W();

/* ----------------------------------------------------------- every call */

/*
 * Starts a call: counts it, checks the runaway limit and tells whether an
 * injected fault hits it (with its error, or fallback when the test gave 0).
 * A new operation also goes into the list in world.cpp.
 */
bool Begin(const char *op, DWORD fallback, DWORD *error);

/*
 * Appends the call to the log with error, the code the call reported (0
 * for none), and leaves the last error as the operation's rule in
 * world.cpp says: set on failure only, set always, or never.
 */
void Record(const char *op, std::vector<std::string> args, int64_t result, DWORD error,
            const std::string &detail = std::string());

/*
 * Record for the calls a fuzzer makes thousands of times an input: the
 * texts are copied into a Call that ResetRegistry() kept from an earlier
 * log, whose strings mostly have the room already. Allocating and freeing
 * every argument of every call was the largest part of a fuzzer's time.
 */
void RecordInPlace(const char *op, std::initializer_list<std::string_view> args, int64_t result,
                   DWORD error, std::string_view detail = std::string_view());

/* -------------------------------------------------------------- helpers */

/*
 * HRESULT_FROM_WIN32: the error in the low word, facility Win32, failure.
 */
HRESULT FromWin32(DWORD error);

/*
 * Upper case for comparisons, of the byte at text[at] and the character it
 * begins under the ANSI code page: ASCII; under 1252 its Latin-1 letters;
 * under UTF-8 the letters of two bytes that have a case (Latin-1, Latin
 * Extended-A, Greek, Cyrillic), which keep their length. A 932 character
 * and any other stay as they are. Writes the folded bytes at out (room for
 * 4) and returns how many bytes the character has.
 */
size_t FoldCharacter(std::string_view text, size_t at, unsigned char *out);
/* ASCII letters only: a drive letter. */
unsigned char Fold(unsigned char c);

/*
 * How many bytes the character at text[at] takes under the ANSI code page:
 * 2 for a 932 lead byte with its trail, 2 to 4 for a UTF-8 sequence (as
 * many as are there), else 1.
 */
size_t CharacterBytes(std::string_view text, size_t at);
/* The length of text in UTF-16 units, as Windows counts a string's characters. */
size_t Utf16Units(std::string_view text);

/*
 * Compares the first length bytes of a and b (all of them by default) as
 * Folded() forms would compare: below 0, 0 or above 0.
 */
int CompareFolded(std::string_view a, std::string_view b, size_t length = std::string_view::npos);

/*
 * A path cut at every backslash, empty components kept; Join puts it back.
 */
std::vector<std::string> Split(const std::string &s);
std::string Join(const std::vector<std::string> &parts);

/*
 * A string argument as the log records it: NULL_TEXT for a null pointer.
 */
std::string Text(const char *s);

/*
 * A number as the log records flags and masks: "0x1f01ff".
 */
std::string Hex(DWORD value);

/*
 * What a buffer holds, up to its terminator or capacity bytes.
 */
std::string Held(const char *buffer, size_t capacity);

/*
 * Writes text into a buffer of capacity bytes, terminated only when it fits.
 */
void Fill(char *buffer, size_t capacity, const std::string &text);

/*
 * A new handle value, never one handed out before in this process.
 */
uintptr_t NewHandle();

/*
 * A call given a handle that is not an open one of the kind it takes:
 * throws HandleMisuse naming the call, the value, what it is (closed
 * already, of an earlier run, never opened, or an open handle of another
 * kind) and what the call wanted.
 */
[[noreturn]] void MisusedHandle(const char *op, uintptr_t handle, const char *wanted);

/*
 * Whether handle is open, of any kind, or the current process's pseudo
 * handle: a call given one of another kind than it takes fails with
 * ERROR_INVALID_HANDLE, as Windows' type check does, not HandleMisuse.
 */
bool IsOpenHandle(uintptr_t handle);

/*
 * How OpenHandles() names an open key ("key:HKEY_CURRENT_USER\Software"),
 * for registry.cpp to say.
 */
std::string OpenKeyText(const OpenKey &open);

/* ----------------------------------------------- files, for other areas */

/*
 * Splits a file path into its components, the drive first, resolving a
 * relative path against the current folder. trailing is set when the path
 * ended in a backslash. ERROR_SUCCESS or the error the call reports.
 */
DWORD FileParts(const char *path, std::vector<std::string> *parts, bool *trailing);

/*
 * The file or folder at parts; null when there is none.
 */
FileNode *FindFile(const std::vector<std::string> &parts);

/* -------------------------------------------- security, for other areas */

/*
 * Reads the descriptor of attributes (may be null) as the SDK lays it out:
 * ERROR_SUCCESS and what it says, or ERROR_INVALID_SECURITY_DESCR.
 */
DWORD ReadDescriptor(const SECURITY_ATTRIBUTES *attributes, Descriptor *descriptor);

/*
 * Whether the token may make the descriptor's owner a new object's:
 * ERROR_SUCCESS, or ERROR_INVALID_OWNER.
 */
DWORD OwnerError(const Descriptor &descriptor);

} // namespace host

#endif /* HOST_WORLD_H */
