/*
 * Control of the simulated Windows, for the tests only: the program never
 * includes this header. A test includes gtest first, then this header; it
 * brings in platform.h and takes back its printf redirection, so that the
 * test itself prints with the real printf.
 *
 * Everything lives in one process-wide world, single-threaded. Every
 * fixture's SetUp calls host::Reset(), which empties the world and then
 * gives it the default layout below.
 *
 * Default layout after Reset():
 *   CSIDL_DESKTOP          C:\Users\user\Desktop
 *   CSIDL_PROGRAMS         C:\Users\user\AppData\Roaming\Microsoft\Windows\Start Menu\Programs
 *   CSIDL_COMMON_PROGRAMS  C:\ProgramData\Microsoft\Windows\Start Menu\Programs
 *   CSIDL_APPDATA          C:\Users\user\AppData\Roaming
 *   module path            C:\Program Files\Tessavine\uninstall.exe   (the file exists)
 *   temporary folder       C:\Users\user\AppData\Local\Temp\          (with its backslash)
 *   current folder         C:\Users\user   (relative paths resolve against it)
 *   system folder          C:\Windows\system32, holding cmd.exe and PING.EXE
 *   Windows folder         C:\Windows, with its Temp folder
 * Each of those folders exists; no product item, no registry key below the
 * two roots, OEM code page 437, no message-box answer queued, no fault; the
 * process token is elevated and the random source has seed 0.
 *
 * Paths in this API are spelt as the program spells them ("C:\\a\\b");
 * names compare case-insensitively in the file system and in the registry.
 */
#ifndef HOST_CONTROL_H
#define HOST_CONTROL_H

#include "platform/platform.h"
#undef printf

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

/* Empties the world, the log, the queues, the hooks and the faults, and sets the default layout. */
void Reset();

/*
 * Reset() at a small part of its cost, for a fuzzer that resets the world
 * for every input and only uses the registry. When every call since the
 * last reset of either kind was a registry call, lstrlenA, HostPrintf,
 * GetLastError or GetCurrentProcess, and every control call a registry
 * one, SetCallLimit or a fault, it puts back only what those change (both
 * roots emptied; no key handle, output, log, count or fault; the call
 * limit, key path limit and last error as after Reset()), which leaves the
 * world as Reset() would. Any other call, or no Reset() yet, makes it a
 * whole Reset(). Neither reset takes back a handle value: see "handles".
 */
void ResetRegistry();

