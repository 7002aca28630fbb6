#include <gtest/gtest.h>

#include "platform/host/control.h"
#include "cleanup/cleanup.h"
#include "product/names.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const unsigned char GUARD = 0xBD;
const size_t GUARD_LENGTH = 16;
const std::string P = "Software\\Tessavine";

class KeyTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::Reset();
        buffer.assign(KEY_PATH_CAPACITY + GUARD_LENGTH, '~');
        memset(buffer.data() + KEY_PATH_CAPACITY, GUARD, GUARD_LENGTH);
    }

    /* Deletes path below root from the guarded key path buffer. */
    int Delete(HKEY root, const std::string &path)
    {
        memcpy(buffer.data(), path.c_str(), path.size() + 1);
        before = buffer;
        return DeleteKeyTree(root, buffer.data());
    }

    std::string Held() const { return std::string(buffer.data()); }
    bool Unchanged() const { return buffer == before; }
    bool GuardIntact() const
    {
        return std::all_of(buffer.begin() + KEY_PATH_CAPACITY, buffer.end(),
                           [](char c) { return (unsigned char)c == GUARD; });
    }

    /* Every registry call that named path (as its key path or its handle's key). */
    static int CallsNaming(const std::string &path, HKEY root = HKEY_CURRENT_USER)
    {
        std::string handle = std::string("handle:") +
                             (root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") +
                             path;
        int n = 0;
        for (const host::Call &c : host::Log())
            for (const std::string &a : c.args)
                if (a == path || a == handle)
                    n++;
        return n;
    }

    /* The paths of all registry calls that take one. */
    static std::vector<std::string> NamedPaths()
    {
        std::vector<std::string> out;
        for (const host::Call &c : host::Log())
            if (c.operation == "RegDeleteKeyA" || c.operation == "RegOpenKeyExA")
                out.push_back(c.args[1]);
        return out;
    }

    std::vector<char> buffer;
    std::vector<char> before;
};

TEST_F(KeyTreeTest, DeletesTheWalkThroughTreeDeepestFirst)
{
    host::AddKey(HKEY_CURRENT_USER, P + "\\X\\Z");
    host::AddKey(HKEY_CURRENT_USER, P + "\\Y");
    host::AddKey(HKEY_CURRENT_USER, "Software\\Other");

    EXPECT_EQ(Delete(HKEY_CURRENT_USER, P), 1);

    std::vector<std::string> expected = {P + "\\X\\Z", P + "\\X", P + "\\Y", P};
    EXPECT_EQ(host::DeletedKeys(HKEY_CURRENT_USER), expected);
    EXPECT_EQ(host::ListKeys(HKEY_CURRENT_USER),
              (std::vector<std::string>{"Software", "Software\\Other"}));
    EXPECT_EQ(host::Output(), "");
    EXPECT_EQ(Held(), P) << "the buffer holds P again";
    EXPECT_TRUE(GuardIntact());
    EXPECT_EQ(host::OpenKeyCount(), 0);
    /* Only P and X were opened, each once; the leaves went by their direct attempt. */
    std::vector<std::string> opened;
    for (const host::Call &c : host::CallsOf("RegOpenKeyExA"))
        opened.push_back(c.args[1]);
    EXPECT_EQ(opened, (std::vector<std::string>{P, P + "\\X"}));
}

TEST_F(KeyTreeTest, EnumeratesInTheRegistrysOrder)
{
    /* Windows offers subkeys sorted without regard to case. */
    host::AddKey(HKEY_CURRENT_USER, P + "\\beta");
    host::AddKey(HKEY_CURRENT_USER, P + "\\Alpha");
    host::AddKey(HKEY_CURRENT_USER, P + "\\GAMMA");

    EXPECT_EQ(Delete(HKEY_CURRENT_USER, P), 1);

    EXPECT_EQ(host::DeletedKeys(HKEY_CURRENT_USER),
              (std::vector<std::string>{P + "\\Alpha", P + "\\beta", P + "\\GAMMA", P}));
    for (const host::Call &c : host::CallsOf("RegEnumKeyExA"))
        EXPECT_EQ(c.args[1], "0") << "every pass asks for index 0";
}

