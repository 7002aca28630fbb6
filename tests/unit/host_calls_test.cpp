/*
 * These tests drive a simulated set of Windows calls and check the last error each leaves, the
 * error it logs, and the handles it accepts, stops at or lists as open. Most tests walk a table
 * whose rows hold small functions; these pass handles and buffers to each other through the one
 * global held. A row starts from a reset world, does its preparation, makes its call, and is then
 * compared with the simulated last error, the call log or the message of a thrown misuse. The
 * order matters: the last error is planted after the preparation, and the log is read before
 * another simulated call adds to it.
 */
#include <gtest/gtest.h>

#include "platform/host/control.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

/*
 * The simulated calls as strict as Windows under Application Verifier: the
 * last error each leaves behind, succeeding and failing, against one an
 * earlier call planted; the handles and keys they stop at, take and list;
 * the arguments the reference pages refuse.
 */
namespace {

/* An application's own code (bit 29): no call of the system ever sets it. */
const DWORD PLANTED = 0x2000BEEF;
// The code that a failed draw of random bytes is expected both to leave as the last error and to
// report in the log.
const DWORD NTE_FAIL = 0x80090020;
// A path relative to HKEY_CURRENT_USER. Rows add "\\Sub" to it when they need a subkey, which
// makes this key exist as well.
const char *const KEY = "Software\\Tessavine";

/* What a row's calls hand each other: the call under test may need an open file, key or token. */
struct Held {
    HANDLE file;
    HKEY key;
    HANDLE token;
    PROCESS_INFORMATION process;
    // Declared as DWORDs so that the buffer has the alignment an ACL needs; its 256 bytes leave
    // room for the header and the one entry that is added.
    DWORD acl[64];
    // SECURITY_MAX_SID_SIZE is 68 bytes, so this is 17 DWORDs, enough for the largest SID and
    // aligned for it.
    DWORD sid[SECURITY_MAX_SID_SIZE / sizeof(DWORD)];
    SECURITY_DESCRIPTOR descriptor;
    char buffer[MAX_PATH];
};
// Global because the rows store plain function pointers, and a lambda that captures anything
// cannot become one. It is cleared with memset, so the struct must stay plain data, without a
// std::string or other member that has a constructor.
Held held;

const std::string FOLDER = "C:\\Users\\user\\Work";
// Built from FOLDER, so it must stay below it: globals of one source file are initialised from top
// to bottom.
const std::string FILE_PATH = FOLDER + "\\a.txt";

// Opens for writing with no sharing. The handle goes back to the caller, which has to store it in
// held if a later step needs it. What happens to an existing file depends on disposition alone.
HANDLE CreateFor(const std::string &path, DWORD disposition)
{
    return CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, disposition, FILE_ATTRIBUTE_NORMAL,
                       NULL);
}

// Returns the registry's error code, where ERROR_SUCCESS is 0, so the result must be compared and
// not used as a truth value. KEY_READ includes the right to enumerate subkeys, which the
// enumeration rows depend on.
LONG OpenKey(const char *path)
{
    return RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &held.key);
}

// Passes the whole buffer, 256 bytes, a multiple of four. A length such as 30 is refused, as a row
// further down checks.
bool MakeAcl()
{
    return InitializeAcl((ACL *)held.acl, sizeof held.acl, ACL_REVISION) != FALSE;
}

// Gives a descriptor in absolute form, the form that the calls setting owner, DACL and control
// bits work on.
bool MakeDescriptor()
{
    return InitializeSecurityDescriptor(&held.descriptor, SECURITY_DESCRIPTOR_REVISION) != FALSE;
}

// Asks for TOKEN_QUERY, the right that GetTokenInformation needs. Writes the handle into
// held.token, which the caller then has to close.
BOOL OpenToken()
{
    return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &held.token);
}

/* A new world after the row's preparation, and a last error an earlier call might have left. */
void PrepareWorld(void (*prepare)())
{
    host::Reset();
    // Drops the handles of the previous row, which belong to the world just reset. A row that
    // forgets to prepare a handle thus passes null instead of a stale value.
    memset(&held, 0, sizeof held);
    prepare();
    // Has to come last, because the preparation makes simulated calls of its own: creating a new
    // file, for instance, sets the last error to 0 and would wipe out the planted code.
    host::PlantLastError(PLANTED);
}

/* A file, a key and a token opened and closed again: the handles left are closed ones. */
void OpenAndClose()
{
    host::AddFolder(FOLDER);
    host::AddKey(HKEY_CURRENT_USER, std::string(KEY) + "\\Sub");
    held.file = CreateFor(FILE_PATH, CREATE_ALWAYS);
    // Closing takes the handle by value, so held.file keeps its old number. Callers rely on that
    // to pass a closed handle on, and the same holds for the key and the token below.
    CloseHandle(held.file);
    OpenKey(KEY);
    RegCloseKey(held.key);
    OpenToken();
    CloseHandle(held.token);
}

