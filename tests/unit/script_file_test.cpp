#include <gtest/gtest.h>

#include "platform/host/control.h"
#include "product/names.h"
#include "selfremove/selfremove.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

const unsigned char GUARD = 0xBD;
const size_t GUARD_LENGTH = 16;

/* What the script's name must hold between its prefix and suffix: 128 bits as hex digits. */
const size_t RANDOM_DIGITS = 32;

const char *const SYSTEM_SID = "S-1-5-18";
const char *const ADMINISTRATORS_SID = "S-1-5-32-544";

class ScriptFileTest : public ::testing::Test {
protected:
    void SetUp() override { host::Reset(); }

    /*
     * Runs CreateScriptFile into a guarded buffer and closes the file it
     * opened; its result, and the path it holds. The handle is open exactly
     * when a path was given, and then open on that file and empty.
     */
    static int Create(std::string *path)
    {
        std::vector<char> buffer(PATH_CAPACITY + GUARD_LENGTH, 'x');
        memset(buffer.data() + PATH_CAPACITY, GUARD, GUARD_LENGTH);
        HANDLE file = (HANDLE)(intptr_t)0x5A5A;
        int length = CreateScriptFile(buffer.data(), &file);
        for (size_t i = PATH_CAPACITY; i < buffer.size(); i++)
            EXPECT_EQ((unsigned char)buffer[i], GUARD) << "guard byte " << i - PATH_CAPACITY;
        *path = length > 0 ? std::string(buffer.data(), length) : std::string();
        if (length == 0) {
            EXPECT_EQ(file, INVALID_HANDLE_VALUE);
            return length;
        }
        EXPECT_EQ(buffer[length], '\0');
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(host::OpenFileCount(), 1) << "the script's file is left open for writing";
        EXPECT_TRUE(host::FileExists(*path));
        if (host::FileExists(*path)) {
            EXPECT_EQ(host::FileContents(*path), "");
        }
        EXPECT_TRUE(CloseHandle(file));
        return length;
    }

    /* folder\Tessavine-<32 lower-case hex digits>.bat, and nothing else. */
    static void ExpectNameBelow(const std::string &path, const std::string &folder)
    {
        ASSERT_EQ(path.compare(0, folder.size(), folder), 0) << path;
        const std::string name = path.substr(folder.size());
        const size_t prefix = strlen(SCRIPT_NAME_PREFIX);
        ASSERT_EQ(name.size(), prefix + RANDOM_DIGITS + strlen(SCRIPT_NAME_SUFFIX)) << name;
        EXPECT_EQ(name.compare(0, prefix, SCRIPT_NAME_PREFIX), 0) << name;
        EXPECT_EQ(name.substr(prefix + RANDOM_DIGITS), SCRIPT_NAME_SUFFIX) << name;
        for (size_t i = prefix; i < prefix + RANDOM_DIGITS; i++)
            EXPECT_TRUE(strchr("0123456789abcdef", name[i]) != nullptr) << name;
    }