/* ---------------------------------------------------------------- call log
 *
 * Every simulated operation appends one Call, in order, including calls
 * that failed by injection. The arguments recorded (args), by operation:
 *   MessageBoxA        text, caption                  (owner and style: Boxes())
 *   RegDeleteKeyA      root, path
 *   RegOpenKeyExA      root, path
 *   RegEnumKeyExA      key, index, the name returned ("" unless result 0)
 *   RegCloseKey        key
 *   lstrlenA           the string
 *   IsDBCSLeadByte     the byte (decimal)
 *   GetCPInfo          the code page asked for (decimal; CP_ACP is 0)
 *   MultiByteToWideChar  the string (within its length), the code page (decimal)
 *   SHGetFolderPathA   csidl (decimal), what was left in the buffer (up to its
 *                      terminator or 260 bytes), dwFlags (decimal)
 *   GetModuleFileNameA what was left in the buffer, nSize (decimal)
 *   GetTempPathA, GetSystemDirectoryA, GetSystemWindowsDirectoryA
 *                      what was left in the buffer, its size (decimal)
 *   DeleteFileA        path
 *   GetFileAttributesA path
 *   CreateFileA        path, disposition (decimal), "descriptor" or "no descriptor"
 *   WriteFile          the file's path, the bytes asked to be written
 *   CloseHandle        what the handle was: a file's path, "token",
 *                      "process:<application>", "thread:<application>",
 *                      "current process" (GetCurrentProcess's pseudo handle)
 *   GetLastError       (none)
 *   GetCurrentProcess  (none)
 *   OpenProcessToken   desired access (decimal)
 *   GetTokenInformation  class (decimal), length given (decimal)
 *   CreateWellKnownSid the type (decimal), the SID written ("S-1-5-18")
 *   InitializeAcl      length (decimal), revision (decimal)
 *   AddAccessAllowedAceEx  flags, mask (hex "0x1f01ff"), the SID
 *   InitializeSecurityDescriptor  revision (decimal)
 *   SetSecurityDescriptorOwner  the SID ("S-1-5-32-544") or "null", defaulted
 *   SetSecurityDescriptorDacl  present, "null" or "acl", defaulted
 *   SetSecurityDescriptorControl  bits of interest, bits to set (hex)
 *   SystemFunction036  length (decimal): RtlGenRandom, as advapi32 exports it
 *   CreateProcessA     application, command line (both "<null>" when null),
 *                      flags (hex), current directory
 *   HostPrintf         the formatted text
 * A root or key is written "HKEY_LOCAL_MACHINE" / "HKEY_CURRENT_USER" for
 * the predefined roots and "handle:<root>\<path>" for an opened key.
 *
 * result is the return value as an integer (a handle as its address, an
 * HRESULT as its signed value). error is the code the call reported, 0
 * when it reported none: the error a registry call returned, the HRESULT
 * of a failed SHGetFolderPathA, else the last error the call set, on
 * failure or, for the calls listed under "last error" below, on success
 * (a CreateFileA over a file that existed: ERROR_ALREADY_EXISTS). A
 * GetLastError reports nothing: the last error is its result. A call's
 * error is what it reported even where it left the last error alone.
 * detail, for a successful RegDeleteKeyA or
 * RegOpenKeyExA, is the key's own path below its root, as the registry
 * spells it (no trailing backslash); for a successful SystemFunction036,
 * the bytes it wrote, as two lower-case hex digits each.
 */
struct Call {
    std::string operation;
    std::vector<std::string> args;
    int64_t result;
    DWORD error;
    std::string detail;
};

const std::vector<Call> &Log();
std::vector<Call> CallsOf(const std::string &operation);
int CallCount(const std::string &operation);
/* Number of calls per operation name, over the whole log. */
std::map<std::string, int> CallCounts();
/* Index in Log() of the first / last call of operation (optionally matching args[0]); -1 if none. */
long FirstCall(const std::string &operation, const std::string &firstArg = std::string());
long LastCall(const std::string &operation, const std::string &firstArg = std::string());
/* Index in Log() of the first registry, file, shell or output call; -1 if none. */
long FirstCallOfAny(std::initializer_list<const char *> operations);

/*
 * A program that loops for ever would hang the test: once the log holds
 * this many calls (100000 after Reset), the next call throws RunawayError.
 */
struct RunawayError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
void SetCallLimit(size_t calls);

/* ------------------------------------------------------------- handles
 *
 * As Application Verifier's handle checks: a call given a handle or key
 * that was never opened, is closed already, or was left from before the
 * last reset throws HandleMisuse from inside the call, so that the test
 * fails there and names it: CloseHandle and RegCloseKey; WriteFile,
 * GetTokenInformation, OpenProcessToken, SHGetFolderPathA (its token);
 * RegOpenKeyExA, RegDeleteKeyA and RegEnumKeyExA (the key they start
 * from). So does a key given to CloseHandle or a handle of another kind
 * to RegCloseKey: each closes only what its page lists. Other calls given
 * an open handle of the wrong kind fail with ERROR_INVALID_HANDLE, as
 * Windows' type check does. The predefined roots and GetCurrentProcess's
 * pseudo handle need no opening; CloseHandle of the pseudo handle does
 * nothing ("has no effect") and RegCloseKey of a root returns
 * ERROR_SUCCESS. NULL, what a failed OpenProcessToken or RegOpenKeyExA
 * leaves, was never opened.
 *
 * Handle values are counted up from 0x1000 in steps of 4 and never handed
 * out twice in the process, across Reset() and ResetRegistry() too.
 *
 * Misuse, HandleMisuse's base, is thrown for any other call that Windows
 * would not survive: WriteFile without lpOverlapped and with a null
 * lpNumberOfBytesWritten ("can be NULL only when the lpOverlapped
 * parameter is not NULL"), which Windows writes the count through.
 */