// Fills held.process with two handles, one for the process and one for its thread. Each is open on
// its own and has to be closed on its own.
BOOL StartInterpreter()
{
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // A local array and not a pointer to a literal, since CreateProcessA takes a command line it
    // may write to.
    char commandLine[] = "cmd.exe /C exit";
    return CreateProcessA("C:\\Windows\\system32\\cmd.exe", commandLine, NULL, NULL, FALSE,
                          CREATE_NO_WINDOW, NULL, "C:\\Windows\\system32", &startup, &held.process);
}

class HostCallsTest : public ::testing::Test {
protected:
    // Gives a fresh world to the tests that do not reset for themselves. It leaves held as the
    // previous test left it, so such a test must fill the members it uses.
    void SetUp() override { host::Reset(); }
};

/*
 * One call of each kind, after whatever it needs; the last error planted
 * just before it. left: what GetLastError gives after it (PLANTED: left
 * alone); reported: the call's error in the log.
 */
struct LastErrorRow {
    const char *name;
    // The name under which the call is logged, which can differ from the one written in the row:
    // RtlGenRandom appears as SystemFunction036.
    const char *operation;
    // Success here does not mean that no error was reported. A module path cut to 10 characters
    // counts as succeeding, although it leaves and logs ERROR_INSUFFICIENT_BUFFER.
    bool succeeds;
    // A plain function pointer, as is call below, so the lambdas in the rows must not capture;
    // they share values through held.
    void (*prepare)();
    bool (*call)(); /* whether it succeeded, as its caller would judge it */
    DWORD left;
    DWORD reported;
};