/* Calls per key against the cost: a leaf one deletion; n subkeys 2 + 1 + 1 + (n + 1) + 1. */
TEST_F(KeyTreeTest, CostsWhatEachKeyShapeCosts)
{
    static const struct {
        const char *name;
        std::vector<std::string> keys; /* below P; P itself always exists */
    } rows[] = {
        {"leaf", {}},
        {"one leaf below", {"A"}},
        {"three leaves below", {"A", "B", "C"}},
        {"two levels", {"A\\A1", "A\\A2", "B\\B1", "B\\B2"}},
        {"a chain", {"A\\B\\C\\D"}},
        {"mixed", {"A", "B\\B1\\B11", "B\\B2", "C"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        host::AddKey(HKEY_CURRENT_USER, P);
        for (const std::string &k : row.keys)
            host::AddKey(HKEY_CURRENT_USER, P + "\\" + k);
        std::vector<std::string> all = host::ListKeys(HKEY_CURRENT_USER);
        std::map<std::string, int> subkeys;
        for (const std::string &k : all) {
            subkeys[k];
            size_t at = k.rfind('\\');
            if (at != std::string::npos)
                subkeys[k.substr(0, at)]++;
        }

        ASSERT_EQ(Delete(HKEY_CURRENT_USER, P), 1);

        std::map<std::string, int> total;
        for (const auto &entry : subkeys) {
            const std::string &key = entry.first;
            if (key != P && key.compare(0, P.size() + 1, P + "\\") != 0)
                continue;
            SCOPED_TRACE(key);
            int n = entry.second;
            const std::string handle = "handle:HKEY_CURRENT_USER\\" + key;
            int deletes = 0, opens = 0, lengths = 0, enums = 0, closes = 0;
            for (const host::Call &c : host::Log()) {
                deletes += c.operation == "RegDeleteKeyA" && c.args[1] == key;
                opens += c.operation == "RegOpenKeyExA" && c.args[1] == key;
                lengths += c.operation == "lstrlenA" && c.args[0] == key;
                enums += c.operation == "RegEnumKeyExA" && c.args[0] == handle;
                closes += c.operation == "RegCloseKey" && c.args[0] == handle;
            }
            if (n == 0) {
                EXPECT_EQ(deletes, 1);
                EXPECT_EQ(opens + lengths + enums + closes, 0) << "a leaf is never opened";
            } else {
                EXPECT_EQ(deletes, 2);
                EXPECT_EQ(opens, 1);
                EXPECT_EQ(lengths, 1);
                EXPECT_EQ(enums, n + 1);
                EXPECT_EQ(closes, 1);
            }
            total["RegDeleteKeyA"] += n == 0 ? 1 : 2;
            if (n != 0) {
                total["RegOpenKeyExA"] += 1;
                total["lstrlenA"] += 1;
                total["RegEnumKeyExA"] += n + 1;
                total["RegCloseKey"] += 1;
            }
        }
        /* And no call beyond those. */
        std::map<std::string, int> counts = host::CallCounts();
        EXPECT_EQ(counts, total);
        EXPECT_EQ(host::ListKeys(HKEY_CURRENT_USER), std::vector<std::string>{"Software"});
        EXPECT_EQ(Held(), P);
    }
}

TEST_F(KeyTreeTest, MissingKeyIsReportedAndCountsAsDone)
{
    static const struct {
        const char *name;
        HKEY root;
        const char *seed; /* nullptr: nothing */
        const char *path;
    } rows[] = {
        {"nothing there", HKEY_CURRENT_USER, nullptr, "Software\\Tessavine"},
        {"parent missing too", HKEY_LOCAL_MACHINE, nullptr,
         "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessavine"},
        {"a sibling of similar name", HKEY_CURRENT_USER, "Software\\TessavineOld", "Software\\Tessavine"},
        {"trailing backslash", HKEY_CURRENT_USER, nullptr, "Software\\Tessavine\\"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        if (row.seed != nullptr)
            host::AddKey(row.root, row.seed);
        std::vector<std::string> keys = host::ListKeys(row.root);

        EXPECT_EQ(Delete(row.root, row.path), 1);

        EXPECT_EQ(host::Output(), "Key not found.\n");
        EXPECT_TRUE(Unchanged()) << "buffer unchanged";
        EXPECT_EQ(host::ListKeys(row.root), keys);
        EXPECT_EQ(host::CallCount("RegEnumKeyExA"), 0);
        EXPECT_EQ(host::OpenKeyCount(), 0);
    }

    /* A second run over a deleted tree reports it missing. */
    SetUp();
    host::AddKey(HKEY_CURRENT_USER, P + "\\X");
    ASSERT_EQ(Delete(HKEY_CURRENT_USER, P), 1);
    ASSERT_EQ(host::Output(), "");
    EXPECT_EQ(Delete(HKEY_CURRENT_USER, P), 1);
    EXPECT_EQ(host::Output(), "Key not found.\n");
}

TEST_F(KeyTreeTest, KeyThatCanBeNeitherDeletedNorOpened)
{
    static const struct {
        const char *name;
        bool subkeys;
        unsigned flags;
        DWORD openError; /* 0: the key's flags refuse */
    } rows[] = {
        {"protected leaf", false, host::DENY_DELETE | host::DENY_OPEN, 0},
        {"unreadable key with subkeys", true, host::DENY_OPEN, 0},
        {"open fails otherwise", true, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        host::AddKey(HKEY_CURRENT_USER, P, row.flags);
        if (row.subkeys)
            host::AddKey(HKEY_CURRENT_USER, P + "\\Child");
        if (row.openError != 0)
            host::FailCall("RegOpenKeyExA", 1, row.openError);

        EXPECT_EQ(Delete(HKEY_CURRENT_USER, P), 0);

        EXPECT_EQ(host::Output(), "Error opening key.\n");
        EXPECT_TRUE(Unchanged());
        EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, P));
        EXPECT_EQ(host::CallCount("RegDeleteKeyA"), 1) << "no final attempt without the open";
        EXPECT_EQ(host::OpenKeyCount(), 0);
    }
}

TEST_F(KeyTreeTest, FailingSubkeyStopsItsParentAndEveryKeyAbove)
{
    static const struct {
        const char *name;
        unsigned flags;
        const char *output;
    } rows[] = {
        {"readable, not deletable", host::DENY_DELETE, ""},
        {"neither deletable nor readable", host::DENY_DELETE | host::DENY_OPEN, "Error opening key.\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        /* R holds P and, after it, S; P holds A, B (the failing one) and C. */
        const std::string R = "Software\\Vendor";
        const std::string Pk = R + "\\P";
        host::AddKey(HKEY_CURRENT_USER, Pk + "\\A");
        host::AddKey(HKEY_CURRENT_USER, Pk + "\\B", row.flags);
        host::AddKey(HKEY_CURRENT_USER, Pk + "\\C");
        host::AddKey(HKEY_CURRENT_USER, R + "\\S");

        EXPECT_EQ(Delete(HKEY_CURRENT_USER, R), 0);

        EXPECT_EQ(host::DeletedKeys(HKEY_CURRENT_USER), std::vector<std::string>{Pk + "\\A"});
        EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, Pk + "\\B"));
        EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, Pk + "\\C"));
        EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, Pk));
        EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, R + "\\S"));
        EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, R));
        EXPECT_EQ(CallsNaming(Pk + "\\C"), 0) << "the later sibling is never tried";
        EXPECT_EQ(CallsNaming(R + "\\S"), 0) << "nor the parent's later sibling";
        EXPECT_EQ(host::Output(), row.output);
        EXPECT_EQ(Held(), R);
        EXPECT_EQ(host::OpenKeyCount(), 0) << "every opened key is closed";
    }
}