struct Misuse : std::logic_error {
    using std::logic_error::logic_error;
};
struct HandleMisuse : Misuse {
    using Misuse::Misuse;
};
/*
 * Every handle and key opened and not yet closed, in the order they were
 * opened: "key:HKEY_CURRENT_USER\Software\Tessavine" (" (deleted)" after
 * it once deleted), "file:C:\...\name", "token" ("token without query"),
 * "process:<application>", "thread:<application>". A run must end with
 * none.
 */
std::vector<std::string> OpenHandles();

/* ---------------------------------------------------------- fault injection
 *
 * FailCall makes the n-th call (1-based, counted since Reset) of operation
 * fail; FailCallsFrom makes that one and every later call fail. error is
 * the code the failure reports; 0 takes the default. How each operation
 * fails (default error in brackets):
 *   MessageBoxA        returns 0, no answer taken from the queue
 *   RegDeleteKeyA, RegOpenKeyExA, RegEnumKeyExA, RegCloseKey
 *                      return error [ERROR_ACCESS_DENIED], the last error
 *                      left alone; RegOpenKeyExA
 *                      stores NULL, RegEnumKeyExA leaves the buffer alone,
 *                      RegCloseKey still closes the handle
 *   SHGetFolderPathA   returns HRESULT_FROM_WIN32(error) [E_FAIL], garbage in the
 *                      buffer, the last error left alone
 *   GetModuleFileNameA, GetTempPathA
 *                      return 0, garbage in the buffer (see SetGarbage)
 *   DeleteFileA        FALSE, nothing deleted [ERROR_ACCESS_DENIED]
 *   GetFileAttributesA INVALID_FILE_ATTRIBUTES [ERROR_ACCESS_DENIED]
 *   CreateFileA        INVALID_HANDLE_VALUE, nothing created or emptied [ERROR_ACCESS_DENIED];
 *                      recorded in FileCreations() with created false
 *   WriteFile          FALSE, nothing written, count 0 [112, ERROR_DISK_FULL]
 *   CloseHandle        FALSE, yet the handle is closed and the file kept [ERROR_INVALID_HANDLE]
 *   GetSystemDirectoryA, GetSystemWindowsDirectoryA
 *                      return 0, garbage in the buffer
 *   OpenProcessToken   FALSE, the handle out set to NULL [ERROR_ACCESS_DENIED]
 *   GetTokenInformation  FALSE [ERROR_INVALID_PARAMETER]; a buffer of the right
 *                      size is left saying "not elevated"
 *   CreateWellKnownSid, InitializeAcl, AddAccessAllowedAceEx,
 *   InitializeSecurityDescriptor, SetSecurityDescriptorOwner,
 *   SetSecurityDescriptorDacl, SetSecurityDescriptorControl
 *                      FALSE, nothing written or changed [ERROR_INVALID_PARAMETER]
 *   SystemFunction036  FALSE, the buffer untouched [NTE_FAIL, 0x80090020, as Wine's]
 *   CreateProcessA     FALSE, nothing started, no handle [ERROR_ACCESS_DENIED];
 *                      recorded in Processes() with started false
 *   GetCPInfo          FALSE, the buffer untouched [ERROR_INVALID_PARAMETER]
 *   MultiByteToWideChar  0 [ERROR_INVALID_PARAMETER]
 *   HostPrintf         returns -1, nothing reaches Output(), the last error left alone
 * lstrlenA, IsDBCSLeadByte, GetLastError and
 * GetCurrentProcess cannot fail: injecting into them throws
 * std::invalid_argument, as does an unknown operation name.
 *
 * To fail every call of a run in turn: run it once, take FailableCalls(),
 * then for each entry Reset(), seed again, FailCall(entry.operation,
 * entry.occurrence) and run again.
 */