// left and reported differ where a call hands its error back as its result: a key not found logs
// ERROR_FILE_NOT_FOUND while the planted code stays. A left of 0 marks a call that clears the last
// error on success, such as creating a new file. A buffer of 4 for the temporary folder is no
// error: the call returns the size needed, which is more than 4.
const LastErrorRow LAST_ERROR_ROWS[] = {
    {"a box answered", "MessageBoxA", true, [] { host::QueueAnswer(IDOK); },
     [] { return MessageBoxA(NULL, "text", "caption", MB_OK) != 0; }, PLANTED, 0},
    {"a box that cannot be shown", "MessageBoxA", false, [] { host::FailCall("MessageBoxA", 1); },
     [] { return MessageBoxA(NULL, "text", "caption", MB_OK) != 0; }, ERROR_ACCESS_DENIED,
     ERROR_ACCESS_DENIED},
    {"the ANSI page's facts", "GetCPInfo", true, [] {},
     [] {
         CPINFO info;
         return GetCPInfo(CP_ACP, &info) != FALSE;
     },
     PLANTED, 0},
    {"a page it does not know", "GetCPInfo", false, [] {},
     [] {
         CPINFO info;
         return GetCPInfo(12345, &info) != FALSE;
     },
     ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {"letters counted", "MultiByteToWideChar", true, [] {},
     [] { return MultiByteToWideChar(CP_ACP, 0, "C:\\a", -1, NULL, 0) == 5; }, PLANTED, 0},
    {"letters of a null string", "MultiByteToWideChar", false, [] {},
     [] { return MultiByteToWideChar(CP_ACP, 0, NULL, -1, NULL, 0) != 0; },
     ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {"a key opened", "RegOpenKeyExA", true, [] { host::AddKey(HKEY_CURRENT_USER, KEY); },
     [] { return OpenKey(KEY) == ERROR_SUCCESS; }, PLANTED, 0},
    {"a key not found: returned, not set", "RegOpenKeyExA", false, [] {},
     [] { return OpenKey(KEY) == ERROR_SUCCESS; }, PLANTED, ERROR_FILE_NOT_FOUND},
    {"a subkey enumerated", "RegEnumKeyExA", true,
     [] {
         host::AddKey(HKEY_CURRENT_USER, std::string(KEY) + "\\Sub");
         OpenKey(KEY);
     },
     [] {
         // Goes in as the room in the buffer, counted in characters, and comes back as the length
         // of the name, so it has to be set again before each call.
         DWORD length = sizeof held.buffer;
         return RegEnumKeyExA(held.key, 0, held.buffer, &length, NULL, NULL, NULL, NULL) ==
                ERROR_SUCCESS;
     },
     PLANTED, 0},
    {"no more subkeys: returned, not set", "RegEnumKeyExA", false,
     [] {
         // The key is added without a subkey, so index 0 is already past the end of the list.
         host::AddKey(HKEY_CURRENT_USER, KEY);
         OpenKey(KEY);
     },
     [] {
         DWORD length = sizeof held.buffer;
         return RegEnumKeyExA(held.key, 0, held.buffer, &length, NULL, NULL, NULL, NULL) ==
                ERROR_SUCCESS;
     },
     PLANTED, ERROR_NO_MORE_ITEMS},
    {"a key closed", "RegCloseKey", true,
     [] {
         host::AddKey(HKEY_CURRENT_USER, KEY);
         OpenKey(KEY);
     },
     [] { return RegCloseKey(held.key) == ERROR_SUCCESS; }, PLANTED, 0},
    {"a key deleted", "RegDeleteKeyA", true, [] { host::AddKey(HKEY_CURRENT_USER, KEY); },
     [] { return RegDeleteKeyA(HKEY_CURRENT_USER, KEY) == ERROR_SUCCESS; }, PLANTED, 0},
    {"a key with subkeys: returned, not set", "RegDeleteKeyA", false,
     [] { host::AddKey(HKEY_CURRENT_USER, std::string(KEY) + "\\Sub"); },
     [] { return RegDeleteKeyA(HKEY_CURRENT_USER, KEY) == ERROR_SUCCESS; }, PLANTED,
     ERROR_ACCESS_DENIED},
    {"a length", "lstrlenA", true, [] {}, [] { return lstrlenA("abc") == 3; }, PLANTED, 0},
    {"the length of null, as Wine's", "lstrlenA", false, [] {}, [] { return lstrlenA(NULL) != 0; },
     ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {"a lead byte asked", "IsDBCSLeadByte", true, [] {},
     [] { return IsDBCSLeadByte(0x83) == FALSE; }, PLANTED, 0},
    {"a special folder", "SHGetFolderPathA", true, [] {},
     [] { return SHGetFolderPathA(NULL, CSIDL_DESKTOP, NULL, 0, held.buffer) == S_OK; }, PLANTED,
     0},
    {"a special folder unknown: an HRESULT, not set", "SHGetFolderPathA", false, [] {},
     [] { return SHGetFolderPathA(NULL, 0x7777, NULL, 0, held.buffer) == S_OK; }, PLANTED,
     0x80070057},
    {"the module path whole: reset", "GetModuleFileNameA", true, [] {},
     [] { return GetModuleFileNameA(NULL, held.buffer, MAX_PATH) != 0; }, 0, 0},
    {"the module path cut: documented", "GetModuleFileNameA", true, [] {},
     [] { return GetModuleFileNameA(NULL, held.buffer, 10) == 10; }, ERROR_INSUFFICIENT_BUFFER,
     ERROR_INSUFFICIENT_BUFFER},
    {"the module path failing", "GetModuleFileNameA", false,
     [] { host::FailCall("GetModuleFileNameA", 1); },
     [] { return GetModuleFileNameA(NULL, held.buffer, MAX_PATH) != 0; }, ERROR_ACCESS_DENIED,
     ERROR_ACCESS_DENIED},
    {"the temporary folder", "GetTempPathA", true, [] {},
     [] { return GetTempPathA(MAX_PATH, held.buffer) != 0; }, PLANTED, 0},
    {"the temporary folder's size, the buffer too small", "GetTempPathA", true, [] {},
     [] { return GetTempPathA(4, held.buffer) > 4; }, PLANTED, 0},
    {"the system folder", "GetSystemDirectoryA", true, [] {},
     [] { return GetSystemDirectoryA(held.buffer, MAX_PATH) != 0; }, PLANTED, 0},
    {"the Windows folder", "GetSystemWindowsDirectoryA", true, [] {},
     [] { return GetSystemWindowsDirectoryA(held.buffer, MAX_PATH) != 0; }, PLANTED, 0},
    {"a file deleted", "DeleteFileA", true, [] { host::AddFile(FILE_PATH); },
     [] { return DeleteFileA(FILE_PATH.c_str()) != FALSE; }, PLANTED, 0},
    {"a file's attributes", "GetFileAttributesA", true, [] { host::AddFile(FILE_PATH); },
     [] { return GetFileAttributesA(FILE_PATH.c_str()) != INVALID_FILE_ATTRIBUTES; }, PLANTED, 0},
    {"no file's attributes", "GetFileAttributesA", false, [] { host::AddFolder(FOLDER); },
     [] { return GetFileAttributesA(FILE_PATH.c_str()) != INVALID_FILE_ATTRIBUTES; },
     ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {"a new file, CREATE_NEW: reset, as Wine's", "CreateFileA", true,
     [] { host::AddFolder(FOLDER); },
     [] { return (held.file = CreateFor(FILE_PATH, CREATE_NEW)) != INVALID_HANDLE_VALUE; }, 0, 0},
    {"a new file, CREATE_ALWAYS: documented", "CreateFileA", true, [] { host::AddFolder(FOLDER); },
     [] { return (held.file = CreateFor(FILE_PATH, CREATE_ALWAYS)) != INVALID_HANDLE_VALUE; }, 0,
     0},
    {"a file emptied, CREATE_ALWAYS: documented", "CreateFileA", true,
     [] { host::AddFile(FILE_PATH, "old"); },
     [] { return (held.file = CreateFor(FILE_PATH, CREATE_ALWAYS)) != INVALID_HANDLE_VALUE; },
     ERROR_ALREADY_EXISTS, ERROR_ALREADY_EXISTS},
    {"a file that exists, CREATE_NEW", "CreateFileA", false, [] { host::AddFile(FILE_PATH); },
     [] { return (held.file = CreateFor(FILE_PATH, CREATE_NEW)) != INVALID_HANDLE_VALUE; },
     ERROR_FILE_EXISTS, ERROR_FILE_EXISTS},
    {"a write", "WriteFile", true,
     [] {
         host::AddFolder(FOLDER);
         // The preparation opens the file, so the write is the last call in the log when the row
         // is checked.
         held.file = CreateFor(FILE_PATH, CREATE_NEW);
     },
     [] {
         DWORD written;
         return WriteFile(held.file, "abc", 3, &written, NULL) != FALSE;
     },
     PLANTED, 0},
    {"a file closed", "CloseHandle", true,
     [] {
         host::AddFolder(FOLDER);
         held.file = CreateFor(FILE_PATH, CREATE_NEW);
     },
     [] { return CloseHandle(held.file) != FALSE; }, PLANTED, 0},
    {"the last error read", "GetLastError", true, [] {}, [] { return GetLastError() == PLANTED; },
     PLANTED, 0},
    {"the process's pseudo handle", "GetCurrentProcess", true, [] {},
     [] { return GetCurrentProcess() == (HANDLE)(intptr_t)-1; }, PLANTED, 0},
    {"the token opened", "OpenProcessToken", true, [] {},
     [] { return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &held.token) != FALSE; },
     PLANTED, 0},
    {"the token asked", "GetTokenInformation", true,
     [] { OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &held.token); },
     [] {
         TOKEN_ELEVATION elevation;
         DWORD returned;
         return GetTokenInformation(held.token, TokenElevation, &elevation, sizeof elevation,
                                    &returned) != FALSE;
     },
     PLANTED, 0},
    {"a SID", "CreateWellKnownSid", true, [] {},
     [] {
         // Goes in as the number of bytes available in held.sid.
         DWORD length = sizeof held.sid;
         return CreateWellKnownSid(WinLocalSystemSid, NULL, held.sid, &length) != FALSE;
     },
     PLANTED, 0},
    {"an ACL", "InitializeAcl", true, [] {}, [] { return MakeAcl(); }, PLANTED, 0},
    {"an entry", "AddAccessAllowedAceEx", true,
     [] {
         // The ACL and the SID both have to exist before an entry can be added, and PrepareWorld
         // has just cleared them.
         MakeAcl();
         DWORD length = sizeof held.sid;
         CreateWellKnownSid(WinLocalSystemSid, NULL, held.sid, &length);
     },
     [] {
         return AddAccessAllowedAceEx((ACL *)held.acl, ACL_REVISION, 0, FILE_ALL_ACCESS,
                                      held.sid) != FALSE;
     },
     PLANTED, 0},
    {"a descriptor", "InitializeSecurityDescriptor", true, [] {}, [] { return MakeDescriptor(); },
     PLANTED, 0},
    {"its owner", "SetSecurityDescriptorOwner", true, [] { MakeDescriptor(); },
     [] { return SetSecurityDescriptorOwner(&held.descriptor, NULL, FALSE) != FALSE; }, PLANTED, 0},
    {"its DACL", "SetSecurityDescriptorDacl", true, [] { MakeDescriptor(); },
     [] { return SetSecurityDescriptorDacl(&held.descriptor, TRUE, NULL, FALSE) != FALSE; },
     PLANTED, 0},
    {"its control", "SetSecurityDescriptorControl", true, [] { MakeDescriptor(); },
     [] {
         // The first constant says which control bits may change and the second gives their new
         // values; the same bit in both sets it.
         return SetSecurityDescriptorControl(&held.descriptor, SE_DACL_PROTECTED,
                                             SE_DACL_PROTECTED) != FALSE;
     },
     PLANTED, 0},
    {"random bytes", "SystemFunction036", true, [] {},
     [] { return RtlGenRandom(held.buffer, 16) != FALSE; }, PLANTED, 0},
    {"no random bytes, as Wine's", "SystemFunction036", false,
     [] { host::FailCall("SystemFunction036", 1); },
     [] { return RtlGenRandom(held.buffer, 16) != FALSE; }, NTE_FAIL, NTE_FAIL},
    {"a process started", "CreateProcessA", true, [] {}, [] { return StartInterpreter() != FALSE; },
     PLANTED, 0},
    {"a line printed", "HostPrintf", true, [] {}, [] { return HostPrintf("a line\n") >= 0; },
     PLANTED, 0},
    {"a line not printed: errno, not set", "HostPrintf", false,
     [] { host::FailCall("HostPrintf", 1); }, [] { return HostPrintf("a line\n") >= 0; }, PLANTED,
     0},
};

// Runs each row and compares three things: the result as the row judges it, the error in the
// newest log entry, and the last error. It then checks that each operation the simulation names
// has at least one row expected to succeed, so a newly simulated call needs a row here before this
// test passes.
TEST_F(HostCallsTest, LeavesTheLastErrorAsEachCallDocuments)
{
    std::set<std::string> succeeded;
    for (const LastErrorRow &row : LAST_ERROR_ROWS) {
        SCOPED_TRACE(row.name);
        PrepareWorld(row.prepare);

        EXPECT_EQ(row.call(), row.succeeds);

        // An ASSERT, because back() on an empty log is undefined. When it fails the whole test
        // ends and the remaining rows are not run.
        ASSERT_FALSE(host::Log().empty());
        // The entry is used up before GetLastError is called below. That call is logged too, so
        // afterwards the newest entry would be a different one, and the reference might no longer
        // be valid.
        const host::Call &call = host::Log().back();
        ASSERT_EQ(call.operation, row.operation);
        EXPECT_EQ(call.error, row.reported) << "what the call reported";
        // Looks at the stored value directly, without a simulated call; the next check asks
        // through GetLastError, and both must agree.
        EXPECT_EQ(host::LastError(), row.left);
        EXPECT_EQ(GetLastError(), row.left);
        if (row.succeeds)
            succeeded.insert(row.operation);
    }
    /* A call of every simulated kind, succeeding. */
    for (const std::string &op : host::Operations())
        EXPECT_EQ(succeeded.count(op), 1u) << "no row of " << op << " that succeeds";
}

/*
 * As Application Verifier's handle checks: a handle or key closed already,
 * never opened, left from an earlier run or of the wrong kind for a call
 * that closes stops the run in the call that was given it.
 */
TEST_F(HostCallsTest, StopsAtAHandleThatIsNotOpen)
{
    static const struct {
        const char *name;
        void (*misuse)();
        // A part of the exception's message, not the whole. Some rows include the call's name to
        // show that the run stops in that very call and not in its preparation.
        const char *says;
    } rows[] = {
        {"the token a failed OpenProcessToken left, closed",
         [] {
             // Makes the open fail, so held.token is null when it is closed and the message names
             // handle 0x0.
             host::FailCall("OpenProcessToken", 1);
             OpenToken();
             CloseHandle(held.token);
         },
         "CloseHandle: handle 0x0 is never opened"},
        {"a file closed twice",
         [] {
             OpenAndClose();
             CloseHandle(held.file);
         },
         "closed already"},
        {"a value never handed out", [] { CloseHandle((HANDLE)0x7777); }, "never opened"},
        {"a token closed twice",
         [] {
             OpenAndClose();
             CloseHandle(held.token);
         },
         "closed already"},
        {"a key closed as a kernel handle",
         [] {
             // The key is open here, so the complaint concerns its kind: a registry key must go to
             // RegCloseKey, and CloseHandle stops with a message naming the open key.
             host::AddKey(HKEY_CURRENT_USER, KEY);
             OpenKey(KEY);
             CloseHandle((HANDLE)held.key);
         },
         "open, but key:HKEY_CURRENT_USER\\Software\\Tessavine"},
        {"the key a failed RegOpenKeyExA left, closed",
         [] {
             // No key was added, so the open fails and held.key is still null.
             OpenKey(KEY);
             RegCloseKey(held.key);
         },
         "RegCloseKey: handle 0x0 is never opened"},
        {"a key closed twice",
         [] {
             OpenAndClose();
             RegCloseKey(held.key);
         },
         "closed already"},
        {"a token closed as a key",
         [] {
             OpenToken();
             RegCloseKey((HKEY)held.token);
         },
         "open, but token"},
        {"a closed key enumerated",
         [] {
             OpenAndClose();
             DWORD length = sizeof held.buffer;
             RegEnumKeyExA(held.key, 0, held.buffer, &length, NULL, NULL, NULL, NULL);
         },
         "RegEnumKeyExA: handle"},
        {"a key opened below a closed one",
         [] {
             OpenAndClose();
             // Left unset, since the call is expected to stop at the closed parent key.
             HKEY sub;
             RegOpenKeyExA(held.key, "Sub", 0, KEY_READ, &sub);
         },
         "RegOpenKeyExA: handle"},
        {"a key deleted below a closed one",
         [] {
             OpenAndClose();
             RegDeleteKeyA(held.key, "Sub");
         },
         "RegDeleteKeyA: handle"},
        {"a closed file written",
         [] {
             OpenAndClose();
             DWORD written;
             WriteFile(held.file, "a", 1, &written, NULL);
         },
         "WriteFile: handle"},
        {"a closed token asked",
         [] {
             OpenAndClose();
             TOKEN_ELEVATION elevation;
             DWORD returned;
             GetTokenInformation(held.token, TokenElevation, &elevation, sizeof elevation,
                                 &returned);
         },
         "GetTokenInformation: handle"},
        {"a folder looked up with a token never opened",
         [] { SHGetFolderPathA(NULL, CSIDL_DESKTOP, (HANDLE)0x7777, 0, held.buffer); },
         "SHGetFolderPathA: handle 0x7777 is never opened"},
        {"the token of a process closed",
         [] {
             StartInterpreter();
             // Only the process handle is closed. The token is then asked for through that closed
             // handle, which is different from the pseudo handle that needs no opening.
             CloseHandle(held.process.hProcess);
             OpenProcessToken(held.process.hProcess, TOKEN_QUERY, &held.token);
         },
         "OpenProcessToken: handle"},
        {"a file kept from before a reset",
         [] {
             host::AddFolder(FOLDER);
             held.file = CreateFor(FILE_PATH, CREATE_ALWAYS);
             // The file was still open when the world was reset, so the message has to say that
             // the handle is of an earlier run and not that it was closed already.
             host::Reset();
             CloseHandle(held.file);
         },
         "of an earlier run"},
        {"a key kept from before the registry's reset",
         [] {
             host::AddKey(HKEY_CURRENT_USER, KEY);
             OpenKey(KEY);
             // Resetting the registry alone is enough to make an open key one of an earlier run.
             host::ResetRegistry();
             RegCloseKey(held.key);
         },
         "of an earlier run"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        // The rows that expect handle 0x0 need this: without it held would still contain a handle
        // from the row before.
        memset(&held, 0, sizeof held);
        try {
            row.misuse();
            // Reached only when the misuse returned normally, that is, when the simulation
            // accepted the bad handle.
            ADD_FAILURE() << "taken";
        } catch (const host::HandleMisuse &e) {
            EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos) << e.what();
        }
    }
}

/*
 * What Windows takes: GetCurrentProcess's pseudo handle and the
 * predefined roots need no opening, and an open handle of another kind
 * than a call wants fails that call with ERROR_INVALID_HANDLE.
 */
TEST_F(HostCallsTest, TakesWhatWindowsTakes)
{
    static const struct {
        const char *name;
        void (*prepare)();
        // One wide type for results that are a BOOL, a registry error code or an HRESULT, so that
        // a single table can hold them all.
        int64_t (*call)();
        int64_t result;
        DWORD left;
    } rows[] = {
        {"the pseudo handle closed: no effect", [] {},
         [] { return (int64_t)CloseHandle(GetCurrentProcess()); }, TRUE, PLANTED},
        {"a root closed", [] {}, [] { return (int64_t)RegCloseKey(HKEY_CURRENT_USER); },
         ERROR_SUCCESS, PLANTED},
        {"a root enumerated", [] { host::AddKey(HKEY_CURRENT_USER, KEY); },
         [] {
             DWORD length = sizeof held.buffer;
             return (int64_t)RegEnumKeyExA(HKEY_CURRENT_USER, 0, held.buffer, &length, NULL, NULL,
                                           NULL, NULL);
         },
         ERROR_SUCCESS, PLANTED},
        {"a token written", [] { OpenToken(); },
         [] {
             DWORD written;
             return (int64_t)WriteFile(held.token, "a", 1, &written, NULL);
         },
         FALSE, ERROR_INVALID_HANDLE},
        {"the pseudo handle written", [] {},
         [] {
             DWORD written;
             // INVALID_HANDLE_VALUE is -1, the same value as the pseudo handle of the current
             // process. The write therefore fails as it would on an open handle of the wrong kind,
             // and does not stop as at a handle never opened.
             return (int64_t)WriteFile(INVALID_HANDLE_VALUE, "a", 1, &written, NULL);
         },
         FALSE, ERROR_INVALID_HANDLE},
        {"a file asked for its token's elevation",
         [] {
             host::AddFolder(FOLDER);
             // A properly opened file, so only its kind is wrong, and the call fails with an error
             // instead of stopping the run.
             held.file = CreateFor(FILE_PATH, CREATE_ALWAYS);
         },
         [] {
             TOKEN_ELEVATION elevation;
             DWORD returned;
             return (int64_t)GetTokenInformation(held.file, TokenElevation, &elevation,
                                                 sizeof elevation, &returned);
         },
         FALSE, ERROR_INVALID_HANDLE},
        {"a folder looked up with the process's token", [] { OpenToken(); },
         [] { return (int64_t)SHGetFolderPathA(NULL, CSIDL_DESKTOP, held.token, 0, held.buffer); },
         S_OK, PLANTED},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PrepareWorld(row.prepare);
        try {
            EXPECT_EQ(row.call(), row.result);
        } catch (const host::Misuse &e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(host::LastError(), row.left);
    }
}

/*
 * The letters of a string as Windows counts them, in UTF-16 units with the
 * terminator, from the ANSI page's bytes: one for a letter of 1252, for a
 * 932 pair and for a UTF-8 sequence of up to three bytes; two for one of
 * four; one for a byte that is no letter, which becomes U+FFFD.
 */
TEST_F(HostCallsTest, CountsLettersAsWindowsDoes)
{
    static const struct {
        const char *name;
        int ansi;
        const char *text;
        // Includes the terminator. "Caf\xE9" under 1252 is four letters and gives 5; the four-byte
        // UTF-8 sequence is a surrogate pair and gives 2 + 1 = 3; the same four bytes under 1252
        // are four letters and give 5.
        int units;
    } rows[] = {
        {"ASCII", 1252, "C:\\a", 5},
        {"e acute in 1252", 1252, "Caf\xE9", 5},
        {"a 932 pair", 932, "\x83\x76", 2},
        {"a 932 pair with trail 0x5C, then a backslash", 932, "\x83\x5C\\", 3},
        {"two bytes of UTF-8", 65001, "\xD0\xA7", 2},
        {"three bytes of UTF-8", 65001, "\xE6\x99\x82", 2},
        {"four bytes of UTF-8: two units", 65001, "\xF0\x9F\x95\xB0", 3},
        {"a byte that begins no letter", 65001, "\xFF", 2},
        {"those bytes under 1252: one a byte", 1252, "\xF0\x9F\x95\xB0", 5},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        // The ANSI page has to be set before the calls, because CP_ACP stands for whatever page
        // the process has at that moment.
        host::SetCodePage(row.ansi, row.ansi == 932 ? 932 : 437);
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, row.text, -1, NULL, 0), row.units);
        // With a length in place of -1 only the given bytes are counted, so "C:\\a" gives 4 here
        // and 5 above.
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, row.text, (int)strlen(row.text), NULL, 0),
                  row.units - 1)
            << "without the terminator when the length is given";
        // Asks for 932 when the process runs under 1252, and for 1252 otherwise, so the page is
        // always a different one. The expected count of 0 means failure.
        EXPECT_EQ(MultiByteToWideChar(row.ansi == 1252 ? 932 : 1252, 0, row.text, -1, NULL, 0), 0)
            << "another page than the process's";
    }
}

