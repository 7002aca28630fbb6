/*
 * Checks that the simulated registry gives a program the same answers whether its world is fresh
 * or reused. A test builds keys through the host control calls, acts on them through the Windows
 * registry calls or DeleteKeyTree, then reads the outcome back from the host: its call log, its
 * key list and its count of open handles. That state is shared by the whole process, so the
 * fixture resets it before each test, and within a test the order of calls matters. Some of the
 * tables depend on it too, with one row walking from where the row above stopped.
 */
#include <gtest/gtest.h>

#include "platform/host/control.h"
#include "cleanup/cleanup.h"
#include "product/names.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

/*
 * The simulated registry as the fuzzers use it: ResetRegistry() between
 * runs, which keeps the last run's calls and keys to use again, the
 * subtree a run deletes counted and left out of a listing, and walks that
 * go on from where the last one got to.
 */
namespace {

const std::string P = "Software\\Tessavine";

class HostRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { host::Reset(); }

    /* The log, one call a line, every field. */
    static std::string LogText()
    {
        std::ostringstream out;
        for (const host::Call &c : host::Log()) {
            out << c.operation << "(";
            // The brackets keep arguments apart and make an empty one visible: "a" and "" print as
            // [a][], which differs from a single "a".
            for (const std::string &a : c.args)
                out << "[" << a << "]";
            out << ") = " << c.result << " error " << c.error << " detail [" << c.detail << "]\n";
        }
        return out.str();
    }

    static LONG Open(HKEY root, const std::string &path, HKEY *key)
    {
        return RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key);
    }

    /* Opens path below root and closes it again; the result of the open. */
    static LONG Probe(HKEY root, const std::string &path)
    {
        HKEY key;
        LONG result = Open(root, path, &key);
        // A failed open hands back no key, so only a success is closed. A successful probe
        // therefore adds two calls to the log and a failed one adds only the open, leaving that
        // open as the log's last entry.
        if (result == ERROR_SUCCESS)
            RegCloseKey(key);
        return result;
    }

    /* The key the last open reached, as the registry spells it; "" when none. */
    static std::string Reached()
    {
        // Looks the open up by name because Probe logs a close after a successful one. A failed
        // open counts as the last one too; the tables expect an empty detail for it, so a spelling
        // from an earlier success cannot pass for the current one. Opening the root also gives "",
        // and only the result tells the two apart.
        long at = host::LastCall("RegOpenKeyExA");
        return at < 0 ? std::string() : host::Log()[at].detail;
    }
};

/* A tree of every kind the key tree fuzzer builds, and the deletion of its top. */
struct TreeRun {
    const char *name;
    HKEY root;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing; they reach P as a namespace constant.
    void (*build)();
    const char *top;
};

const TreeRun RUNS[] = {
    {"a chain past the buffer", HKEY_CURRENT_USER,
     [] {
         std::string path = P;
         // Each turn adds two characters to the 18 of P, so the deepest path is 18 + 300 * 2 = 618
         // characters long. AddKey makes the missing parents, so one call builds the chain.
         for (int i = 0; i < 300; i++)
             path += "\\k";
         host::AddKey(HKEY_CURRENT_USER, path);
     },
     "Software\\Tessavine"},
    {"wide, long names, flags, a name the ANSI view cannot show", HKEY_LOCAL_MACHINE,
     [] {
         for (char c = 'a'; c <= 'z'; c++)
             host::AddKey(HKEY_LOCAL_MACHINE, P + "\\" + std::string(300, c));
         host::AddKey(HKEY_LOCAL_MACHINE, P + "\\B\\inner", host::DENY_DELETE);
         host::AddKey(HKEY_LOCAL_MACHINE, P + "\\C", host::DENY_OPEN);
         host::AddKey(HKEY_LOCAL_MACHINE, P + "\\" UNREPRESENTABLE "x?y");
         // Shares its leading text with the tree being deleted but is a sibling, not a child, so a
         // deletion that matched by prefix would show in the "left" lines.
         host::AddKey(HKEY_LOCAL_MACHINE, "Software\\TessavineOld");
     },
     "Software\\Tessavine"},
    {"under Wine's path limit", HKEY_CURRENT_USER,
     [] {
         // The deepest path here is 18 + 1 + 250 + 1 + 6 = 276 characters. The top of this run
         // also ends in a backslash, unlike the others.
         host::AddKey(HKEY_CURRENT_USER, P + "\\" + std::string(250, 'q') + "\\deeper");
         host::SetKeyPathLimit(true);
     },
     "Software\\Tessavine\\"},
    {"an enumeration that fails", HKEY_CURRENT_USER,
     [] {
         host::AddKey(HKEY_CURRENT_USER, P + "\\A\\B");
         host::FailCall("RegEnumKeyExA", 2);
     },
     "Software\\Tessavine"},
    {"nothing there", HKEY_CURRENT_USER, [] {}, "Software\\Tessavine"},
};