TEST_F(KeyTreeTest, EnumerationFailureEndsTheLoop)
{
    host::AddKey(HKEY_CURRENT_USER, P + "\\A");
    host::AddKey(HKEY_CURRENT_USER, P + "\\B");
    host::FailCall("RegEnumKeyExA", 2, ERROR_ACCESS_DENIED);

    EXPECT_EQ(Delete(HKEY_CURRENT_USER, P), 0);

    EXPECT_EQ(host::DeletedKeys(HKEY_CURRENT_USER), std::vector<std::string>{P + "\\A"});
    EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, P + "\\B"));
    EXPECT_EQ(host::CallCount("RegEnumKeyExA"), 2);
    EXPECT_EQ(host::Output(), "");
    EXPECT_EQ(Held(), P);
    EXPECT_EQ(host::OpenKeyCount(), 0);
}

TEST_F(KeyTreeTest, PathEndingInABackslash)
{
    const std::string given = P + "\\";
    static const struct {
        const char *name;
        bool subkeys;
        unsigned flags;
        int result;
        bool keepsBackslash;
    } rows[] = {
        {"with subkeys", true, 0, 1, false},
        {"deleted directly", false, 0, 1, true},
        {"cannot be opened", true, host::DENY_OPEN, 0, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        host::AddKey(HKEY_CURRENT_USER, P, row.flags);
        if (row.subkeys) {
            host::AddKey(HKEY_CURRENT_USER, P + "\\X\\Z");
            host::AddKey(HKEY_CURRENT_USER, P + "\\Y");
        }

        EXPECT_EQ(Delete(HKEY_CURRENT_USER, given), row.result);

        EXPECT_EQ(Held(), row.keepsBackslash ? given : P);
        std::vector<std::string> named = NamedPaths();
        for (const std::string &path : named)
            EXPECT_EQ(path.find("\\\\"), std::string::npos) << path;
        if (row.result == 1) {
            EXPECT_FALSE(host::KeyExists(HKEY_CURRENT_USER, P));
        }
        if (row.subkeys && row.result == 1) {
            EXPECT_EQ(host::CallsOf("RegDeleteKeyA").back().args[1], P)
                << "the final attempt goes without the backslash";
            EXPECT_EQ(std::count(named.begin(), named.end(), P + "\\X"), 3)
                << "direct, open, final: one backslash";
            EXPECT_EQ(std::count(named.begin(), named.end(), P + "\\X\\Z"), 1);
            EXPECT_EQ(std::count(named.begin(), named.end(), P + "\\Y"), 1);
        }
    }
}

TEST_F(KeyTreeTest, CopyBoundedAtItsCapacity)
{
    static const struct {
        const char *name;
        size_t length;
        HRESULT result;
        size_t copied;
    } rows[] = {
        {"empty", 0, S_OK, 0},
        {"capacity - 1: 2076 bytes", 2076, S_OK, 2076},
        {"capacity: 2077 bytes", 2077, (HRESULT)0x8007007A, 2076},
        {"capacity + 1: 2078 bytes", 2078, (HRESULT)0x8007007A, 2076},
        {"4000 bytes", 4000, (HRESULT)0x8007007A, 2076},
        {"a key path", 18, S_OK, 18},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::string source;
        for (size_t i = 0; i < row.length; i++)
            source += (char)('a' + i % 26);
        std::vector<char> destination(KEY_PATH_CAPACITY + GUARD_LENGTH, '~');
        memset(destination.data() + KEY_PATH_CAPACITY, GUARD, GUARD_LENGTH);

        EXPECT_EQ(CopyBounded(destination.data(), source.c_str()), row.result);

        EXPECT_EQ(std::string(destination.data()), source.substr(0, row.copied));
        for (size_t i = KEY_PATH_CAPACITY; i < destination.size(); i++)
            ASSERT_EQ((unsigned char)destination[i], GUARD) << "byte " << i;
        if (row.copied + 1 < KEY_PATH_CAPACITY) {
            EXPECT_EQ(destination[row.copied + 1], '~') << "nothing behind the terminator";
        }
    }
}

/*
 * A name buffer holds 255 letters of up to 4 bytes: the longest name of
 * UTF-8 letters is taken whole, and so is one that fills the buffer but
 * for its terminator.
 */
TEST_F(KeyTreeTest, LongestSubkeyNameIsTakenWhole)
{
    std::string letters;
    for (int i = 0; i < 255; i++)
        letters += "\xE6\x99\x82";
    static const struct {
        const char *name;
        int codePage;
        bool utf8;
    } rows[] = {
        {"255 letters of three bytes", 65001, true},
        {"1020 bytes", 1252, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        host::SetCodePage(row.codePage, 437);
        const std::string name = row.utf8 ? letters : std::string(1020, 'n');
        host::AddKey(HKEY_CURRENT_USER, P + "\\" + name);

        EXPECT_EQ(Delete(HKEY_CURRENT_USER, P), 1);

        EXPECT_EQ(host::DeletedKeys(HKEY_CURRENT_USER),
                  (std::vector<std::string>{P + "\\" + name, P}));
        EXPECT_TRUE(GuardIntact());
        EXPECT_EQ(Held(), P);
    }
}

TEST_F(KeyTreeTest, NameLongerThanTheNameBufferEndsTheLoop)
{
    /* 1021 bytes: the enumeration reports ERROR_MORE_DATA; the key stays and so does its parent. */
    host::AddKey(HKEY_CURRENT_USER, P + "\\" + std::string(1021, 'n'));
    host::AddKey(HKEY_CURRENT_USER, P + "\\z");

    EXPECT_EQ(Delete(HKEY_CURRENT_USER, P), 0);

    EXPECT_TRUE(host::DeletedKeys(HKEY_CURRENT_USER).empty());
    EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, P + "\\z"));
    EXPECT_EQ(host::CallCount("RegEnumKeyExA"), 1);
    EXPECT_TRUE(GuardIntact());
}

