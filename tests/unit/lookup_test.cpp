#include <gtest/gtest.h>

#include "platform/host/control.h"
#include "product/names.h"
#include "platform/lookup.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Differs from the fill 'x', the filler 'p' and the garbage 'g', so none of these written past the
// capacity can pass for a guard byte.
const unsigned char GUARD = 0xBD;
const size_t GUARD_LENGTH = 16;

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override { host::Reset(); }

    /* A buffer of capacity bytes followed by guard bytes, all prefilled. */
    static std::vector<char> Guarded(size_t capacity, char fill)
    {
        // Capacity 260 gives 276 bytes, with the guard in 260 to 275. An overrun of up to 16 bytes
        // lands in memory the vector owns, where GuardIntact can see it.
        std::vector<char> buffer(capacity + GUARD_LENGTH, fill);
        memset(buffer.data() + capacity, GUARD, GUARD_LENGTH);
        return buffer;
    }

    static bool GuardIntact(const std::vector<char> &buffer, size_t capacity)
    {
        // The capacity has to be the one given to Guarded: a larger one would skip guard bytes, a
        // smaller one would take fill for damage. The cast matters where char is signed, as 0xBD
        // would read as -67 and never equal 189.
        for (size_t i = capacity; i < buffer.size(); i++)
            if ((unsigned char)buffer[i] != GUARD)
                return false;
        return true;
    }

    /* "C:\" and filler to exactly length bytes. */
    static std::string PathOfLength(size_t length, const char *ending = "")
    {
        std::string path = "C:\\";
        path += std::string(length - path.size() - strlen(ending), 'p');
        return path + ending;
    }
};