void FailCall(const std::string &operation, int n, DWORD error = 0);
void FailCallsFrom(const std::string &operation, int n, DWORD error = 0);
void ClearFaults();
/* Whether operation is simulated and can be made to fail. */
bool CanFail(const std::string &operation);
/* Every simulated operation's name. */
const std::vector<std::string> &Operations();
struct CallRef {
    std::string operation;
    int occurrence; /* 1-based among the calls of that operation */
};
/* Every call in the log that can be failed, in order, as (operation, occurrence). */
std::vector<CallRef> FailableCalls();
/* ------------------------------------------------------------ last error
 *
 * A call that succeeds leaves the last error as an earlier call left it,
 * as Windows does, except where its documentation says it sets it on
 * success (or, where the documentation says nothing, Wine's does):
 *   CreateFileA        CREATE_ALWAYS over a file that existed: ERROR_ALREADY_EXISTS
 *                      (documented); a file created: 0 (documented for
 *                      CREATE_ALWAYS, Wine's for CREATE_NEW)
 *   GetModuleFileNameA a path cut to nSize: ERROR_INSUFFICIENT_BUFFER
 *                      (documented); a path that fits: 0 (Wine's, and what
 *                      its conformance test finds on Windows after XP)
 * A call that fails sets its error, except the ones that return it and
 * never touch the last error, failing or not: the registry calls,
 * SHGetFolderPathA (an HRESULT) and HostPrintf (errno). Neither kind of
 * result touches it for GetLastError, GetCurrentProcess and
 * IsDBCSLeadByte. lstrlenA of a null string sets ERROR_INVALID_PARAMETER
 * (Wine's).
 * The rule of every operation, with what its documentation says, is in
 * world.cpp beside the code that applies it.
 */
/* The last error the simulation set, as GetLastError would report it. */
DWORD LastError();
/* Sets the last error, as an earlier call could have left it. */
void PlantLastError(DWORD error);

/* ---------------------------------------------------------------- registry
 *
 * The two roots HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER. Subkeys are
 * enumerated in case-insensitive order of their names, as Windows does.
 * RegDeleteKeyA refuses a key with subkeys (ERROR_ACCESS_DENIED). A
 * single trailing backslash is accepted; a leading one or an empty
 * component (a doubled backslash) gives ERROR_BAD_PATHNAME (161). A handle
 * whose key was deleted meanwhile enumerates nothing and reports
 * ERROR_KEY_DELETED (1018). RegEnumKeyExA refuses a key opened without
 * KEY_ENUMERATE_SUB_KEYS (ERROR_ACCESS_DENIED), as its page says.
 *
 * A path component that begins with UNREPRESENTABLE names a key whose real
 * name the ANSI view cannot show: the rest of the component is what the
 * enumeration returns for it (write a '?' where the lost letter was). The
 * program can never open or delete it by that name (ERROR_FILE_NOT_FOUND);
 * only this API reaches it. A plain key of the '?' spelling may exist
 * beside it, and is then what the program's calls reach.
 */
#define UNREPRESENTABLE "\x01"

enum KeyFlags : unsigned {
    DENY_DELETE = 1, /* RegDeleteKeyA: ERROR_ACCESS_DENIED */
    DENY_OPEN = 2,   /* RegOpenKeyExA: ERROR_ACCESS_DENIED */
};

/*
 * Names and paths compared as the simulation compares them: case folded
 * for ASCII, under 1252 its Latin-1 letters, under 65001 the letters of
 * two bytes of UTF-8 that have a case (Latin-1, Latin Extended-A, Greek,
 * Cyrillic); no letter of 932. InSubtree: path is top itself
 * or lies below it (a key or a file). Folded: the form compared.
 */
