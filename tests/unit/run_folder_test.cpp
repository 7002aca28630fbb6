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

/* What the run folder's name must hold after its prefix: 128 bits as hex digits. */
const size_t RANDOM_DIGITS = 32;

const char *const SYSTEM_SID = "S-1-5-18";
const char *const ADMINISTRATORS_SID = "S-1-5-32-544";

class RunFolderTest : public ::testing::Test {
protected:
    void SetUp() override { host::Reset(); }

    /* Runs CreateRunFolder into a guarded buffer; its result, and the path it holds. */
    static int Create(std::string *path)
    {
        std::vector<char> buffer(PATH_CAPACITY + GUARD_LENGTH, 'x');
        memset(buffer.data() + PATH_CAPACITY, GUARD, GUARD_LENGTH);
        int length = CreateRunFolder(buffer.data());
        for (size_t i = PATH_CAPACITY; i < buffer.size(); i++)
            EXPECT_EQ((unsigned char)buffer[i], GUARD) << "guard byte " << i - PATH_CAPACITY;
        *path = length > 0 ? std::string(buffer.data(), length) : std::string();
        if (length > 0) {
            EXPECT_EQ(buffer[length], '\0');
        }
        return length;
    }

    /* parent\Tessavine-<32 lower-case hex digits>, and nothing else. */
    static void ExpectNameBelow(const std::string &path, const std::string &parent)
    {
        ASSERT_EQ(path.compare(0, parent.size(), parent), 0) << path;
        const std::string name = path.substr(parent.size());
        ASSERT_EQ(name.size(), strlen(RUN_FOLDER_PREFIX) + RANDOM_DIGITS) << name;
        EXPECT_EQ(name.compare(0, strlen(RUN_FOLDER_PREFIX), RUN_FOLDER_PREFIX), 0) << name;
        for (size_t i = strlen(RUN_FOLDER_PREFIX); i < name.size(); i++)
            EXPECT_TRUE(strchr("0123456789abcdef", name[i]) != nullptr) << name;
    }

    /* Exactly the protected DACL of two full-control entries, inherited by files and folders. */
    static void ExpectAdminOnly(const host::Descriptor &descriptor)
    {
        EXPECT_TRUE(descriptor.given);
        EXPECT_FALSE(descriptor.nullDacl);
        EXPECT_TRUE(descriptor.control & SE_DACL_PRESENT);
        EXPECT_TRUE(descriptor.control & SE_DACL_PROTECTED) << "no entry from the parent";
        EXPECT_FALSE(descriptor.control & SE_DACL_DEFAULTED);
        ASSERT_EQ(descriptor.aces.size(), 2u);
        std::set<std::string> sids;
        for (const host::Ace &ace : descriptor.aces) {
            SCOPED_TRACE(ace.sid);
            EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE);
            EXPECT_EQ(ace.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
            EXPECT_EQ(ace.mask, (DWORD)FILE_ALL_ACCESS);
            sids.insert(ace.sid);
        }
        EXPECT_EQ(sids, (std::set<std::string>{SYSTEM_SID, ADMINISTRATORS_SID}));
    }

    /*
     * One draw per name tried: every folder tried is named by the digits of
     * its own draw, in order. unused: the draws whose name did not fit the
     * buffer, so was never tried.
     */
    static void ExpectOneDrawPerName(size_t unused = 0)
    {
        const std::vector<std::string> draws = host::RandomDraws();
        const std::vector<host::FolderCreation> &creations = host::FolderCreations();
        ASSERT_EQ(draws.size(), creations.size() + unused);
        for (size_t i = 0; i < creations.size(); i++) {
            const std::string &path = creations[i].path;
            EXPECT_EQ(path.substr(path.rfind('\\') + 1), RUN_FOLDER_PREFIX + draws[i]);
        }
    }

    /* Nothing was created, nothing is left open, and no name was drawn but for a try. */
    static void ExpectNoFolder(int length, const std::vector<std::string> &pathsBefore,
                               size_t unusedDraws = 0)
    {
        EXPECT_EQ(length, 0);
        EXPECT_EQ(host::ListPaths(), pathsBefore);
        for (const host::FolderCreation &creation : host::FolderCreations())
            EXPECT_FALSE(creation.created) << creation.path;
        EXPECT_EQ(host::OpenHandleCount(), 0);
        ExpectOneDrawPerName(unusedDraws);
    }
};