/* Builds run's tree and deletes its top; the log, what is left and the result. */
std::string Play(const TreeRun &run)
{
    // Play does not reset anything itself: the caller must do so first, or keys, limits and faults
    // of the run before would mix with this one.
    run.build();
    char buffer[KEY_PATH_CAPACITY];
    // DeleteKeyTree gets a writable array, so the literal is copied with its terminator. The
    // buffer is printed after the call, so a path left altered there shows up in the comparison.
    memcpy(buffer, run.top, strlen(run.top) + 1);
    int result = DeleteKeyTree(run.root, buffer);
    std::ostringstream out;
    out << "result " << result << " buffer [" << buffer << "] open " << host::OpenKeyCount()
        << "\n";
    // Both roots are listed, so a key left or removed under the wrong one is noticed too.
    for (HKEY r : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        for (const std::string &k : host::ListKeys(r))
            out << "left [" << k << "]\n";
    return out.str();
}

// The fresh runs are the reference: no expected log is written down, so a change in DeleteKeyTree
// alone does not fail this test, while a difference between the two kinds of reset does. Playing
// the table in turn makes a run follow one with another tree, where stale kept keys would show.
TEST_F(HostRegistryTest, RunsAfterResetRegistryAsAfterReset)
{
    /* Each run alone in a fresh world, then all in turn, twice, with only ResetRegistry between. */
    std::vector<std::string> fresh;
    for (const TreeRun &run : RUNS) {
        host::Reset();
        // Stored before LogText() is called, since the operands of + may be evaluated in either
        // order and the log is complete only once Play has returned.
        std::string left = Play(run);
        fresh.push_back(LogText() + left);
    }
    for (int pass = 0; pass < 2; pass++)
        for (size_t i = 0; i < sizeof RUNS / sizeof RUNS[0]; i++) {
            SCOPED_TRACE(RUNS[i].name);
            SCOPED_TRACE(pass);
            host::ResetRegistry();
            std::string left = Play(RUNS[i]);
            EXPECT_EQ(LogText() + left, fresh[i]);
        }
}

TEST_F(HostRegistryTest, ResetRegistryPutsBackWhatRegistryCallsChange)
{
    host::AddKey(HKEY_CURRENT_USER, P + "\\A");
    // Left open across the reset on purpose, to try the stale handle afterwards.
    HKEY key;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, P, &key), ERROR_SUCCESS);
    host::SetKeyPathLimit(true);
    host::SetCallLimit(3);
    host::FailCall("RegOpenKeyExA", 1);
    HostPrintf("Key not found.\n");

    host::ResetRegistry();

    // These checks come before any new registry call, which would add to the log again.
    EXPECT_TRUE(host::ListKeys(HKEY_CURRENT_USER).empty());
    EXPECT_EQ(host::OpenKeyCount(), 0);
    EXPECT_TRUE(host::Log().empty());
    EXPECT_EQ(host::Output(), "");
    EXPECT_EQ(host::LastError(), 0u);
    /* The path limit is off, the fault gone, the call limit back; the handle kept is no key now. */
    std::string longPath = P + "\\" + std::string(300, 'x');
    // 18 + 1 + 300 = 319 characters. Adding it also makes P again, which the probes below open.
    host::AddKey(HKEY_CURRENT_USER, longPath);
    HKEY again;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, longPath, &again), ERROR_SUCCESS);
    EXPECT_NE(again, key) << "no handle value is handed out twice";
    try {
        RegCloseKey(key);
        ADD_FAILURE() << "a key of the run before the reset was closed";
    } catch (const host::HandleMisuse &e) {
        EXPECT_NE(std::string(e.what()).find("of an earlier run"), std::string::npos) << e.what();
    }
    // Five probes make ten calls, an open and a close each, well past the limit of 3 set before
    // the reset.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(Probe(HKEY_CURRENT_USER, P), ERROR_SUCCESS);
    RegCloseKey(again);
}

TEST_F(HostRegistryTest, ResetRegistryResetsAllAfterAnyOtherCall)
{
    // The path is taken while the file still exists and kept for the checks after it is deleted.
    const std::string module = host::ModulePath();
    ASSERT_TRUE(DeleteFileA(module.c_str()));
    host::ResetRegistry();
    EXPECT_TRUE(host::FileExists(module)) << "a file call made it a whole Reset()";

    // Second round, with no file call since the last reset: the key must go and the restored file
    // must stay.
    host::AddKey(HKEY_CURRENT_USER, P);
    host::ResetRegistry();
    EXPECT_FALSE(host::KeyExists(HKEY_CURRENT_USER, P));
    EXPECT_TRUE(host::FileExists(module));
}