std::string Folded(const std::string &name);
bool SameName(const std::string &a, const std::string &b);
bool InSubtree(const std::string &path, const std::string &top);

/* Adds the key at path below root with the given flags, creating missing parents (no flags). */
void AddKey(HKEY root, const std::string &path, unsigned flags = 0);
void SetKeyFlags(HKEY root, const std::string &path, unsigned flags);
bool KeyExists(HKEY root, const std::string &path);
/*
 * Every key below root, parents before their subkeys, siblings in
 * enumeration order, each as its full path below root as the registry
 * spells it. A key named by without is left out with its subtree.
 */
std::vector<std::string> ListKeys(HKEY root, const std::string &without = std::string());
/*
 * How many keys there are at path and below it, every key below root for
 * "", 0 when there is none: a fuzzer's tree holds hundreds, too many to
 * list only to count them.
 */
size_t CountKeys(HKEY root, const std::string &path);
/* The keys that RegDeleteKeyA deleted below root, in order, as the registry spelt them. */
std::vector<std::string> DeletedKeys(HKEY root);
/*
 * Wine converts a key path into a buffer of 260 characters and refuses a
 * longer one with ERROR_MORE_DATA; on (off after Reset), RegOpenKeyExA and
 * RegDeleteKeyA do the same for a path of more than 260 bytes.
 */
void SetKeyPathLimit(bool on);
/* Key handles opened and not yet closed. */
int OpenKeyCount();

/* ------------------------------------------------------------ file system
 *
 * Paths are absolute ("C:\..."); a relative one resolves against the
 * current folder. Every folder above a path must exist, else
 * ERROR_PATH_NOT_FOUND. Wildcards and the characters "<>| in a name, or an
 * empty component, give ERROR_INVALID_NAME (123). DeleteFileA refuses a
 * folder and a read-only file (ERROR_ACCESS_DENIED) and a file in use or
 * held open (ERROR_SHARING_VIOLATION). CreateFileA supports GENERIC_WRITE
 * with CREATE_ALWAYS only: it creates or empties the file and opens it
 * without sharing; it refuses a folder, a read-only file and, given
 * FILE_ATTRIBUTE_NORMAL, a hidden one (ERROR_ACCESS_DENIED, as Windows
 * does), and a file in use (ERROR_SHARING_VIOLATION); CREATE_NEW refuses any
 * file or folder that exists (ERROR_FILE_EXISTS); a template file is
 * refused (ERROR_INVALID_PARAMETER). A new file takes the descriptor it is
 * given, and a descriptor that cannot be read refuses it
 * (ERROR_INVALID_SECURITY_DESCR, 1338); a file emptied keeps its own.
 * WriteFile appends, and needs lpNumberOfBytesWritten (see Misuse).
 */
void AddFolder(const std::string &path);                  /* with its parents */
void AddFile(const std::string &path, const std::string &contents = std::string(),
             DWORD attributes = FILE_ATTRIBUTE_ARCHIVE); /* with its parent folders */
void SetAttributes(const std::string &path, DWORD attributes);
/* Takes a file away, as another program could; throws when there is no such file. */
void RemoveFile(const std::string &path);
/* A file held open by another process: DeleteFileA and CreateFileA report ERROR_SHARING_VIOLATION. */
void SetInUse(const std::string &path, bool inUse);
/* In use until the n-th DeleteFileA of it has failed: the next one succeeds. */
void ReleaseAfterFailedDeletes(const std::string &path, int n);
bool PathExists(const std::string &path);
bool FileExists(const std::string &path);
bool FolderExists(const std::string &path);
/* The file's bytes; throws std::out_of_range when there is no such file. */
std::string FileContents(const std::string &path);
/* Every file and folder, sorted case-insensitively, as each was spelt when created. */
std::vector<std::string> ListPaths();
/* The files that DeleteFileA deleted, in order. */
std::vector<std::string> DeletedFiles();
/* Each later WriteFile writes at most this many bytes and reports that count (-1: no limit). */
void SetWriteLimit(long bytes);
int OpenFileCount();
/* Kernel handles open: files, tokens, processes and threads. */
int OpenHandleCount();
void SetCurrentFolder(const std::string &path);