/*
 * Subkeys named in letters of every length of UTF-8, Cyrillic, Japanese, one
 * beyond 16 bits and Latin with marks, are enumerated and deleted by their
 * own names, their subkeys first.
 */
TEST_F(KeyTreeTest, DeletesSubkeysNamedInAnyLetters)
{
    host::SetCodePage(65001, 437);
    const std::vector<std::string> names = {"\xD0\x9F\xD1\x80\xD0\xBE\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C",
                                            "\xE6\x99\x82\xE8\xA8\x88", "\xF0\x9F\x95\xB0 x",
                                            "\xC5\x99\xC3\xA9\xC3\x9F"};
    for (const std::string &name : names)
        host::AddKey(HKEY_CURRENT_USER, P + "\\" + name + "\\" + name);
    host::AddKey(HKEY_CURRENT_USER, "Software\\Other\\" + names[1]);

    EXPECT_EQ(Delete(HKEY_CURRENT_USER, P), 1);

    EXPECT_FALSE(host::KeyExists(HKEY_CURRENT_USER, P));
    EXPECT_EQ(host::DeletedKeys(HKEY_CURRENT_USER).size(), 2 * names.size() + 1);
    EXPECT_EQ(host::ListKeys(HKEY_CURRENT_USER),
              (std::vector<std::string>{"Software", "Software\\Other", "Software\\Other\\" + names[1]}));
    EXPECT_EQ(host::Output(), "");
    EXPECT_TRUE(GuardIntact());
    EXPECT_EQ(Held(), P);
}