// Guards the shortcut of resuming a walk. Going from "a\b\c" to "a\bc", the first three bytes
// agree, but the shared text ends inside the component "bc", so only "a" may be reused. Inserting
// or reordering rows changes which walk precedes which, and so what a row proves.
TEST_F(HostRegistryTest, WalksGoOnFromTheLastOneOnlyWhereTheyShareNames)
{
    host::AddKey(HKEY_CURRENT_USER, "a\\b\\c");
    host::AddKey(HKEY_CURRENT_USER, "a\\bc");
    host::AddKey(HKEY_CURRENT_USER, "ab");
    host::AddKey(HKEY_CURRENT_USER, "a\\b\\" UNREPRESENTABLE "c");
    /* In this order: each row walks after the one above. */
    static const struct {
        const char *name;
        const char *path;
        LONG result;
        const char *reached;
    } rows[] = {
        {"the whole path", "a\\b\\c", ERROR_SUCCESS, "a\\b\\c"},
        {"a level up", "a\\b", ERROR_SUCCESS, "a\\b"},
        {"a level down again", "a\\b\\c", ERROR_SUCCESS, "a\\b\\c"},
        {"a name the last one cut short", "a\\bc", ERROR_SUCCESS, "a\\bc"},
        {"one longer than the last", "a\\bcd", ERROR_FILE_NOT_FOUND, ""},
        {"the same bytes, not a component", "ab", ERROR_SUCCESS, "ab"},
        {"below a missing key", "ab\\c", ERROR_FILE_NOT_FOUND, ""},
        {"as it folds", "A\\B\\C", ERROR_SUCCESS, "a\\b\\c"},
        {"an empty component after a shared start", "a\\b\\\\c", 161, ""},
        {"the root", "", ERROR_SUCCESS, ""},
        {"deeper than there is", "a\\b\\c\\d", ERROR_FILE_NOT_FOUND, ""},
        {"the way it came", "a\\b\\c", ERROR_SUCCESS, "a\\b\\c"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Probe(HKEY_CURRENT_USER, row.path), row.result);
        EXPECT_EQ(Reached(), row.reached);
    }
    /* The control API names the other c so; the program cannot, walk before or not. */
    EXPECT_EQ(host::CountKeys(HKEY_CURRENT_USER, "a\\b\\" UNREPRESENTABLE "c"), 1u);
    EXPECT_EQ(Probe(HKEY_CURRENT_USER, "a\\b\\" UNREPRESENTABLE "c"), ERROR_FILE_NOT_FOUND);
    // Six keys exist: a, a\b, a\b\c, a\bc, ab and the one the ANSI view cannot show. Leaving out
    // the subtree of a\b\c, which is that key alone, gives 5.
    EXPECT_EQ(host::ListKeys(HKEY_CURRENT_USER, "a\\b\\c").size(), 5u);
    // Repeated after a failed open and two control calls, none of which may upset where the next
    // walk starts.
    EXPECT_EQ(Probe(HKEY_CURRENT_USER, "a\\b\\c"), ERROR_SUCCESS);
    EXPECT_EQ(Reached(), "a\\b\\c");
}

