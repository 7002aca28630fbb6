/*
 * Checks which files and registry keys RemoveInstalledItems deletes, in what order, and when it
 * prompts, by running it against the simulated machine behind host::. A test seeds keys and files,
 * optionally makes calls fail or queues message box answers, runs the function once per scenario,
 * then compares the recorded call log, the boxes, the output and what is left. That simulated
 * state is shared by the whole program, so it is reset before a scenario is set up. The path
 * helpers ask the host for its folders when called, so folders and module path have to be set
 * before items are seeded or expected paths are built.
 */
#include <gtest/gtest.h>

#include "platform/host/control.h"
#include "cleanup/cleanup.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Both key paths leave out their root. The tests pair this one with HKEY_LOCAL_MACHINE and
// SETTINGS_KEY with HKEY_CURRENT_USER, and compare them with the path argument exactly as logged.
const char *const UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessavine";
const char *const SETTINGS_KEY = "Software\\Tessavine";
// Compared letter for letter with the text of the box, line break and wording included, so a
// change to the program's message has to be made here too.
const char *const PROMPT_TEXT = "Tessavine are probably running.\nPlease close Tessavine to proceed.";

class ItemsTest : public ::testing::Test {
protected:
    // Runs once per TEST_F, not once per table row, which is why the loops below call
    // host::Reset() again themselves.
    void SetUp() override { host::Reset(); }

    static std::string Desktop() { return host::FolderPath(CSIDL_DESKTOP); }
    static std::string Programs() { return host::FolderPath(CSIDL_PROGRAMS); }
    static std::string QuickLaunch()
    {
        return host::FolderPath(CSIDL_APPDATA) + "\\Microsoft\\Internet Explorer\\Quick Launch";
    }
    static std::string DesktopShortcut() { return Desktop() + "\\Tessavine.lnk"; }
    static std::string MenuShortcut() { return Programs() + "\\Tessavine\\Tessavine.lnk"; }
    static std::string MenuUninstaller() { return Programs() + "\\Tessavine\\Uninstall.lnk"; }
    static std::string Launcher() { return host::InstallFolder() + "\\Starter.exe"; }
    static std::string QuickShortcut() { return QuickLaunch() + "\\Tessavine.lnk"; }

    // Gives both registry keys subkeys, because RegDeleteKeyA refuses a key that still has some; a
    // single direct call could not remove either of them. Uses the folders in force at the time of
    // the call, so any SetFolder or SetModulePath meant to apply to the items comes first.
    static void SeedProduct()
    {
        host::AddKey(HKEY_LOCAL_MACHINE, std::string(UNINSTALL_KEY) + "\\Details\\More");
        host::AddKey(HKEY_LOCAL_MACHINE, std::string(UNINSTALL_KEY) + "\\Icons");
        host::AddKey(HKEY_CURRENT_USER, std::string(SETTINGS_KEY) + "\\Clock");
        host::AddFile(DesktopShortcut());
        host::AddFile(MenuShortcut());
        host::AddFile(MenuUninstaller());
        host::AddFile(Launcher());
        host::AddFile(QuickShortcut());
    }

    // Checks the owner, text, caption and style of the recorded boxes and returns their number.
    // With no box nothing is checked and the result is 0, so callers compare the count as well.
    static int Prompts()
    {
        int n = 0;
        for (const host::Box &b : host::Boxes()) {
            // EXPECT rather than ASSERT, because the fatal macros return without a value and do
            // not compile in a function that returns int.
            EXPECT_EQ(b.owner, (HWND)NULL);
            EXPECT_EQ(b.text, PROMPT_TEXT);
            EXPECT_EQ(b.caption, "Access violation");
            // 0x35 is 0x05 for Retry and Cancel plus 0x30 for the warning icon; the default-button
            // bits are zero, which selects the first button.
            EXPECT_EQ(b.style, 0x35u) << "retry/cancel, warning icon, Retry the default";
            n++;
        }
        return n;
    }