/*
 * Under 932 a letter's trail byte may be 0x5C, a backslash's byte: a key
 * whose name ends in one (so, table) still gets a backslash before its
 * subkeys' names, or the path would name the sibling that spells name and
 * subkey together, outside the tree. Also after letters whose bytes may all
 * lead one, and with the caller's own backslash after such a letter.
 */
TEST_F(KeyTreeTest, TrailByteBackslashEndsNoPath)
{
    static const struct {
        const char *name;
        const char *key;    /* below P */
        const char *suffix; /* what the caller adds */
        bool atRoot;        /* the key right below the root, its path nothing but that letter */
    } rows[] = {
        {"so, whose trail byte is 0x5C", "\x83\x5c", "", false},
        {"table, after a letter of two leading bytes", "\x88\x9f\x95\x5c", "", false},
        {"so after a half-width letter", "\xb1\x83\x5c", "", false},
        {"so and the caller's backslash", "\x83\x5c", "\\", false},
        {"a letter whose trail is no 0x5C, and the caller's backslash", "\x88\x9f", "\\", false},
        /* The walk back over lead bytes stops at the path's first byte, never before it. */
        {"so right below the root", "\x83\x5c", "", true},
        {"table right below the root", "\x88\x9f\x95\x5c", "", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        host::SetCodePage(932, 932);
        const std::string key = row.atRoot ? std::string(row.key) : P + "\\" + row.key;
        host::AddKey(HKEY_CURRENT_USER, key + "\\x\\y");
        host::AddKey(HKEY_CURRENT_USER, key + "\\z");
        /* What the subkeys' paths would name with no backslash between. */
        host::AddKey(HKEY_CURRENT_USER, key + "x");
        host::AddKey(HKEY_CURRENT_USER, key + "z");

        EXPECT_EQ(Delete(HKEY_CURRENT_USER, key + row.suffix), 1);

        EXPECT_FALSE(host::KeyExists(HKEY_CURRENT_USER, key));
        const std::vector<std::string> left =
            row.atRoot ? std::vector<std::string>{key + "x", key + "z"}
                       : std::vector<std::string>{"Software", P, key + "x", key + "z"};
        EXPECT_EQ(host::ListKeys(HKEY_CURRENT_USER), left);
        EXPECT_EQ(Held(), key);
        for (const std::string &path : NamedPaths())
            EXPECT_TRUE(path == key || path == key + row.suffix || path.compare(0, key.size() + 1, key + "\\") == 0)
                << path;
        EXPECT_TRUE(GuardIntact());
    }
}

/*
 * A subkey whose whole path would not fit the key path buffer is neither
 * written past it nor cut short and used: a cut-short path can name a
 * different key, which would go in its place. Every name fits the name
 * buffer, so each key is enumerated and only the room in the path decides.
 */
TEST_F(KeyTreeTest, SubkeyPathTooLongForTheBuffer)
{
    static const struct {
        const char *name;
        size_t holderLength; /* bytes of the path of the key that holds the subkey */
        size_t subkeyLength;
        bool fits;
    } rows[] = {
        {"just fits: 2076 bytes and the terminator", 1800, 275, true},
        {"one byte over", 1800, 276, false},
        {"name of 1020 bytes cut in the middle", 1800, 1020, false},
        {"room for the backslash only", 2075, 5, false},
        {"no room even for the backslash", 2076, 5, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        /* Names of at most 200 bytes, so that every one of them fits the name buffer. */
        std::string holder = "Software";
        while (holder.size() < row.holderLength) {
            size_t left = row.holderLength - holder.size() - 1;
            holder += "\\" + std::string(left > 200 ? 200 : left, 'c');
        }
        ASSERT_EQ(holder.size(), row.holderLength);
        const std::string full = holder + "\\" + std::string(row.subkeyLength, 'S');
        const std::string later = holder + "\\" + std::string(row.subkeyLength, 'T');
        /* The holder's path cut one byte short names this sibling, which is not the holder's. */
        const std::string shorter = holder.substr(0, holder.size() - 1);
        host::AddKey(HKEY_CURRENT_USER, full);
        host::AddKey(HKEY_CURRENT_USER, later);
        host::AddKey(HKEY_CURRENT_USER, shorter);
        const std::vector<std::string> outside = host::ListKeys(HKEY_CURRENT_USER, holder);
        host::SetCallLimit(10000);
        /* What cutting the path to 2076 bytes would name. */
        const std::string cut = full.substr(0, KEY_PATH_CAPACITY - 1);

        int result = Delete(HKEY_CURRENT_USER, holder);

        EXPECT_TRUE(GuardIntact()) << "never written past the buffer";
        EXPECT_EQ(host::OpenKeyCount(), 0);
        EXPECT_EQ(Held(), holder);
        EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, shorter)) << "the key one byte short stays";
        if (row.fits) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(host::ListKeys(HKEY_CURRENT_USER), outside);
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, full));
        EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, holder)) << "the key that holds it stays";
        EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, later)) << "later siblings untouched";
        EXPECT_EQ(CallsNaming(later), 0);
        EXPECT_TRUE(host::DeletedKeys(HKEY_CURRENT_USER).empty());
        for (const std::string &path : NamedPaths()) {
            EXPECT_LT(path.size(), (size_t)KEY_PATH_CAPACITY);
            /* A cut-short path names another key, the holder with a backslash, or the holder. */
            if (cut != holder) {
                EXPECT_NE(path, cut) << "a cut-short path is never used";
            }
            EXPECT_NE(path, shorter) << "the holder's path cut short is never used";
        }
    }
}