// Collects each handle value given out over six runs and fails on the first repeat. Runs 0 and 3
// reset everything, the others only the registry. That makes 18 key handles and, from the two
// whole runs, 8 more for file, token, process and thread, so 26 different values.
TEST_F(HostCallsTest, NeverHandsOutAHandleValueTwice)
{
    std::set<uintptr_t> seen;
    // insert reports in second whether the value was new. Keys and kernel handles go into the same
    // set, so a key may not share a value with a file either.
    auto note = [&](const void *handle) {
        EXPECT_TRUE(seen.insert((uintptr_t)handle).second) << "handed out again: " << handle;
    };
    for (int run = 0; run < 6; run++) {
        SCOPED_TRACE(run);
        /* A whole reset, then two of the registry alone, the second after registry calls only. */
        bool whole = run % 3 == 0;
        if (whole)
            host::Reset();
        else
            host::ResetRegistry();
        memset(&held, 0, sizeof held);
        host::AddKey(HKEY_CURRENT_USER, KEY);
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(OpenKey(KEY), ERROR_SUCCESS);
            note(held.key);
            // Closed before the next open, so a simulation that reused freed values would be
            // caught at once.
            RegCloseKey(held.key);
        }
        // A registry reset leaves files, tokens and processes alone, so these runs test keys only.
        if (!whole)
            continue;
        host::AddFolder(FOLDER);
        held.file = CreateFor(FILE_PATH, CREATE_ALWAYS);
        note(held.file);
        CloseHandle(held.file);
        ASSERT_TRUE(OpenToken());
        note(held.token);
        CloseHandle(held.token);
        ASSERT_TRUE(StartInterpreter());
        note(held.process.hProcess);
        note(held.process.hThread);
        CloseHandle(held.process.hThread);
        CloseHandle(held.process.hProcess);
    }
}