    /* Exactly the protected DACL of two full-control entries, nothing inherited or to inherit. */
    static void ExpectAdminOnly(const host::Descriptor &descriptor)
    {
        EXPECT_TRUE(descriptor.given);
        EXPECT_FALSE(descriptor.nullDacl);
        EXPECT_TRUE(descriptor.control & SE_DACL_PRESENT);
        EXPECT_TRUE(descriptor.control & SE_DACL_PROTECTED) << "no entry from the folder";
        EXPECT_FALSE(descriptor.control & SE_DACL_DEFAULTED);
        EXPECT_EQ(descriptor.owner, ADMINISTRATORS_SID) << "never the user, who could rewrite the DACL";
        ASSERT_EQ(descriptor.aces.size(), 2u);
        std::set<std::string> sids;
        for (const host::Ace &ace : descriptor.aces) {
            SCOPED_TRACE(ace.sid);
            EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE);
            EXPECT_EQ(ace.flags, 0) << "a file passes nothing on";
            EXPECT_EQ(ace.mask, (DWORD)FILE_ALL_ACCESS);
            sids.insert(ace.sid);
        }
        EXPECT_EQ(sids, (std::set<std::string>{SYSTEM_SID, ADMINISTRATORS_SID}));
    }

    /*
     * One draw per name tried: every file tried is named by the digits of
     * its own draw, in order.
     */
    static void ExpectOneDrawPerName()
    {
        const std::vector<std::string> draws = host::RandomDraws();
        const std::vector<host::FileCreation> &creations = host::FileCreations();
        ASSERT_EQ(draws.size(), creations.size());
        for (size_t i = 0; i < creations.size(); i++) {
            const std::string &path = creations[i].path;
            EXPECT_EQ(path.substr(path.rfind('\\') + 1),
                      SCRIPT_NAME_PREFIX + draws[i] + SCRIPT_NAME_SUFFIX);
        }
    }

    /* Nothing was created, nothing is left open, and no name was drawn but for a try. */
    static void ExpectNoFile(int length, const std::vector<std::string> &pathsBefore)
    {
        EXPECT_EQ(length, 0);
        EXPECT_EQ(host::ListPaths(), pathsBefore);
        for (const host::FileCreation &creation : host::FileCreations())
            EXPECT_FALSE(creation.created) << creation.path;
        EXPECT_EQ(host::OpenHandleCount(), 0);
        ExpectOneDrawPerName();
    }
};

TEST_F(ScriptFileTest, ElevatedMakesAnAdminOnlyFileInWindowsTemp)
{
    std::string path;
    int length = Create(&path);

    ASSERT_GT(length, 0);
    ExpectNameBelow(path, "C:\\Windows\\Temp\\");
    ASSERT_EQ(host::FileCreations().size(), 1u);
    EXPECT_EQ(host::FileCreations()[0].path, path);
    EXPECT_TRUE(host::FileCreations()[0].created);
    /* What the file itself was made with, and what the call was given. */
    ExpectAdminOnly(host::FileDescriptor(path));
    ExpectAdminOnly(host::FileCreations()[0].descriptor);
    const host::Call create = host::CallsOf("CreateFileA")[0];
    EXPECT_EQ(create.args[1], std::to_string(CREATE_NEW)) << "never an existing file";
    EXPECT_EQ(create.args[2], "descriptor");
    EXPECT_EQ(host::CallCount("GetTempPathA"), 0) << "the user's own folder is not used";
    EXPECT_EQ(host::CallsOf("OpenProcessToken")[0].args[0], std::to_string(TOKEN_QUERY));
    EXPECT_EQ(host::OpenHandleCount(), 0) << "the token is closed";
    ExpectOneDrawPerName();
}

TEST_F(ScriptFileTest, UnelevatedMakesAFileOfItsOwnInTheUsersTemp)
{
    host::SetElevated(false);
    host::AddFile(host::TempPath() + "_uninsep321.bat", "stale");

    std::string path;
    int length = Create(&path);

    ASSERT_GT(length, 0);
    ExpectNameBelow(path, host::TempPath());
    ASSERT_EQ(host::FileCreations().size(), 1u);
    /* The file takes what the user's temporary folder gives its files. */
    EXPECT_FALSE(host::FileCreations()[0].descriptor.given);
    EXPECT_EQ(host::CallsOf("CreateFileA")[0].args[1], std::to_string(CREATE_NEW));
    EXPECT_EQ(host::CallCount("GetSystemWindowsDirectoryA"), 0);
    EXPECT_EQ(host::CallCount("InitializeAcl"), 0);
    EXPECT_EQ(host::FileContents(host::TempPath() + "_uninsep321.bat"), "stale");
}

/*
 * A token that cannot say is taken for elevated: the file is tried in the
 * Windows folder's Temp with the admin-only descriptor. Where the token was
 * in truth not elevated, it may not make the Administrators the owner, and
 * there is no script rather than one that others could change.
 */