/*
 * A cut-short subkey path can name an existing key other than the one
 * offered: the key that holds the long subkey, when the cut leaves only its
 * backslash. That key must survive rather than be deleted in its place.
 */
TEST_F(KeyTreeTest, CutShortPathNamingAnotherKeySurvives)
{
    /* holder is 2075 bytes; the subkey's path would be holder + "\\" + name. */
    const std::string holder = "Software\\" + std::string(2066, 'h');
    ASSERT_EQ(holder.size(), 2075u);
    host::AddKey(HKEY_CURRENT_USER, holder + "\\name");
    host::SetCallLimit(10000);

    EXPECT_EQ(Delete(HKEY_CURRENT_USER, holder), 0);

    EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, holder));
    EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, holder + "\\name"));
    EXPECT_TRUE(host::DeletedKeys(HKEY_CURRENT_USER).empty());
    EXPECT_EQ(host::CallCount("RegOpenKeyExA"), 1) << "the holder is opened once, never again";
    EXPECT_EQ(host::CallCount("RegEnumKeyExA"), 1);
    EXPECT_TRUE(GuardIntact());
    EXPECT_EQ(Held(), holder);
}

/*
 * A subkey whose real name the ANSI view cannot show comes back with '?'
 * and is not found by that name: the loop must end rather than meet it
 * again at index 0 for ever.
 */