TEST_F(LookupTest, AppendPartAtTheEdges)
{
    // Room for 15 characters and the terminator: "abcde" and 10 more make 15 and fit, with 11 more
    // a 17th byte would be needed.
    const int capacity = 16;
    static const struct {
        const char *name;
        const char *start;
        const char *part;
        int fits;
    } rows[] = {
        {"empty part on empty buffer", "", "", 1},
        {"empty part on full buffer", "abcdefghijklmno", "", 1},
        {"whole part fills capacity - 1", "abcde", "fghijklmno", 1},
        {"part plus terminator one over", "abcde", "fghijklmnop", 0},
        {"part two over", "abcde", "fghijklmnopq", 0},
        {"into empty buffer, capacity - 1", "", "abcdefghijklmno", 1},
        {"into empty buffer, capacity", "", "abcdefghijklmnop", 0},
        {"backslash on a full buffer", "abcdefghijklmno", "\\", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<char> buffer = Guarded(capacity, 'x');
        int length = (int)strlen(row.start);
        memcpy(buffer.data(), row.start, length + 1);
        // Copied once the start text is in place, so a refused append has to leave exactly this,
        // guard included.
        std::vector<char> before = buffer;

        int result = AppendPart(buffer.data(), capacity, &length, row.part);

        EXPECT_EQ(result, row.fits);
        EXPECT_TRUE(GuardIntact(buffer, capacity));
        if (row.fits) {
            std::string expected = std::string(row.start) + row.part;
            EXPECT_EQ(length, (int)expected.size());
            EXPECT_EQ(std::string(buffer.data()), expected);
            /* Nothing behind the terminator was written. */
            EXPECT_TRUE(std::equal(buffer.begin() + expected.size() + 1, buffer.end(),
                                   before.begin() + expected.size() + 1));
        } else {
            EXPECT_EQ(length, (int)strlen(row.start)) << "length untouched";
            EXPECT_EQ(buffer, before) << "buffer untouched";
        }
    }
}

TEST_F(LookupTest, AppendPartAppendsBehindTheGivenLength)
{
    /* The length, not the terminator, says where the part goes. */
    std::vector<char> buffer = Guarded(16, 'x');
    // 'X' goes over the terminator at index 3, 'Y' over 'd', and the new terminator has to land on
    // 'e' at 5; without it the text would read "abcXYef".
    memcpy(buffer.data(), "abc\0def", 8);
    int length = 3;
    ASSERT_EQ(AppendPart(buffer.data(), 16, &length, "XY"), 1);
    EXPECT_EQ(std::string(buffer.data()), "abcXY");
    EXPECT_EQ(length, 5);
}

/* Sets up the world, then looks up; the lookup's result and what it must be. */
struct LookupRow {
    const char *name;
    size_t pathLength; /* 0: an empty path */
    bool fail;
    bool overlongGarbage; /* the failed call fills the whole buffer, no terminator */
    // Where false, only the length 0 is required; the text left in the buffer is not checked.
    bool usable;
};

// The limit lies between PATH_CAPACITY - 1, which leaves a byte for the terminator, and
// PATH_CAPACITY, which does not: with 260, a path of 259 bytes is usable and one of 260 is not.
// Four tests run through this table, so a new row has to hold for each of their lookups.
static const LookupRow LOOKUP_ROWS[] = {
    {"call fails", 40, true, false, false},
    {"call fails, garbage fills the buffer", 40, true, true, false},
    {"empty path", 0, false, false, false},
    {"length capacity - 1 fits", PATH_CAPACITY - 1, false, false, true},
    {"length == capacity", PATH_CAPACITY, false, false, false},
    {"length capacity + 1", PATH_CAPACITY + 1, false, false, false},
    {"length > capacity", PATH_CAPACITY + 40, false, false, false},
    {"short path", 20, false, false, true},
};

/* The garbage a failed lookup of row leaves: text, or text and more than the buffer holds. */
static std::string GarbageFor(const LookupRow &row, const char *text)
{
    return row.overlongGarbage ? text + std::string(PATH_CAPACITY + 40, 'g') : text;
}

/*
 * The folder lookup writes at most MAX_PATH bytes whatever the code page.
 * Under a page of several bytes a letter, an answer that ends within one
 * letter's bytes of that end may be a longer folder cut at a letter: it is
 * not used either. The code page is asked only for such an answer.
 */
TEST_F(LookupTest, LookUpFolder)
{
    static const struct {
        const char *name;
        int codePage;
        size_t pathLength; /* 0: an empty path */
        bool fail;
        bool overlongGarbage;
        bool failCodePage; /* GetCPInfo fails */
        bool usable;
        bool asksCodePage;
    } rows[] = {
        {"call fails", 1252, 40, true, false, false, false, false},
        {"call fails, garbage fills the buffer", 1252, 40, true, true, false, false, false},
        {"empty path", 1252, 0, false, false, false, false, false},
        {"short path", 1252, 20, false, false, false, true, false},
        {"1252, 255 bytes", 1252, 255, false, false, false, true, false},
        {"1252, 259 bytes: no letter is cut under one byte a letter", 1252, 259, false, false,
         false, true, true},
        {"1252, 260 bytes fill the buffer unterminated", 1252, 260, false, false, false, false,
         false},
        {"1252, 300 bytes", 1252, 300, false, false, false, false, false},
        {"UTF-8, 255 bytes", 65001, 255, false, false, false, true, false},
        {"UTF-8, 256 bytes may be cut", 65001, 256, false, false, false, false, true},
        {"UTF-8, 259 bytes may be cut", 65001, 259, false, false, false, false, true},
        {"UTF-8, 300 bytes cut at a letter", 65001, 300, false, false, false, false, true},
        {"932, 257 bytes", 932, 257, false, false, false, true, true},
        {"932, 258 bytes may be cut", 932, 258, false, false, false, false, true},
        {"the code page unknown", 1252, 259, false, false, true, false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetCodePage(row.codePage, row.codePage == 932 ? 932 : 437);
        /* Two-byte letters where the page has them, so that a cut lands between letters. */
        std::string folder = row.pathLength == 0 ? "" : PathOfLength(row.pathLength);
        if (row.codePage != 1252)
            for (size_t i = 3; i + 1 < folder.size(); i += 2)
                memcpy(&folder[i], row.codePage == 932 ? "\x83\x76" : "\xD0\xA7", 2);
        host::SetFolder(CSIDL_APPDATA, folder);
        /* Garbage that looks like a path, so using it would show. */
        host::SetGarbage(row.overlongGarbage ? "C:\\Garbage" + std::string(PATH_CAPACITY + 40, 'g')
                                             : "C:\\Garbage");
        if (row.fail)
            host::FailCall("SHGetFolderPathA", 1);
        if (row.failCodePage)
            host::FailCall("GetCPInfo", 1);
        std::vector<char> buffer = Guarded(PATH_CAPACITY, 'x');

        int length = LookUpFolder(CSIDL_APPDATA, buffer.data());

        EXPECT_TRUE(GuardIntact(buffer, PATH_CAPACITY));
        ASSERT_EQ(host::CallCount("SHGetFolderPathA"), 1);
        EXPECT_EQ(host::CallsOf("SHGetFolderPathA")[0].args[0], "26");
        EXPECT_EQ(host::CallCount("GetCPInfo"), row.asksCodePage ? 1 : 0);
        if (row.usable) {
            EXPECT_EQ(length, (int)folder.size());
            EXPECT_EQ(std::string(buffer.data()), folder);
        } else {
            EXPECT_EQ(length, 0);
        }
    }
}

/*
 * The module path must fit the buffer, and MAX_PATH in letters, as Windows
 * counts them: no call takes a longer path, and the launcher's prompt
 * would ask in vain.
 */
TEST_F(LookupTest, LookUpModulePath)
{
    for (const LookupRow &row : LOOKUP_ROWS) {
        SCOPED_TRACE(row.name);
        host::Reset();
        std::string module = row.pathLength == 0 ? "" : PathOfLength(row.pathLength, "\\u.exe");
        host::SetModulePath(module);
        host::SetGarbage(GarbageFor(row, "C:\\Garbage\\uninstall.exe"));
        if (row.fail)
            host::FailCall("GetModuleFileNameA", 1);
        std::vector<char> buffer = Guarded(PATH_CAPACITY, 'x');

        int length = LookUpModulePath(buffer.data());

        EXPECT_TRUE(GuardIntact(buffer, PATH_CAPACITY));
        ASSERT_EQ(host::CallCount("GetModuleFileNameA"), 1);
        EXPECT_EQ(host::CallsOf("GetModuleFileNameA")[0].args[1], std::to_string(PATH_CAPACITY));
        /* The byte rows' paths are of ASCII: beyond 259 bytes they are beyond 259 letters. */
        if (row.usable && module.size() < MAX_PATH) {
            EXPECT_EQ(length, (int)module.size());
            EXPECT_EQ(std::string(buffer.data()), module);
        } else {
            EXPECT_EQ(length, 0);
        }
    }
}

TEST_F(LookupTest, LookUpModulePathCountsLetters)
{
    static const struct {
        const char *name;
        int codePage;
        const char *letter;
        size_t letters; /* "C:\", the letters and "\u.exe" */
        bool failCount;
        bool usable;
    } rows[] = {
        {"259 letters of ASCII, uncounted", 1252, "p", 259, false, true},
        {"260 letters of ASCII", 1252, "p", 260, false, false},
        {"259 letters of three bytes", 65001, "\xE6\x99\x82", 259, false, true},
        {"260 letters of three bytes", 65001, "\xE6\x99\x82", 260, false, false},
        {"259 units, letters beyond 16 bits", 65001, "\xF0\x9F\x95\xB0", 259, false, true},
        {"261 units, letters beyond 16 bits", 65001, "\xF0\x9F\x95\xB0", 261, false, false},
        {"259 letters of 932 pairs", 932, "\x83\x76", 259, false, true},
        {"260 letters of 932 pairs", 932, "\x83\x76", 260, false, false},
        {"letters that cannot be counted", 65001, "\xE6\x99\x82", 100, true, false},
        {"the same letters counted", 65001, "\xE6\x99\x82", 100, false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetCodePage(row.codePage, row.codePage == 932 ? 932 : 437);
        size_t units = strlen(row.letter) == 4 ? 2 : 1;
        std::string module = "C:\\";
        size_t made = 3 + 6;
        for (; made + units <= row.letters; made += units)
            module += row.letter;
        if (made < row.letters)
            module += "x";
        module += "\\u.exe";
        host::SetModulePath(module);
        if (row.failCount)
            host::FailCall("MultiByteToWideChar", 1);
        std::vector<char> buffer = Guarded(PATH_CAPACITY, 'x');

        int length = LookUpModulePath(buffer.data());

        EXPECT_TRUE(GuardIntact(buffer, PATH_CAPACITY));
        /* No letter is fewer bytes than units: a path of fewer than MAX_PATH bytes fits uncounted. */
        ASSERT_EQ(host::CallCount("MultiByteToWideChar"), module.size() < MAX_PATH ? 0 : 1);
        if (module.size() >= MAX_PATH) {
            EXPECT_EQ(host::CallsOf("MultiByteToWideChar")[0].args[0], module) << "the path counted";
        }
        EXPECT_EQ(length, row.usable ? (int)module.size() : 0);
    }
}

TEST_F(LookupTest, LookUpTempPath)
{
    for (const LookupRow &row : LOOKUP_ROWS) {
        SCOPED_TRACE(row.name);
        host::Reset();
        std::string temp = row.pathLength == 0 ? "" : PathOfLength(row.pathLength, "\\");
        host::SetTempPath(temp);
        host::SetGarbage(GarbageFor(row, "C:\\Garbage\\"));
        if (row.fail)
            host::FailCall("GetTempPathA", 1);
        std::vector<char> buffer = Guarded(PATH_CAPACITY, 'x');

        int length = LookUpTempPath(buffer.data());

        EXPECT_TRUE(GuardIntact(buffer, PATH_CAPACITY));
        ASSERT_EQ(host::CallCount("GetTempPathA"), 1);
        EXPECT_EQ(host::CallsOf("GetTempPathA")[0].args[1], std::to_string(PATH_CAPACITY));
        if (row.usable) {
            EXPECT_EQ(length, (int)temp.size());
            EXPECT_EQ(std::string(buffer.data()), temp);
        } else {
            EXPECT_EQ(length, 0);
        }
    }
}

/*
 * The system's own folders, named by the calls that copy a path as
 * GetTempPathA does: the length when it fits, else the room needed.
 */
struct SystemFolderLookup {
    const char *name;
    const char *operation;
    // Has to set the folder that operation answers with, as the test compares it with what lookUp
    // returns.
    void (*set)(const std::string &path);
    int (*lookUp)(char *path);
};

static const SystemFolderLookup SYSTEM_FOLDER_LOOKUPS[] = {
    {"system folder", "GetSystemDirectoryA", host::SetSystemFolder, LookUpSystemFolder},
    {"Windows folder", "GetSystemWindowsDirectoryA", host::SetWindowsFolder, LookUpWindowsFolder},
};

TEST_F(LookupTest, LookUpSystemFolders)
{
    for (const SystemFolderLookup &lookup : SYSTEM_FOLDER_LOOKUPS) {
        SCOPED_TRACE(lookup.name);
        for (const LookupRow &row : LOOKUP_ROWS) {
            SCOPED_TRACE(row.name);
            host::Reset();
            std::string folder = row.pathLength == 0 ? "" : PathOfLength(row.pathLength);
            lookup.set(folder);
            host::SetGarbage(GarbageFor(row, "C:\\Garbage\\system32"));
            if (row.fail)
                host::FailCall(lookup.operation, 1);
            std::vector<char> buffer = Guarded(PATH_CAPACITY, 'x');

            int length = lookup.lookUp(buffer.data());

            EXPECT_TRUE(GuardIntact(buffer, PATH_CAPACITY));
            ASSERT_EQ(host::Log().size(), 1u) << "one call, and only its own";
            ASSERT_EQ(host::CallCount(lookup.operation), 1);
            EXPECT_EQ(host::CallsOf(lookup.operation)[0].args[1], std::to_string(PATH_CAPACITY));
            if (row.usable) {
                EXPECT_EQ(length, (int)folder.size());
                EXPECT_EQ(std::string(buffer.data()), folder);
            } else {
                EXPECT_EQ(length, 0);
            }
        }
    }
}

TEST_F(LookupTest, SystemFolderLookupsGiveTheirOwnFolder)
{
    char buffer[PATH_CAPACITY];
    host::SetSystemFolder("D:\\WINNT\\System32");
    host::SetWindowsFolder("D:\\WINNT");

    int systemLength = LookUpSystemFolder(buffer);
    // Built from the returned length, not up to the terminator, so a wrong length shows in the
    // text. The second lookup writes its 8 bytes over the 17 of this one.
    EXPECT_EQ(std::string(buffer, systemLength), "D:\\WINNT\\System32");
    int windowsLength = LookUpWindowsFolder(buffer);
    EXPECT_EQ(std::string(buffer, windowsLength), "D:\\WINNT");

    ASSERT_EQ(host::Log().size(), 2u);
    EXPECT_EQ(host::Log()[0].operation, "GetSystemDirectoryA");
    EXPECT_EQ(host::Log()[1].operation, "GetSystemWindowsDirectoryA");
}

TEST_F(LookupTest, FolderLookupAsksForTheNamedFolderNow)
{
    char buffer[PATH_CAPACITY];
    static const int folders[] = {CSIDL_DESKTOP, CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS,
                                  CSIDL_APPDATA};
    // Nothing is set here, so the host is asked for the path to expect. FolderPath must not log a
    // call itself, or the count of 4 below would not hold.
    for (int folder : folders) {
        SCOPED_TRACE(folder);
        int length = LookUpFolder(folder, buffer);
        EXPECT_EQ(std::string(buffer, length), host::FolderPath(folder));
    }
    std::vector<host::Call> calls = host::CallsOf("SHGetFolderPathA");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].args[0], "0");
    EXPECT_EQ(calls[1].args[0], "2");
    EXPECT_EQ(calls[2].args[0], "23");
    EXPECT_EQ(calls[3].args[0], "26");
    // This flag asks where the folder is now, even if it was moved, instead of its default place.
    for (const host::Call &c : calls)
        EXPECT_EQ(c.args[2], "0") << "SHGFP_TYPE_CURRENT";
}

/*
 * Backslashes are found by characters: under 932 a trail byte 0x5C
 * ("\x83\x5C" is one letter) is none, under 437 every 0x5C is one.
 */
TEST_F(LookupTest, FindsBackslashesByCharacters)
{
    static const struct {
        const char *name;
        int codePage;
        const char *path;
        int from;
        int next;
        int last;
    } rows[] = {
        {"none", 1252, "C:", 0, -1, -1},
        {"empty", 932, "", 0, -1, -1},
        {"plain", 1252, "C:\\a\\b", 0, 2, 4},
        {"from behind the first", 1252, "C:\\a\\b", 3, 4, 4},
        {"from the last", 1252, "C:\\a\\b", 4, 4, 4},
        {"a trail byte at the end", 932, "C:\\a\\\x83\x5C", 0, 2, 4},
        {"a trail byte before a backslash", 932, "C:\\\x83\x5C\\b", 3, 5, 5},
        {"only trail bytes after the root", 932, "\\\\s\\\x83\x5C\x95\x5C", 2, 3, 3},
        {"the same bytes under 1252", 1252, "C:\\a\\\x83\x5C", 0, 2, 6},
        /* A lead byte at the very end has no trail to take. */
        {"a lone lead byte at the end", 932, "C:\\a\x83", 0, 2, 2},
        {"a lead byte and 0x5C at the end: one letter", 932, "C:\\a\x83\\", 0, 2, 2},
        /* No byte of a UTF-8 letter is a backslash or a lead byte. */
        {"letters of UTF-8", 65001, "C:\\\xE6\x99\x82\\\xF0\x9F\x95\xB0", 0, 2, 6},
        {"those bytes under 932", 932, "C:\\\xE6\x99\x82\\\xF0\x9F\x95\xB0", 0, 2, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetCodePage(row.codePage, row.codePage == 932 ? 932 : 437);
        EXPECT_EQ(NextBackslash(row.path, row.from), row.next);
        EXPECT_EQ(LastBackslash(row.path), row.last);
    }
}

/*
 * A file's path is cut at its last backslash, found by characters; a path
 * without one stays whole, and one whose only backslash is its first byte
 * becomes empty. Nothing before or behind the path is written.
 */
TEST_F(LookupTest, CutToFolderCutsAtTheLastBackslash)
{
    static const struct {
        const char *name;
        int codePage;
        const char *path;
        const char *folder;
    } rows[] = {
        {"a file in a folder", 1252, "C:\\Apps\\uninstall.exe", "C:\\Apps"},
        {"at a drive's root", 1252, "D:\\uninstall.exe", "D:"},
        {"a name alone stays whole", 1252, "uninstall.exe", "uninstall.exe"},
        {"a backslash first and only", 1252, "\\uninstall.exe", ""},
        {"a trail byte 0x5C is no backslash", 932, "C:\\Apps\\\x83\x5C.exe", "C:\\Apps"},
        {"letters of UTF-8", 65001, "C:\\\xD0\xA7\xD0\xB0\xD1\x81\xD1\x8B\\u.exe",
         "C:\\\xD0\xA7\xD0\xB0\xD1\x81\xD1\x8B"},
        {"empty", 1252, "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetCodePage(row.codePage, row.codePage == 932 ? 932 : 437);
        /* Guard bytes before the path as well as behind its buffer. */
        std::vector<char> buffer = Guarded(GUARD_LENGTH + PATH_CAPACITY, 'x');
        memset(buffer.data(), GUARD, GUARD_LENGTH);
        char *path = buffer.data() + GUARD_LENGTH;
        memcpy(path, row.path, strlen(row.path) + 1);

        int length = CutToFolder(path, (int)strlen(row.path));

        EXPECT_EQ(std::string(path), row.folder);
        EXPECT_EQ(length, (int)strlen(row.folder));
        for (size_t i = 0; i < GUARD_LENGTH; i++)
            EXPECT_EQ((unsigned char)buffer[i], GUARD) << "written before the path";
        EXPECT_TRUE(GuardIntact(buffer, GUARD_LENGTH + PATH_CAPACITY));
    }
}

} // namespace