// The first and last rows pass the same bytes. Under 932 they read as Software, one letter, x and
// are found; under 1252 the 0x5C is a separator, the next backslash makes an empty component, and
// the result is 161. A single trailing backslash is accepted and dropped from the spelling
// reached.
TEST_F(HostRegistryTest, ReadsAKeyPathByCharactersOfItsPage)
{
    /* "\x83\x5c" is one letter of 932 whose trail byte is a backslash's; under 1252 it is two. */
    static const struct {
        const char *name;
        int page;
        const char *path;
        LONG result;
        const char *reached;
    } rows[] = {
        {"932, a trail byte 0x5C inside", 932, "Software\\\x83\x5c\\x", ERROR_SUCCESS, "Software\\\x83\x5c\\x"},
        {"932, a trail byte 0x5C last", 932, "Software\\\x83\x5c", ERROR_SUCCESS, "Software\\\x83\x5c"},
        {"932, a trail byte 0x5C and a trailing backslash", 932, "Software\\\x83\x5c\\", ERROR_SUCCESS,
         "Software\\\x83\x5c"},
        {"932, a trail byte 0x5C and an empty component", 932, "Software\\\x83\x5c\\\\x", 161, ""},
        {"932, the lead byte alone", 932, "Software\\\x83", ERROR_FILE_NOT_FOUND, ""},
        {"1252, a letter and a trailing backslash", 1252, "Software\\\x83\x5c", ERROR_SUCCESS, "Software\\\x83"},
        {"1252, a letter, a backslash and a name", 1252, "Software\\\x83\x5cx", ERROR_SUCCESS, "Software\\\x83\\x"},
        {"1252, a letter, a doubled backslash", 1252, "Software\\\x83\x5c\\x", 161, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        // Set before the key is added, so that the key and the probe are both given under the
        // row's page.
        host::SetCodePage(row.page, row.page == 932 ? 932 : 437);
        host::AddKey(HKEY_CURRENT_USER, row.page == 932 ? "Software\\\x83\x5c\\x" : "Software\\\x83\\x");
        EXPECT_EQ(Probe(HKEY_CURRENT_USER, row.path), row.result);
        EXPECT_EQ(Reached(), row.reached);
    }
}

TEST_F(HostRegistryTest, ADeletedKeyIsNotFoundByTheWalkThatReachedIt)
{
    host::AddKey(HKEY_CURRENT_USER, "a\\b\\c");
    // Kept open through the deletions, so the same key can be walked to both from the root and
    // from a handle halfway down.
    HKEY b;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "a\\b", &b), ERROR_SUCCESS);
    EXPECT_EQ(Probe(b, "c"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "a\\b\\c"), ERROR_SUCCESS);
    EXPECT_EQ(Probe(HKEY_CURRENT_USER, "a\\b\\c"), ERROR_FILE_NOT_FOUND) << "the same walk again";
    EXPECT_EQ(Probe(b, "c"), ERROR_FILE_NOT_FOUND);

    /* The handle's own key, deleted below it: its handle names it by its name alone. */
    ASSERT_EQ(RegDeleteKeyA(b, ""), ERROR_SUCCESS);
    // A handle to a deleted key gives a result of its own, unlike the plain not found that the
    // path from the root gives below.
    EXPECT_EQ(Probe(b, ""), 1018);
    EXPECT_EQ(host::Log().back().args[0], "handle:b");
    EXPECT_EQ(Probe(HKEY_CURRENT_USER, "a\\b"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(b);

    // Makes a\b again as well as c, so a walk must not remember either as missing.
    host::AddKey(HKEY_CURRENT_USER, "a\\b\\c");
    EXPECT_EQ(Probe(HKEY_CURRENT_USER, "a\\b\\c"), ERROR_SUCCESS) << "added again";
}

TEST_F(HostRegistryTest, CountsAndListsAroundASubtree)
{
    host::AddKey(HKEY_CURRENT_USER, P + "\\A\\A1");
    host::AddKey(HKEY_CURRENT_USER, P + "\\B");
    host::AddKey(HKEY_CURRENT_USER, P + "Old\\X");
    host::AddKey(HKEY_CURRENT_USER, P + "\\" UNREPRESENTABLE "C");
    // Not static: the paths and the last two lists are built from P and from the keys just added,
    // so the table must come after the AddKey calls.
    const struct {
        const char *name;
        std::string path;
        size_t count;
        std::vector<std::string> outside;
    } rows[] = {
        {"the subtree", P, 5, {"Software", "Software\\TessavineOld", "Software\\TessavineOld\\X"}},
        {"spelt otherwise", "SOFTWARE\\tessavine", 5,
         {"Software", "Software\\TessavineOld", "Software\\TessavineOld\\X"}},
        {"a leaf", P + "\\B", 1,
         {"Software", P, P + "\\A", P + "\\A\\A1", P + "\\" UNREPRESENTABLE "C",
          "Software\\TessavineOld", "Software\\TessavineOld\\X"}},
        {"a key the ANSI view cannot show", P + "\\" UNREPRESENTABLE "C", 1,
         {"Software", P, P + "\\A", P + "\\A\\A1", P + "\\B", "Software\\TessavineOld",
          "Software\\TessavineOld\\X"}},
        {"no such key", P + "\\Z", 0, host::ListKeys(HKEY_CURRENT_USER)},
        {"every key", "", 8, host::ListKeys(HKEY_CURRENT_USER)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(host::CountKeys(HKEY_CURRENT_USER, row.path), row.count);
        EXPECT_EQ(host::ListKeys(HKEY_CURRENT_USER, row.path), row.outside);
    }
    // Nothing was added under this root, so keys of the other root must not be counted here.
    EXPECT_EQ(host::CountKeys(HKEY_LOCAL_MACHINE, ""), 0u);
}

} // namespace