TEST_F(KeyTreeTest, SubkeyTheAnsiViewCannotShow)
{
    const std::string R = "Software\\Vendor";
    const std::string Pk = R + "\\P";
    host::AddKey(HKEY_CURRENT_USER, Pk + "\\A");
    host::AddKey(HKEY_CURRENT_USER, Pk + "\\" UNREPRESENTABLE "Caf?");
    host::AddKey(HKEY_CURRENT_USER, Pk + "\\Z");
    host::AddKey(HKEY_CURRENT_USER, R + "\\S");
    host::SetCallLimit(10000);

    EXPECT_EQ(Delete(HKEY_CURRENT_USER, R), 0);

    EXPECT_EQ(host::DeletedKeys(HKEY_CURRENT_USER), std::vector<std::string>{Pk + "\\A"});
    EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, Pk + "\\" UNREPRESENTABLE "Caf?"));
    EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, Pk + "\\Z"));
    EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, Pk));
    EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, R + "\\S"));
    EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, R));
    EXPECT_EQ(CallsNaming(Pk + "\\Z"), 0);
    EXPECT_EQ(CallsNaming(R + "\\S"), 0);
    EXPECT_EQ(CallsNaming(Pk + "\\Caf?"), 2) << "one direct attempt and one open";
    EXPECT_EQ(host::Output(), "Key not found.\n");
    EXPECT_EQ(host::OpenKeyCount(), 0);
    EXPECT_EQ(Held(), R);
}

TEST_F(KeyTreeTest, KeyPathsWithinWinesLimit)
{
    /* Wine refuses key paths of more than 260 bytes; such a branch stays, and is reported failed. */
    host::SetKeyPathLimit(true);
    const std::string deep = P + "\\" + std::string(200, 'd');
    const std::string deeper = deep + "\\" + std::string(100, 'e');
    host::AddKey(HKEY_CURRENT_USER, deeper);

    EXPECT_EQ(Delete(HKEY_CURRENT_USER, P), 0);

    EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, deeper));
    EXPECT_TRUE(GuardIntact());
    EXPECT_EQ(host::OpenKeyCount(), 0);
    EXPECT_EQ(Held(), P);
}

} // namespace