TEST_F(HostCallsTest, ListsTheHandlesLeftOpenInTheirOrder)
{
    host::AddKey(HKEY_CURRENT_USER, std::string(KEY) + "\\Sub");
    host::AddFolder(FOLDER);
    HKEY sub;
    ASSERT_EQ(OpenKey(KEY), ERROR_SUCCESS);
    // Opened relative to held.key, which is why the list below names it "Sub" and not by its full
    // path.
    ASSERT_EQ(RegOpenKeyExA(held.key, "Sub", 0, KEY_READ, &sub), ERROR_SUCCESS);
    // Deletes the subkey while a handle to it is still open. The delete succeeds, and the handle
    // stays in the list, marked as deleted, until it is closed.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, (std::string(KEY) + "\\Sub").c_str()),
              ERROR_SUCCESS);
    held.file = CreateFor(FILE_PATH, CREATE_NEW);
    ASSERT_TRUE(OpenToken());
    ASSERT_TRUE(StartInterpreter());

    // The order is that of opening, not of kind or name; the one CreateProcessA call adds the
    // process first and then its thread.
    EXPECT_EQ(host::OpenHandles(),
              (std::vector<std::string>{"key:HKEY_CURRENT_USER\\Software\\Tessavine",
                                        "key:Sub (deleted)", "file:" + FILE_PATH, "token",
                                        "process:C:\\Windows\\system32\\cmd.exe",
                                        "thread:C:\\Windows\\system32\\cmd.exe"}));

    // The handle of a deleted key still counts as open, so it has to be closed like the others for
    // the list to become empty.
    RegCloseKey(sub);
    RegCloseKey(held.key);
    CloseHandle(held.file);
    CloseHandle(held.token);
    CloseHandle(held.process.hThread);
    CloseHandle(held.process.hProcess);
    EXPECT_EQ(host::OpenHandles(), std::vector<std::string>());
}