/* ------------------------------------------------ special folders, module, temp
 *
 * SHGetFolderPathA writes at most MAX_PATH bytes: a path of 260 bytes or
 * more fills all 260 with no terminator, and still reports S_OK (as the
 * ANSI conversion inside Wine's does). Under 932 and 65001 it is cut
 * instead at the last whole character that leaves room for a terminator,
 * terminated, and S_OK still (as Windows' shell converts), unless
 * SetFolderCutUnterminated(true) asks for Wine's way there too. An id never
 * set gives E_INVALIDARG.
 * GetModuleFileNameA cuts a path that does not fit to nSize - 1 bytes and a
 * terminator and returns nSize. GetTempPathA returns the length without
 * terminator when the path fits, else the size it needs (terminator
 * included) with the buffer untouched.
 *
 * A lookup made to fail (FailCall) leaves the garbage text
 * (SetGarbage) in the buffer, as much as fits, so a test can prove the
 * program does not use it.
 */
void SetFolder(int csidl, const std::string &path);
std::string FolderPath(int csidl);
void SetModulePath(const std::string &path);
std::string ModulePath();
void SetTempPath(const std::string &path);
std::string TempPath();
/* The system folder and the Windows folder; their lookups behave as GetTempPathA's. */
void SetSystemFolder(const std::string &path);
std::string SystemFolder();
void SetWindowsFolder(const std::string &path);
std::string WindowsFolder();
void SetFolderCutUnterminated(bool on);
/* Default "C:\\Garbage\\left by a failed lookup". */
void SetGarbage(const std::string &text);
/* The module path cut at its last backslash: the installation folder, no trailing backslash. */
std::string InstallFolder();

/* ------------------------------------------------------------ message boxes
 *
 * Each MessageBoxA takes the next queued answer; with none left it returns
 * 0, as when a box cannot be shown. Every call is recorded in Boxes().
 */
struct Box {
    HWND owner;
    std::string text;
    std::string caption;
    UINT style;
    int answer;
};
void QueueAnswers(std::initializer_list<int> answers);
void QueueAnswer(int answer);
const std::vector<Box> &Boxes();
/*
 * Called when a box is shown, before its answer is returned: index is the
 * box's 0-based position in Boxes(). The hook may change the world (release
 * a file, delete a key) and queue further answers.
 */
void OnBox(std::function<void(const Box &box, size_t index)> hook);

/* ------------------------------------------------------------ security
 *
 * The process token says elevated or not (SetElevated). SIDs, ACLs and
 * security descriptors are built in the program's own buffers, in the SDK's
 * binary layout; InitializeAcl refuses a buffer that is not DWORD-aligned
 * (ERROR_NOACCESS, 998) and a length that is not (ERROR_INVALID_PARAMETER:
 * "this value must be DWORD-aligned"), AddAccessAllowedAceEx an entry that
 * does not fit (ERROR_ALLOTTED_SPACE_EXCEEDED, 1344),
 * SetSecurityDescriptorDacl a self-relative descriptor
 * (ERROR_INVALID_SECURITY_DESCR, as Wine's), CreateWellKnownSid a null SID
 * buffer with room enough (ERROR_INVALID_PARAMETER, after the room, as
 * Wine's). CreateFileA reads back the descriptor it is given, in absolute
 * form, and records what it says.
 */
void SetElevated(bool elevated);