TEST_F(ScriptFileTest, ATokenThatCannotTellCountsAsElevated)
{
    static const struct {
        const char *name;
        const char *operation;
        DWORD error; /* 0: the operation's own */
    } rows[] = {
        {"token not opened", "OpenProcessToken", 0},
        {"elevation not read", "GetTokenInformation", 0},
        /* Then the size it needs is what the count says, and only the result tells. */
        {"elevation not read, the buffer found too small", "GetTokenInformation",
         ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto &row : rows) {
        for (bool elevated : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (elevated ? ", elevated" : ", not elevated"));
            host::Reset();
            host::SetElevated(elevated);
            host::FailCall(row.operation, 1, row.error);
            const std::vector<std::string> pathsBefore = host::ListPaths();

            std::string path;
            int length = Create(&path);

            ASSERT_EQ(host::FileCreations().size(), 1u);
            const host::FileCreation &tried = host::FileCreations()[0];
            ExpectNameBelow(tried.path, "C:\\Windows\\Temp\\");
            ExpectAdminOnly(tried.descriptor);
            EXPECT_EQ(host::CallCount("GetTempPathA"), 0);
            EXPECT_EQ(host::OpenHandleCount(), 0);
            if (elevated) {
                ASSERT_GT(length, 0);
                ExpectAdminOnly(host::FileDescriptor(path));
            } else {
                ExpectNoFile(length, pathsBefore);
                EXPECT_EQ(host::CallsOf("CreateFileA")[0].error, 1307u) << "ERROR_INVALID_OWNER";
            }
        }
    }
}

/*
 * The first name drawn is taken by someone else beforehand, as a file or a
 * folder: the next draw names the script; a next draw that fails ends the
 * tries with no file. What was there is never opened, emptied or changed.
 */
TEST_F(ScriptFileTest, NeverUsesANameThatExists)
{
    static const struct {
        const char *name;
        bool folder;
        bool secondDrawFails;
    } rows[] = {
        {"a file there, the next name is used", false, false},
        {"a folder there, the next name is used", true, false},
        {"a file there, the next draw fails", false, true},
    };
    std::string first;
    ASSERT_GT(Create(&first), 0);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        if (row.folder)
            host::AddFile(first + "\\planted.bat", "echo planted");
        else
            host::AddFile(first, "echo planted");
        if (row.secondDrawFails)
            host::FailCall("SystemFunction036", 2);
        const std::vector<std::string> pathsBefore = host::ListPaths();

        std::string path;
        int length = Create(&path);

        ASSERT_GE(host::FileCreations().size(), 1u);
        EXPECT_FALSE(host::FileCreations()[0].created);
        EXPECT_EQ(host::CallsOf("CreateFileA")[0].error, (DWORD)ERROR_FILE_EXISTS);
        EXPECT_EQ(host::FileContents(row.folder ? first + "\\planted.bat" : first), "echo planted");
        if (row.secondDrawFails) {
            ExpectNoFile(length, pathsBefore);
            EXPECT_EQ(host::CallCount("CreateFileA"), 1) << "no name tried without its draw";
            EXPECT_EQ(host::CallCount("SystemFunction036"), 2) << "no draw after the failed one";
            continue;
        }
        ASSERT_GT(length, 0);
        EXPECT_NE(path, first);
        ExpectNameBelow(path, "C:\\Windows\\Temp\\");
        ASSERT_EQ(host::FileCreations().size(), 2u);
        EXPECT_TRUE(host::FileCreations()[1].created);
        ExpectOneDrawPerName();
        std::vector<std::string> expected = pathsBefore;
        expected.push_back(path);
        std::vector<std::string> after = host::ListPaths();
        EXPECT_EQ(std::set<std::string>(after.begin(), after.end()),
                  std::set<std::string>(expected.begin(), expected.end()));
    }
}