/*
 * Arguments that Windows' documentation (or Wine, where it says nothing)
 * refuses, which the simulation took: each gives the documented failure.
 */
TEST_F(HostCallsTest, RefusesWhatWindowsRefuses)
{
    /* KEY_QUERY_VALUE: no KEY_ENUMERATE_SUB_KEYS in it. */
    static const REGSAM QUERY_ONLY = 0x0001;
    static const struct {
        const char *name;
        void (*prepare)();
        int64_t (*call)();
        int64_t result;
        DWORD left;
    } rows[] = {
        {"a key enumerated that was opened to query only: returned",
         [] {
             host::AddKey(HKEY_CURRENT_USER, std::string(KEY) + "\\Sub");
             // Opened directly and not through OpenKey, whose KEY_READ would grant the right to
             // enumerate and hide the refusal.
             RegOpenKeyExA(HKEY_CURRENT_USER, KEY, 0, QUERY_ONLY, &held.key);
         },
         [] {
             DWORD length = sizeof held.buffer;
             return (int64_t)RegEnumKeyExA(held.key, 0, held.buffer, &length, NULL, NULL, NULL,
                                           NULL);
         },
         ERROR_ACCESS_DENIED, PLANTED},
        {"an ACL length not DWORD-aligned", [] {},
         [] { return (int64_t)InitializeAcl((ACL *)held.acl, 30, ACL_REVISION); }, FALSE,
         ERROR_INVALID_PARAMETER},
        {"a DACL set in a self-relative descriptor",
         [] {
             MakeDescriptor();
             // Set by hand, since MakeDescriptor gives the absolute form; this bit in Control
             // marks the descriptor as self-relative, and the DACL call must then refuse it.
             held.descriptor.Control |= 0x8000;
         },
         [] { return (int64_t)SetSecurityDescriptorDacl(&held.descriptor, TRUE, NULL, FALSE); },
         FALSE, 1338},
        {"a SID into no buffer, with room said", [] {},
         [] {
             // Claims full room while the buffer passed is null. The call must fail because of the
             // pointer, not ask for more room, and so must leave this number as it was.
             DWORD length = SECURITY_MAX_SID_SIZE;
             BOOL made = CreateWellKnownSid(WinLocalSystemSid, NULL, NULL, &length);
             // An EXPECT and not an ASSERT, because the lambda returns a value and a fatal
             // assertion can only be used in a function returning void.
             EXPECT_EQ(length, (DWORD)SECURITY_MAX_SID_SIZE) << "the room is not rewritten";
             return (int64_t)made;
         },
         FALSE, ERROR_INVALID_PARAMETER},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PrepareWorld(row.prepare);
        // No exception is caught here: these arguments are to be refused through the result and
        // the error code, and not to stop the run.
        EXPECT_EQ(row.call(), row.result);
        EXPECT_EQ(host::LastError(), row.left);
    }
}

/* A write whose count has nowhere to go: Windows writes it through the null pointer. */
TEST_F(HostCallsTest, StopsAtAWriteWithoutItsCount)
{
    host::AddFolder(FOLDER);
    held.file = CreateFor(FILE_PATH, CREATE_NEW);
    // The stop has to come before any byte is stored; the next check finds the newly created file
    // still empty.
    EXPECT_THROW(WriteFile(held.file, "abc", 3, NULL, NULL), host::Misuse);
    EXPECT_EQ(host::FileContents(FILE_PATH), "") << "nothing written";
    // The stopped write leaves the handle open, so it is closed here in the normal way.
    CloseHandle(held.file);
}

} // namespace