struct Ace {
    int type;          /* ACCESS_ALLOWED_ACE_TYPE, ... */
    int flags;         /* the inheritance flags: 0, or OBJECT_INHERIT_ACE (1) | CONTAINER_INHERIT_ACE (2) */
    DWORD mask;
    std::string sid;   /* "S-1-5-18" */
};
struct Descriptor {
    bool given = false;       /* security attributes with a descriptor were passed */
    int control = 0;          /* SE_DACL_PRESENT | SE_DACL_PROTECTED | ... */
    bool nullDacl = false;    /* a DACL present but null: everyone may do everything */
    std::string owner;        /* the owner's SID, "" when the descriptor names none */
    std::vector<Ace> aces;    /* the DACL's entries, in order */
};
struct FileCreation {
    std::string path;
    bool created;             /* false when the call failed or emptied a file that was there */
    Descriptor descriptor;
};
/* Every CreateFileA, in order, with the descriptor it was given. */
const std::vector<FileCreation> &FileCreations();
/* The descriptor a file was made with; not given for a file a test added. Throws when there is none. */
Descriptor FileDescriptor(const std::string &path);

/*
 * The random source behind SystemFunction036 (RtlGenRandom): the same seed
 * gives the same bytes again, in the same order.
 */
void SetRandomSeed(uint32_t seed);
/* The bytes of every successful SystemFunction036 since Reset, in order, as its log detail spells them. */
std::vector<std::string> RandomDraws();

/* ------------------------------------------------------------- processes
 *
 * CreateProcessA starts nothing it would have to look up: a null
 * application name is refused (ERROR_INVALID_PARAMETER), as is an
 * application that is not an existing file (ERROR_FILE_NOT_FOUND) and a
 * current directory that is not an existing folder (ERROR_DIRECTORY, 267).
 * A started process gives a process and a thread handle to close.
 */
struct ProcessCall {
    std::string application;       /* "<null>" for a null pointer */
    std::string commandLine;       /* "<null>" for a null pointer */
    bool inheritHandles;
    DWORD flags;
    bool environment;              /* an environment block was given */
    /* Its entries, "name=value", in the block's order; none for a null block. */
    std::vector<std::string> environmentEntries;
    std::string currentDirectory;  /* "<null>" for a null pointer */
    DWORD startupFlags;            /* STARTUPINFOA's dwFlags */
    int showWindow;                /* STARTUPINFOA's wShowWindow */
    bool started;
    /* Every file's bytes at the moment of the call, by Folded(path). */
    std::map<std::string, std::string> files;
};
const std::vector<ProcessCall> &Processes();

/* ------------------------------------------------------------- output */
/* Everything HostPrintf wrote, in order. */
std::string Output();

/* ------------------------------------------------------------- code pages */
/*
 * The ANSI code page, which every A call takes and gives, and the OEM page
 * of the console that the interpreter reads a batch file in: 1252 with 437
 * (after Reset) or 850; 932 with 932, a Japanese system; or 65001, UTF-8,
 * the page of a program whose manifest asks for it (its console keeps the
 * system's OEM page: 437, 850 or 932). Under 932 the file system and the
 * name comparison take a lead byte and its trail (which may be 0x5C, the
 * backslash) as one character, and IsDBCSLeadByte knows the lead bytes;
 * under 65001 no byte is a lead byte, names are UTF-8, and GetCPInfo says
 * 4 bytes a character (932: 2, 1252: 1). MultiByteToWideChar only counts
 * the UTF-16 units of a string (given a buffer it throws std::logic_error). The tests spell paths and names in
 * the ANSI page's bytes. The OEM page is checked to belong with the ANSI
 * one and not kept: nothing simulated reads it, the tests' own reader of
 * scripts takes it from the test. ResetRegistry() puts back 1252 as well.
 */
void SetCodePage(int ansi, int oem);
int AnsiCodePage();
/*
 * Under 932, whether c is a lead byte (the next byte is its trail); false
 * under 1252 and 65001. IsDBCSLeadByte answers the same.
 */
bool IsLeadByte932(unsigned char c);

} // namespace host

#endif /* HOST_CONTROL_H */