TEST_F(ScriptFileTest, NamesCannotBeKnownBeforehand)
{
    /* Each name comes from the random source: other bytes, another name. */
    std::set<std::string> names;
    for (uint32_t seed : {1u, 2u, 3u}) {
        host::Reset();
        host::SetRandomSeed(seed);
        std::string path;
        ASSERT_GT(Create(&path), 0);
        names.insert(path);
        ASSERT_EQ(host::CallCount("SystemFunction036"), 1);
        EXPECT_GE(std::stoi(host::CallsOf("SystemFunction036")[0].args[0]), 16) << "128 bits at least";
        ExpectOneDrawPerName();
    }
    EXPECT_EQ(names.size(), 3u);

    host::Reset();
    host::SetRandomSeed(2);
    std::string again;
    ASSERT_GT(Create(&again), 0);
    EXPECT_EQ(names.count(again), 1u) << "the same bytes give the same name";
}

TEST_F(ScriptFileTest, GivesUpAfterABoundedNumberOfClashes)
{
    static const struct {
        const char *name;
        DWORD error;
        bool another;
    } rows[] = {
        {"every name taken", ERROR_FILE_EXISTS, true},
        {"access denied is not a clash", ERROR_ACCESS_DENIED, false},
        {"no folder is not a clash", ERROR_PATH_NOT_FOUND, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::FailCallsFrom("CreateFileA", 1, row.error);
        const std::vector<std::string> pathsBefore = host::ListPaths();

        std::string path;
        int length = Create(&path);

        ExpectNoFile(length, pathsBefore);
        int attempts = host::CallCount("CreateFileA");
        if (row.another) {
            EXPECT_EQ(attempts, 8) << "bounded";
        } else {
            EXPECT_EQ(attempts, 1);
        }
        /* Each attempt its own name. */
        std::set<std::string> tried;
        for (const host::FileCreation &creation : host::FileCreations())
            tried.insert(creation.path);
        EXPECT_EQ(tried.size(), (size_t)attempts);
    }
}

/*
 * Any step of the descriptor or of the random name failing: no file at
 * all, since a half-made descriptor (no DACL: open to everyone) or a name
 * that others could know is worse than no script.
 */
TEST_F(ScriptFileTest, MakesNoFileWhenAStepFails)
{
    static const struct {
        const char *name;
        const char *operation;
        int occurrence;
    } rows[] = {
        {"Windows folder lookup", "GetSystemWindowsDirectoryA", 1},
        {"ACL", "InitializeAcl", 1},
        {"SYSTEM's SID", "CreateWellKnownSid", 1},
        {"SYSTEM's entry", "AddAccessAllowedAceEx", 1},
        {"Administrators' SID", "CreateWellKnownSid", 2},
        {"Administrators' entry", "AddAccessAllowedAceEx", 2},
        {"descriptor", "InitializeSecurityDescriptor", 1},
        {"owner", "SetSecurityDescriptorOwner", 1},
        {"DACL into the descriptor", "SetSecurityDescriptorDacl", 1},
        {"protection", "SetSecurityDescriptorControl", 1},
        {"random bytes", "SystemFunction036", 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::FailCall(row.operation, row.occurrence);
        const std::vector<std::string> pathsBefore = host::ListPaths();

        std::string path;
        int length = Create(&path);

        ExpectNoFile(length, pathsBefore);
        EXPECT_EQ(host::CallCount("CreateFileA"), 0);
    }
}

/*
 * The folder's path at the edges: the Windows folder plus "\Temp\" and the
 * 46 letters of the name must fit MAX_PATH with the terminator, counted in
 * letters as Windows counts them; in bytes every such path fits the buffer.
 * Under UTF-8 a letter takes up to three bytes, or four for one beyond 16
 * bits, which counts two.
 */
TEST_F(ScriptFileTest, FolderPathsAtTheEdges)
{
    static const struct {
        const char *name;
        bool elevated;
        const char *letter; /* what the folder is made of; nullptr: the path as given */
        size_t letters;     /* in UTF-16 units, "C:\" and, unelevated, the last backslash included */
        const char *path;
        const char *folder;
        bool fits;
    } rows[] = {
        {"Windows folder at a drive's root", true, nullptr, 0, "D:\\", "D:\\Temp\\", true},
        {"Windows folder empty", true, nullptr, 0, "", nullptr, false},
        {"Windows folder, longest that fits", true, "w", 207, nullptr, nullptr, true},
        {"Windows folder one letter longer", true, "w", 208, nullptr, nullptr, false},
        {"Windows folder of 259 letters", true, "w", 259, nullptr, nullptr, false},
        {"Windows folder of 207 letters of UTF-8", true, "\xE6\x99\x82", 207, nullptr, nullptr,
         true},
        {"Windows folder of 208 letters of UTF-8", true, "\xE6\x99\x82", 208, nullptr, nullptr,
         false},
        {"Windows folder of letters beyond 16 bits, two units each", true, "\xF0\x9F\x95\xB0", 207,
         nullptr, nullptr, true},
        {"one unit more", true, "\xF0\x9F\x95\xB0", 209, nullptr, nullptr, false},
        {"temporary folder, longest that fits", false, "t", 213, nullptr, nullptr, true},
        {"temporary folder one letter longer", false, "t", 214, nullptr, nullptr, false},
        {"temporary folder of 213 letters of UTF-8", false, "\xD0\xA7", 213, nullptr, nullptr, true},
        {"temporary folder empty", false, nullptr, 0, "", nullptr, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetCodePage(65001, 437);
        host::SetElevated(row.elevated);
        std::string given;
        std::string folder;
        if (row.letter == nullptr) {
            given = row.path;
            folder = row.folder != nullptr ? row.folder : "";
        } else {
            /* A letter beyond 16 bits, 4 bytes of UTF-8, counts two units; an odd count ends in 'x'. */
            size_t units = strlen(row.letter) == 4 ? 2 : 1;
            size_t wanted = row.letters - 3 - (row.elevated ? 0 : 1);
            given = "C:\\";
            for (size_t made = 0; made + units <= wanted; made += units)
                given += row.letter;
            if ((wanted % units) != 0)
                given += "x";
            given += row.elevated ? "" : "\\";
            folder = row.elevated ? given + "\\Temp\\" : given;
        }
        if (row.elevated) {
            host::SetWindowsFolder(given);
            if (!given.empty())
                host::AddFolder(folder);
        } else {
            host::SetTempPath(given);
            if (!given.empty())
                host::AddFolder(given);
        }
        const std::vector<std::string> pathsBefore = host::ListPaths();

        std::string path;
        int length = Create(&path);

        if (!row.fits) {
            ExpectNoFile(length, pathsBefore);
            EXPECT_EQ(host::CallCount("CreateFileA"), 0) << "no name is tried that cannot fit";
            EXPECT_EQ(host::CallCount("SystemFunction036"), 0) << "no name drawn that cannot fit";
            continue;
        }
        ASSERT_GT(length, 0);
        ExpectNameBelow(path, folder);
        EXPECT_TRUE(host::FileExists(path));
        ExpectOneDrawPerName();
    }
}

/*
 * A folder of more bytes than MAX_PATH letters leave room for, whose letters
 * cannot be counted, takes no script: its length in letters is unknown.
 */
TEST_F(ScriptFileTest, FolderWhoseLettersCannotBeCounted)
{
    host::SetCodePage(65001, 437);
    std::string windows = "C:\\";
    for (int i = 0; i < 100; i++)
        windows += "\xE6\x99\x82";
    host::SetWindowsFolder(windows);
    host::AddFolder(windows + "\\Temp");
    host::FailCall("MultiByteToWideChar", 1);
    const std::vector<std::string> pathsBefore = host::ListPaths();

    std::string path;
    int length = Create(&path);

    ExpectNoFile(length, pathsBefore);
    EXPECT_EQ(host::CallCount("CreateFileA"), 0);
}

} // namespace