TEST_F(RunFolderTest, ElevatedMakesAnAdminOnlyFolderBelowWindowsTemp)
{
    std::string path;
    int length = Create(&path);

    ASSERT_GT(length, 0);
    ExpectNameBelow(path, "C:\\Windows\\Temp\\");
    EXPECT_TRUE(host::FolderExists(path));
    ASSERT_EQ(host::FolderCreations().size(), 1u);
    EXPECT_EQ(host::FolderCreations()[0].path, path);
    EXPECT_TRUE(host::FolderCreations()[0].created);
    ExpectAdminOnly(host::FolderCreations()[0].descriptor);
    EXPECT_EQ(host::CallCount("GetTempPathA"), 0) << "the user's own folder is not used";
    EXPECT_EQ(host::CallsOf("OpenProcessToken")[0].args[0], std::to_string(TOKEN_QUERY));
    EXPECT_EQ(host::OpenHandleCount(), 0) << "the token is closed";
    ExpectOneDrawPerName();
}

TEST_F(RunFolderTest, UnelevatedMakesAFolderOfItsOwnInTheUsersTemp)
{
    host::SetElevated(false);
    host::AddFile(host::TempPath() + "_uninsep321.bat", "stale");

    std::string path;
    int length = Create(&path);

    ASSERT_GT(length, 0);
    ExpectNameBelow(path, host::TempPath());
    EXPECT_TRUE(host::FolderExists(path));
    ASSERT_EQ(host::FolderCreations().size(), 1u);
    /* The folder takes what the user's temporary folder gives its files. */
    EXPECT_FALSE(host::FolderCreations()[0].descriptor.given);
    EXPECT_EQ(host::CallCount("GetSystemWindowsDirectoryA"), 0);
    EXPECT_EQ(host::CallCount("InitializeAcl"), 0);
    EXPECT_EQ(host::FileContents(host::TempPath() + "_uninsep321.bat"), "stale");
}

TEST_F(RunFolderTest, ATokenThatCannotTellCountsAsElevated)
{
    static const struct {
        const char *name;
        const char *operation;
    } rows[] = {
        {"token not opened", "OpenProcessToken"},
        {"elevation not read", "GetTokenInformation"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetElevated(false);
        host::FailCall(row.operation, 1);

        std::string path;
        ASSERT_GT(Create(&path), 0);

        ExpectNameBelow(path, "C:\\Windows\\Temp\\");
        ExpectAdminOnly(host::FolderCreations()[0].descriptor);
        EXPECT_EQ(host::OpenHandleCount(), 0);
    }
}

/*
 * The first name drawn is taken by someone else beforehand: the next draw
 * names the folder; a next draw that fails ends the tries with no folder.
 * The taken folder is never used or changed either way.
 */
TEST_F(RunFolderTest, NeverUsesAFolderThatExists)
{
    static const struct {
        const char *name;
        bool secondDrawFails;
    } rows[] = {
        {"the next name is used", false},
        {"the next draw fails", true},
    };
    std::string first;
    ASSERT_GT(Create(&first), 0);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::AddFile(first + "\\planted.bat", "echo planted");
        if (row.secondDrawFails)
            host::FailCall("SystemFunction036", 2);
        const std::vector<std::string> pathsBefore = host::ListPaths();

        std::string path;
        int length = Create(&path);

        ASSERT_GE(host::FolderCreations().size(), 1u);
        EXPECT_FALSE(host::FolderCreations()[0].created);
        EXPECT_EQ(host::CallsOf("CreateDirectoryA")[0].error, (DWORD)ERROR_ALREADY_EXISTS);
        EXPECT_EQ(host::FileContents(first + "\\planted.bat"), "echo planted");
        if (row.secondDrawFails) {
            ExpectNoFolder(length, pathsBefore);
            EXPECT_EQ(host::CallCount("CreateDirectoryA"), 1) << "no name tried without its draw";
            EXPECT_EQ(host::CallCount("SystemFunction036"), 2) << "no draw after the failed one";
            continue;
        }
        ASSERT_GT(length, 0);
        EXPECT_NE(path, first);
        ExpectNameBelow(path, "C:\\Windows\\Temp\\");
        ASSERT_EQ(host::FolderCreations().size(), 2u);
        EXPECT_TRUE(host::FolderCreations()[1].created);
        ExpectOneDrawPerName();
        std::vector<std::string> expected = pathsBefore;
        expected.push_back(path);
        std::vector<std::string> after = host::ListPaths();
        EXPECT_EQ(std::set<std::string>(after.begin(), after.end()),
                  std::set<std::string>(expected.begin(), expected.end()));
    }
}

TEST_F(RunFolderTest, NamesCannotBeKnownBeforehand)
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