    // Reads the call log and not the file system, so attempts that failed are included and repeats
    // are kept in order. It takes the first argument, which is the path for DeleteFileA and
    // GetFileAttributesA; the registry calls log their root there instead.
    static std::vector<std::string> Attempted(const char *operation)
    {
        std::vector<std::string> out;
        for (const host::Call &c : host::CallsOf(operation))
            out.push_back(c.args[0]);
        return out;
    }
};

TEST_F(ItemsTest, RunsTheSevenActionsInOrder)
{
    SeedProduct();

    RemoveInstalledItems();

    /* The two keys, each from its own root, before any file. */
    std::vector<host::Call> deletes = host::CallsOf("RegDeleteKeyA");
    // Fatal on purpose: front() on an empty vector is undefined.
    ASSERT_FALSE(deletes.empty());
    EXPECT_EQ(deletes.front().args[0], "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(deletes.front().args[1], UNINSTALL_KEY);
    long firstUser = host::FirstCall("RegDeleteKeyA", "HKEY_CURRENT_USER");
    // FirstCall gives a position in host::Log(), or -1 when nothing matches, so this has to hold
    // before the value is used as an index.
    ASSERT_GE(firstUser, 0);
    EXPECT_EQ(host::Log()[firstUser].args[1], SETTINGS_KEY);
    // Comparing the last call on one root with the first on the other shows that the first tree is
    // finished, subkeys included, before the second is begun.
    EXPECT_LT(host::LastCall("RegDeleteKeyA", "HKEY_LOCAL_MACHINE"), firstUser);
    EXPECT_LT(host::LastCall("RegDeleteKeyA"), host::FirstCall("SHGetFolderPathA"));

    /* Then the files, each path built anew from its own lookup. */
    std::vector<std::string> sequence;
    // Flattens the log to the lookups, attribute queries and deletions. Other operations, registry
    // calls among them, drop out, so their order has to be checked separately, as above.
    for (const host::Call &c : host::Log()) {
        if (c.operation == "SHGetFolderPathA")
            sequence.push_back("folder " + c.args[0]);
        else if (c.operation == "GetModuleFileNameA")
            sequence.push_back("module");
        else if (c.operation == "DeleteFileA" || c.operation == "GetFileAttributesA")
            sequence.push_back(c.operation + " " + c.args[0]);
    }
    // The folder numbers are CSIDL values: 0 is the desktop, 2 the programs menu, 26 the
    // application data folder. Folder 2 appears twice because the two menu items do not share a
    // lookup. Only the quick-launch shortcut has its folder queried before the deletion; the other
    // four files are deleted without a query.
    std::vector<std::string> expected = {
        "folder 0",
        "DeleteFileA " + DesktopShortcut(),
        "folder 2",
        "DeleteFileA " + MenuShortcut(),
        "folder 2",
        "DeleteFileA " + MenuUninstaller(),
        "module",
        "DeleteFileA " + Launcher(),
        "folder 26",
        "GetFileAttributesA " + QuickLaunch(),
        "DeleteFileA " + QuickShortcut(),
    };
    EXPECT_EQ(sequence, expected);
    for (const host::Call &c : host::CallsOf("SHGetFolderPathA"))
        EXPECT_EQ(c.args[2], "0");
}

TEST_F(ItemsTest, AllItemsPresentAllGone)
{
    SeedProduct();
    /* What must stay: all-users shortcuts, other files, other products' keys. */
    const std::vector<std::string> kept = {
        host::FolderPath(CSIDL_COMMON_PROGRAMS) + "\\Tessavine\\Tessavine.lnk",
        host::FolderPath(CSIDL_COMMON_PROGRAMS) + "\\Tessavine\\Uninstall.lnk",
        "C:\\Users\\Public\\Desktop\\Tessavine.lnk",
        Programs() + "\\Tessavine\\Readme.txt",
        Desktop() + "\\Other.lnk",
        Desktop() + "\\Tessavine.lnk.bak",
        host::InstallFolder() + "\\Clock.dll",
        host::ModulePath(),
        QuickLaunch() + "\\Other.lnk",
    };
    // Some of these, such as the module path, may already exist on the host, so a file is added
    // just where none is found.
    for (const std::string &path : kept)
        if (!host::PathExists(path))
            host::AddFile(path);
    host::AddKey(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other");
    // Begins with the same letters as the settings key, so a deletion that matched by prefix would
    // take it too. The key after it has the same last name under another parent.
    host::AddKey(HKEY_CURRENT_USER, "Software\\TessavineExtra");
    host::AddKey(HKEY_CURRENT_USER, "Software\\Vendor\\Tessavine");

    RemoveInstalledItems();

    EXPECT_FALSE(host::KeyExists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY));
    EXPECT_FALSE(host::KeyExists(HKEY_CURRENT_USER, SETTINGS_KEY));
    for (const std::string &gone :
         {DesktopShortcut(), MenuShortcut(), MenuUninstaller(), Launcher(), QuickShortcut()})
        EXPECT_FALSE(host::PathExists(gone)) << gone;
    for (const std::string &path : kept)
        EXPECT_TRUE(host::FileExists(path)) << path;
    EXPECT_TRUE(host::KeyExists(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other"));
    EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, "Software\\TessavineExtra"));
    EXPECT_TRUE(host::KeyExists(HKEY_CURRENT_USER, "Software\\Vendor\\Tessavine"));
    EXPECT_TRUE(host::FolderExists(Programs() + "\\Tessavine")) << "no folder is removed here";
    EXPECT_TRUE(host::FolderExists(host::InstallFolder()));
    EXPECT_TRUE(host::Boxes().empty());
    EXPECT_EQ(host::Output(), "");
    // Five items were seeded, so a sixth deletion fails here even if its file is not in the kept
    // list.
    EXPECT_EQ(host::DeletedFiles().size(), 5u);
}

// With nothing seeded the launcher's deletion fails, since an absent file counts as a failure too.
// Retry repeats the deletion and any other answer ends the loop. For the answers Retry, Retry,
// Retry, 0 that gives delete and prompt four times over, hence 4 prompts and 4 deletions of the
// launcher.
TEST_F(ItemsTest, NothingPresentPromptsOnEveryRetry)
{
    static const struct {
        const char *name;
        std::vector<int> answers;
        int prompts;
        // Whether the Quick Launch folder exists, which decides if a deletion of its shortcut is
        // attempted at all.
        bool quickLaunchFolder;
    } rows[] = {
        {"cancel at once", {IDCANCEL}, 1, false},
        {"retry then cancel", {IDRETRY, IDCANCEL}, 2, false},
        {"three retries, then the box fails", {IDRETRY, IDRETRY, IDRETRY, 0}, 4, true},
        {"no answer at all", {}, 1, true},
        {"an unexpected answer", {IDYES}, 1, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, the log, boxes and queued answers of the previous row would be counted in
        // this one.
        host::Reset();
        if (row.quickLaunchFolder)
            host::AddFolder(QuickLaunch());
        for (int a : row.answers)
            host::QueueAnswer(a);

        RemoveInstalledItems();

        // One line for each of the two absent keys. An absent key does not stop the file deletions
        // that follow.
        EXPECT_EQ(host::Output(), "Key not found.\nKey not found.\n");
        EXPECT_EQ(Prompts(), row.prompts);
        std::vector<std::string> launcherTries = Attempted("DeleteFileA");
        EXPECT_EQ(std::count(launcherTries.begin(), launcherTries.end(), Launcher()), row.prompts)
            << "one deletion per prompt, the same path each time";
        /* The quick-launch action still runs after the last answer. */
        long test = host::FirstCall("GetFileAttributesA", QuickLaunch());
        ASSERT_GE(test, 0);
        EXPECT_GT(test, host::LastCall("MessageBoxA"));
        // With the folder present the deletion is attempted although the shortcut itself is
        // absent; without the folder FirstCall gives -1.
        EXPECT_EQ(host::FirstCall("DeleteFileA", QuickShortcut()) >= 0, row.quickLaunchFolder);
        EXPECT_EQ(host::CallCount("GetModuleFileNameA"), 1) << "the launcher path is not built again";
    }
}

// Covers a launcher that exists but resists deletion for a while or for good. The number of
// prompts equals the number of failed deletions: when three tries fail and Retry answers each box,
// the fourth deletion succeeds, giving 3 prompts and no file. Five Retries and a Cancel give 6
// prompts and the file stays.
TEST_F(ItemsTest, LauncherThatCannotBeDeleted)
{
    static const struct {
        const char *name;
        // A plain function pointer, which the lambdas in the table convert to because they capture
        // nothing themselves.
        void (*block)(const std::string &launcher);
        std::vector<int> answers;
        int prompts;
        bool gone;
    } rows[] = {
        {"in use, released before Retry",
         [](const std::string &l) {
             host::SetInUse(l, true);
             // Runs when the box appears, so the file is released between the failed deletion and
             // the retry. The path is captured by value: the parameter refers to a temporary from
             // Launcher() that no longer exists by then.
             host::OnBox([l](const host::Box &, size_t) { host::SetInUse(l, false); });
         },
         {IDRETRY}, 1, true},
        {"in use for three tries", [](const std::string &l) { host::ReleaseAfterFailedDeletes(l, 3); },
         {IDRETRY, IDRETRY, IDRETRY}, 3, true},
        {"in use at every retry, then Cancel", [](const std::string &l) { host::SetInUse(l, true); },
         {IDRETRY, IDRETRY, IDRETRY, IDRETRY, IDRETRY, IDCANCEL}, 6, false},
        {"read-only", [](const std::string &l) { host::SetAttributes(l, FILE_ATTRIBUTE_READONLY); },
         {IDRETRY, IDCANCEL}, 2, false},
        {"read-only, cleared before Retry",
         [](const std::string &l) {
             host::SetAttributes(l, FILE_ATTRIBUTE_READONLY);
             host::OnBox([l](const host::Box &, size_t) { host::SetAttributes(l, 0); });
         },
         {IDRETRY}, 1, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        SeedProduct();
        // Comes after SeedProduct, which creates the launcher file whose state is changed here.
        row.block(Launcher());
        for (int a : row.answers)
            host::QueueAnswer(a);

        RemoveInstalledItems();

        EXPECT_EQ(Prompts(), row.prompts);
        EXPECT_EQ(host::FileExists(Launcher()), !row.gone);
        EXPECT_FALSE(host::FileExists(QuickShortcut())) << "the quick-launch action runs after it";
        EXPECT_GT(host::FirstCall("GetFileAttributesA"), host::LastCall("MessageBoxA"));
        // Both keys were seeded, so no "Key not found." line is expected, and a failed file
        // deletion prints nothing either.
        EXPECT_EQ(host::Output(), "");
    }
}

// The shortcut may be deleted only after its folder has been confirmed to be a folder. An absent
// path, a plain file of that name and a failed query all end the work without a deletion.
TEST_F(ItemsTest, QuickLaunchPathThatIsNoFolder)
{
    static const struct {
        const char *name;
        void (*seed)();
    } rows[] = {
        {"folder absent", [] { host::AddFolder(host::FolderPath(CSIDL_APPDATA) + "\\Microsoft"); }},
        {"its parent absent too", [] {}},
        {"a file in its place",
         [] { host::AddFile(host::FolderPath(CSIDL_APPDATA) + "\\Microsoft\\Internet Explorer\\Quick Launch"); }},
        {"attributes cannot be read", [] {
             // Here the shortcut and its folder do exist, so the failed query alone is what
             // prevents the deletion.
             host::AddFile(host::FolderPath(CSIDL_APPDATA) +
                           "\\Microsoft\\Internet Explorer\\Quick Launch\\Tessavine.lnk");
             host::FailCall("GetFileAttributesA", 1);
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        row.seed();

        // No launcher is seeded in these rows, so its prompt appears and Cancel ends it before the
        // quick-launch step.
        host::QueueAnswer(IDCANCEL);
        RemoveInstalledItems();

        EXPECT_EQ(host::CallCount("GetFileAttributesA"), 1);
        EXPECT_EQ(host::Log().back().operation, "GetFileAttributesA") << "the operation ends there";
        EXPECT_EQ(host::FirstCall("DeleteFileA", QuickShortcut()), -1);
    }
}

TEST_F(ItemsTest, FailedLookupsNameNothing)
{
    /* A failed lookup leaves a path-like garbage; product files wait where it would lead. */
    const std::string garbage = "C:\\Garbage";
    // Covers both ways of misusing the garbage text. Appending to it gives names below C:\Garbage;
    // cutting "C:\Garbage" at its last backslash, as is done to find the launcher's folder, leaves
    // "C:" and so leads to C:\Starter.exe.
    const std::vector<std::string> bait = {
        garbage + "\\Tessavine.lnk",
        garbage + "\\Tessavine\\Tessavine.lnk",
        garbage + "\\Tessavine\\Uninstall.lnk",
        "C:\\Starter.exe",
        garbage + "\\Starter.exe",
        garbage + "\\Microsoft\\Internet Explorer\\Quick Launch\\Tessavine.lnk",
    };
    static const struct {
        const char *name;
        const char *operation; /* nullptr: every lookup fails, or with desktop the answer below */
        // Which call of the operation fails, counted from 1. Folder lookups come in the order
        // desktop, programs, programs, application data, so 3 hits the menu uninstaller's lookup
        // and leaves the menu shortcut's alone.
        int from;
        std::vector<int> untouched; /* 0 desktop, 1 menu, 2 menu uninstaller, 3 launcher, 4 quick launch */
        const char *desktop;        /* the desktop lookup's answer, a success yet no path */
    } rows[] = {
        {"desktop lookup", "SHGetFolderPathA", 1, {0}, nullptr},
        {"first programs lookup", "SHGetFolderPathA", 2, {1}, nullptr},
        {"second programs lookup", "SHGetFolderPathA", 3, {2}, nullptr},
        {"application data lookup", "SHGetFolderPathA", 4, {4}, nullptr},
        {"module path", "GetModuleFileNameA", 1, {3}, nullptr},
        {"every lookup", nullptr, 0, {0, 1, 2, 3, 4}, nullptr},
        {"desktop empty", nullptr, 0, {0}, ""},
        /* All 260 bytes filled, none of them a terminator. */
        {"desktop of 260 bytes", nullptr, 0, {0}, "C:\\Desktop260"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        SeedProduct();
        host::SetGarbage(garbage);
        for (const std::string &b : bait)
            host::AddFile(b);
        /* Where the items are, before a lookup is made to answer otherwise. */
        const std::string items[] = {DesktopShortcut(), MenuShortcut(), MenuUninstaller(), Launcher(),
                                     QuickShortcut()};
        // Three cases: a named operation fails once, the desktop lookup succeeds with an odd
        // answer, or all lookups fail. The second is chosen by a non-null pointer, so an empty
        // answer still counts as an answer.
        if (row.operation != nullptr) {
            host::FailCall(row.operation, row.from);
        } else if (row.desktop != nullptr) {
            std::string desktop = row.desktop;
            // "C:\Desktop260" is 13 bytes; a backslash and 260 - 13 - 1 = 246 letters bring it to
            // exactly 260.
            if (!desktop.empty())
                desktop += "\\" + std::string(260 - desktop.size() - 1, 'd');
            // Done after seeding and after the item paths were taken; earlier, the desktop
            // shortcut would have been seeded below this folder instead.
            host::SetFolder(CSIDL_DESKTOP, desktop);
        } else {
            host::FailCallsFrom("SHGetFolderPathA", 1);
            host::FailCallsFrom("GetModuleFileNameA", 1);
        }

        RemoveInstalledItems();

        for (int i = 0; i < 5; i++) {
            bool untouched = std::find(row.untouched.begin(), row.untouched.end(), i) != row.untouched.end();
            // An item survives exactly when its own lookup was spoiled, so one failure must not
            // hold back the remaining items.
            EXPECT_EQ(host::FileExists(items[i]), untouched) << items[i];
        }
        for (const std::string &b : bait)
            EXPECT_TRUE(host::FileExists(b)) << b;
        for (const std::string &path : Attempted("DeleteFileA")) {
            EXPECT_EQ(path.find(garbage), std::string::npos) << path;
            /* Nothing relative either, which the current folder would decide. */
            EXPECT_EQ(path.compare(0, 3, "C:\\"), 0) << path;
        }
        EXPECT_EQ(host::FirstCall("DeleteFileA", "C:\\Starter.exe"), -1);
        // Unlike an absent launcher, which does prompt, a launcher whose path could not be built
        // is skipped silently.
        EXPECT_TRUE(host::Boxes().empty()) << "no prompt for a launcher path that was not built";
        EXPECT_FALSE(host::KeyExists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY)) << "the keys go regardless";
        EXPECT_FALSE(host::KeyExists(HKEY_CURRENT_USER, SETTINGS_KEY));
    }
}

/*
 * A module path that the call cut short, or that is longer than MAX_PATH
 * letters, which no call would take, names no launcher: no prompt for it.
 * Letters, not bytes, count: 259 of three bytes each are taken.
 */
TEST_F(ItemsTest, CutShortModulePathNamesNoLauncher)
{
    static const struct {
        const char *name;
        int codePage;
        const char *letter;
        size_t folderLetters; /* of the installation folder, "C:\Apps\" included */
        bool usable;
    } rows[] = {
        {"module path of 259 letters", 1252, "f", 259 - 14, true},
        {"module path of 260 letters", 1252, "f", 260 - 14, false},
        {"module path of 1037 bytes, cut by the call", 1252, "f", 1037 - 14, false},
        {"module path of 259 letters of UTF-8", 65001, "\xE6\x99\x82", 259 - 14, true},
        {"module path of 260 letters of UTF-8", 65001, "\xE6\x99\x82", 260 - 14, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetCodePage(row.codePage, 437);
        /* C:\Apps\ and a long folder name: a cut lands inside that name. */
        std::string folder = "C:\\Apps\\";
        // Starts at 8 because "C:\Apps\" already supplies 8 letters. It counts letters, not bytes:
        // in the 259-letter UTF-8 row 237 letters of three bytes are added, and the module path
        // comes to 8 + 711 + 14 = 733 bytes.
        for (size_t i = 8; i < row.folderLetters; i++)
            folder += row.letter;
        host::SetModulePath(folder + "\\uninstall.exe");
        host::AddFile(host::ModulePath());
        host::AddFile(folder + "\\Starter.exe");
        /* Where a path cut short, cut at its last backslash, would lead. */
        const std::string cut = host::ModulePath().substr(0, PATH_CAPACITY - 1);
        const std::string cutLauncher = cut.substr(0, cut.rfind('\\')) + "\\Starter.exe";
        // When the cut leaves the last backslash in place, both names are the same file, which has
        // already been added.
        if (cutLauncher != folder + "\\Starter.exe")
            host::AddFile(cutLauncher);
        // No prompt is expected in any row; if one did appear, Cancel would answer it and the
        // check on Boxes() would report it.
        host::QueueAnswer(IDCANCEL);

        RemoveInstalledItems();

        if (row.usable) {
            EXPECT_FALSE(host::FileExists(folder + "\\Starter.exe"));
            EXPECT_TRUE(host::Boxes().empty());
        } else {
            EXPECT_TRUE(host::FileExists(folder + "\\Starter.exe"));
            EXPECT_TRUE(host::FileExists(cutLauncher)) << cutLauncher;
            EXPECT_TRUE(host::Boxes().empty()) << "no prompt for a launcher that was never named";
            for (const std::string &path : Attempted("DeleteFileA"))
                EXPECT_EQ(path.find("Starter.exe"), std::string::npos) << path;
        }
    }
}

/*
 * A folder path that fits, with parts appended that do not: nothing is
 * deleted, and a file at the name a cut to MAX_PATH - 1 letters would give
 * survives. Windows refuses a path of more letters, whatever room its bytes
 * had in the buffer.
 */
TEST_F(ItemsTest, PathsThatDoNotFitDeleteNothing)
{
    static const struct {
        const char *name;
        int csidl; /* -1: the installation folder */
        // Folder length plus tail length gives the full path. The tails take 14, 24, 12 and 55
        // letters, so 245 + 14, 235 + 24, 247 + 12 and 204 + 55 all make 259, the longest that
        // fits. In the last row the folder part of the tail is 41 letters, and 219 + 41 = 260
        // makes even the attribute query too long.
        size_t folderLength;
        const char *tail; /* what the program appends */
        int item;         /* 0 desktop, 1/2 menu, 3 launcher, 4 quick launch */
        bool fits;
    } rows[] = {
        {"desktop: 259 letters", CSIDL_DESKTOP, 245, "\\Tessavine.lnk", 0, true},
        {"desktop: 260 letters", CSIDL_DESKTOP, 246, "\\Tessavine.lnk", 0, false},
        {"programs: 259 letters", CSIDL_PROGRAMS, 235, "\\Tessavine\\Tessavine.lnk", 1, true},
        {"programs: 260 letters", CSIDL_PROGRAMS, 236, "\\Tessavine\\Tessavine.lnk", 1, false},
        {"launcher: 259 letters", -1, 247, "\\Starter.exe", 3, true},
        {"launcher: 260 letters", -1, 248, "\\Starter.exe", 3, false},
        {"quick-launch shortcut: 259 letters", CSIDL_APPDATA, 204,
         "\\Microsoft\\Internet Explorer\\Quick Launch\\Tessavine.lnk", 4, true},
        {"quick-launch shortcut: 260 letters", CSIDL_APPDATA, 205,
         "\\Microsoft\\Internet Explorer\\Quick Launch\\Tessavine.lnk", 4, false},
        {"quick-launch folder itself: 260 letters", CSIDL_APPDATA, 219,
         "\\Microsoft\\Internet Explorer\\Quick Launch\\Tessavine.lnk", 4, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        // The drive prefix is 3 of the letters, so the whole folder path has the length given in
        // the row.
        const std::string folder = "C:\\" + std::string(row.folderLength - 3, 'L');
        if (row.csidl >= 0) {
            host::SetFolder(row.csidl, folder);
            host::AddFolder(folder);
        } else {
            // The short file name keeps the module path within the limit, at 248 + 6 = 254 letters
            // in the longer row, so only the launcher's path can be too long.
            host::SetModulePath(folder + "\\u.exe");
            host::AddFile(host::ModulePath());
        }
        SeedProduct();
        const std::string full = folder + row.tail;
        const std::string items[] = {DesktopShortcut(), MenuShortcut(), MenuUninstaller(), Launcher(),
                                     QuickShortcut()};
        // Guards the table itself: if folder and tail did not add up to the chosen item's path,
        // the row would be testing some other file.
        ASSERT_EQ(items[row.item], full);
        // Keeps 259 letters. For a 260-letter desktop shortcut that drops the last one, leaving a
        // name that ends in "Tessavine.ln".
        const std::string cut = full.substr(0, MAX_PATH - 1);
        if (!row.fits) {
            /* The cut-short name as a file, where its folders allow one. */
            size_t at = cut.rfind('\\');
            // The last backslash has to lie in the appended part, or the decoy would be placed
            // outside the folder under test.
            ASSERT_GE(at, folder.size());
            host::AddFolder(cut.substr(0, at));
            host::AddFile(cut);
        }
        host::QueueAnswer(IDCANCEL);

        RemoveInstalledItems();

        for (const std::string &path : Attempted("DeleteFileA")) {
            EXPECT_LT(path.size(), (size_t)MAX_PATH) << path;
            /* Not even a folder's path, which the deletion would refuse. */
            EXPECT_NE(std::find(std::begin(items), std::end(items), path), std::end(items))
                << "not a whole item's path: " << path;
        }
        for (const std::string &path : Attempted("GetFileAttributesA"))
            EXPECT_LT(path.size(), (size_t)MAX_PATH) << path;
        EXPECT_TRUE(host::Boxes().empty()) << "nothing failed to delete";
        EXPECT_EQ(host::FileExists(full), !row.fits);
        if (!row.fits) {
            EXPECT_TRUE(host::FileExists(cut)) << "the cut-short name survives: " << cut;
            EXPECT_EQ(host::FirstCall("DeleteFileA", cut), -1) << "the cut-short name is never used";
        }
        /* The other items go all the same. */
        for (int i = 0; i < 5; i++) {
            // Both menu items sit below the programs folder and their tails are equally long, 24
            // letters each, so when that folder is the long one they share the same fate and the
            // other menu item says nothing about independence.
            if (i == row.item || (row.item == 1 && i == 2) || (row.item == 2 && i == 1))
                continue;
            EXPECT_FALSE(host::FileExists(items[i])) << items[i];
        }
    }
}

/*
 * Under code page 932 the trail byte of a letter may be 0x5C, a backslash's
 * byte ("\x83\x5C" is one katakana letter): the launcher is the one beside
 * the uninstaller's file, not one in a folder named after half a letter.
 */
TEST_F(ItemsTest, NamesTheLauncherByCharactersUnderTheJapaneseCodePage)
{
    static const struct {
        const char *name;
        // In the first row a byte-wise search for the last backslash stops at the letter's trail
        // byte and yields a wrong name. In the second the real separator before "uninstall.exe"
        // comes later in the path, so the byte-wise search gives the right launcher as well.
        const char *module;
        const char *launcher;
    } rows[] = {
        {"a file name ending in such a letter", "C:\\Apps\\\x83\x5C.exe", "C:\\Apps\\Starter.exe"},
        {"a folder ending in it", "C:\\Apps\\\x83\x5C\\uninstall.exe",
         "C:\\Apps\\\x83\x5C\\Starter.exe"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        // Set before the paths are handed over, since the code page decides whether byte 0x5C is a
        // separator or half of a letter.
        host::SetCodePage(932, 932);
        host::SetModulePath(row.module);
        host::AddFile(row.module);
        host::AddFile(row.launcher, "MZ");
        /* Where a byte-wise cut would point. */
        const std::string wrong = std::string(row.module).substr(0, std::string(row.module).rfind('\\')) +
                                  "\\Starter.exe";
        // The decoy is added only where the byte-wise result differs; otherwise it would be the
        // launcher's own path.
        if (wrong != row.launcher)
            host::AddFile(wrong, "decoy");

        RemoveInstalledItems();

        const std::vector<std::string> deleted = Attempted("DeleteFileA");
        EXPECT_NE(std::find(deleted.begin(), deleted.end(), row.launcher), deleted.end());
        EXPECT_EQ(std::find(deleted.begin(), deleted.end(), wrong == row.launcher ? "" : wrong),
                  deleted.end());
        EXPECT_FALSE(host::FileExists(row.launcher));
        EXPECT_EQ(Prompts(), 0);
        if (wrong != row.launcher) {
            EXPECT_EQ(host::FileContents(wrong), "decoy");
        }
        // Has to run after the removal, and its query must be the last one logged: the next line
        // reads the final GetFileAttributesA call to see that LauncherIsGone asks about the same
        // launcher path.
        EXPECT_EQ(LauncherIsGone(), 1);
        EXPECT_EQ(host::CallsOf("GetFileAttributesA").back().args[0], row.launcher);
    }
}

} // namespace