TEST_F(RunFolderTest, GivesUpAfterABoundedNumberOfClashes)
{
    static const struct {
        const char *name;
        DWORD error;
        bool another;
    } rows[] = {
        {"every name taken", ERROR_ALREADY_EXISTS, true},
        {"access denied is not a clash", ERROR_ACCESS_DENIED, false},
        {"no parent folder is not a clash", ERROR_PATH_NOT_FOUND, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::FailCallsFrom("CreateDirectoryA", 1, row.error);
        const std::vector<std::string> pathsBefore = host::ListPaths();

        std::string path;
        int length = Create(&path);

        ExpectNoFolder(length, pathsBefore);
        int attempts = host::CallCount("CreateDirectoryA");
        if (row.another) {
            EXPECT_GT(attempts, 1);
            EXPECT_LE(attempts, 16) << "bounded";
        } else {
            EXPECT_EQ(attempts, 1);
        }
        /* Each attempt its own name. */
        std::set<std::string> tried;
        for (const host::FolderCreation &creation : host::FolderCreations())
            tried.insert(creation.path);
        EXPECT_EQ(tried.size(), (size_t)attempts);
    }
}

/*
 * Any step of the descriptor or of the random name failing: no folder at
 * all, since a half-made descriptor (no DACL: open to everyone) or a name
 * that others could know is worse than no script.
 */
TEST_F(RunFolderTest, MakesNoFolderWhenAStepFails)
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

        ExpectNoFolder(length, pathsBefore);
        EXPECT_EQ(host::CallCount("CreateDirectoryA"), 0);
    }
}

/*
 * The parent's path at the edges of the buffer: the Windows folder plus
 * "\Temp\" and the 42 bytes of the name must leave room for the terminator.
 */
TEST_F(RunFolderTest, ParentPathsAtTheEdges)
{
    const size_t nameLength = strlen(RUN_FOLDER_PREFIX) + RANDOM_DIGITS;
    const size_t longest = PATH_CAPACITY - 1 - nameLength - strlen("\\Temp\\");
    static const struct {
        const char *name;
        bool elevated;
        long extra; /* bytes beyond the longest that fits; -1000: the path as given */
        const char *path;
        const char *parent;
    } rows[] = {
        {"Windows folder at a drive's root", true, -1000, "D:\\", "D:\\Temp\\"},
        {"Windows folder empty", true, -1000, "", nullptr},
        {"Windows folder, longest that fits", true, 0, nullptr, nullptr},
        {"Windows folder one byte longer", true, 1, nullptr, nullptr},
        {"Windows folder of 259 bytes", true, 259 - 0, nullptr, nullptr},
        {"temporary folder, longest that fits", false, 0, nullptr, nullptr},
        {"temporary folder one byte longer", false, 1, nullptr, nullptr},
        {"temporary folder empty", false, -1000, "", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetElevated(row.elevated);
        std::string given;
        std::string parent;
        if (row.extra == -1000) {
            given = row.path;
            parent = row.parent != nullptr ? row.parent : "";
        } else if (row.elevated) {
            size_t length = row.extra == 259 ? 259 : longest + row.extra;
            given = "C:\\" + std::string(length - 3, 'w');
            parent = given + "\\Temp\\";
        } else {
            /* The temporary folder ends in its own backslash. */
            size_t length = longest + strlen("\\Temp\\") + row.extra;
            given = "C:\\" + std::string(length - 4, 't') + "\\";
            parent = given;
        }
        if (row.elevated) {
            host::SetWindowsFolder(given);
            if (!given.empty() && given.size() < PATH_CAPACITY)
                host::AddFolder(parent);
        } else {
            host::SetTempPath(given);
            if (!given.empty())
                host::AddFolder(given);
        }
        const bool fits = !parent.empty() && parent.size() + nameLength < PATH_CAPACITY;
        const std::vector<std::string> pathsBefore = host::ListPaths();

        std::string path;
        int length = Create(&path);

        if (!fits) {
            /* A parent that fits has its name drawn before the name is found too long. */
            const bool parentFits = !parent.empty() && parent.size() < PATH_CAPACITY;
            ExpectNoFolder(length, pathsBefore, parentFits ? 1 : 0);
            EXPECT_EQ(host::CallCount("CreateDirectoryA"), 0) << "no cut-short name is tried";
            continue;
        }
        ASSERT_GT(length, 0);
        ExpectNameBelow(path, parent);
        EXPECT_TRUE(host::FolderExists(path));
        ExpectOneDrawPerName();
    }
}

} // namespace
