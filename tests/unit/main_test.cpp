/*
 * Drives the uninstaller's WinMain from start to end in a simulated Windows and checks what it
 * did. The simulation is global state behind host::, so a run needs a fixed order: reset, set
 * folders and token, seed the product, queue dialog answers, call Run, then read the results.
 * Those come from two places: the log of calls, where positions prove that one step preceded
 * another, and the files, keys, boxes and processes that remain. The script that finishes the
 * removal is checked as a file and as a start request.
 */
#include <gtest/gtest.h>

#include "platform/host/control.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Used below HKEY_LOCAL_MACHINE, and the next key below HKEY_CURRENT_USER. Under the wrong root a
// check that the key is absent would pass without proving anything.
const char *const UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessavine";
const char *const SETTINGS_KEY = "Software\\Tessavine";
// SuccessBoxes finds its boxes by this exact text, so a reworded message makes it count none.
const char *const SUCCESS_TEXT = "Tessavine Uninstalled Successfully";

// The fixture has no data of its own. Its static helpers ask the host at the moment of the call,
// so a folder changed in between changes what Desktop(), Programs() and QuickLaunch() answer.
class MainTest : public ::testing::Test {
protected:
    // Runs once per test, not once per table row. Tests that loop over rows therefore reset again
    // inside the loop, or boxes and calls of earlier rows would be counted with the current one.
    void SetUp() override { host::Reset(); }

    /* What an installation leaves behind: both keys with subkeys, shortcuts, launcher. */
    static void SeedProduct()
    {
        // RegDeleteKeyA refuses a key that has subkeys, so the subkeys here and in the next line
        // make the tests demand that whole trees are removed.
        host::AddKey(HKEY_LOCAL_MACHINE, std::string(UNINSTALL_KEY) + "\\Details");
        host::AddKey(HKEY_CURRENT_USER, std::string(SETTINGS_KEY) + "\\Clock\\Faces");
        host::AddFile(Desktop() + "\\Tessavine.lnk");
        host::AddFile(Programs() + "\\Tessavine\\Tessavine.lnk");
        host::AddFile(Programs() + "\\Tessavine\\Uninstall.lnk");
        host::AddFile(host::InstallFolder() + "\\Starter.exe");
        host::AddFile(QuickLaunch() + "\\Tessavine.lnk");
    }

    static std::string Desktop() { return host::FolderPath(CSIDL_DESKTOP); }
    static std::string Programs() { return host::FolderPath(CSIDL_PROGRAMS); }
    static std::string QuickLaunch()
    {
        return host::FolderPath(CSIDL_APPDATA) + "\\Microsoft\\Internet Explorer\\Quick Launch";
    }

    static int Run(const char *commandLine = "", int showCommand = SW_SHOWDEFAULT)
    {
        // WinMain takes a writable char pointer, hence the copy instead of the literal. The added
        // terminator also keeps the buffer from being empty: "" becomes one zero byte.
        std::string line(commandLine);
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        return WinMain((HINSTANCE)0x400000, NULL, buffer.data(), showCommand);
    }

    /*
     * Index in the log of the self-removal's first call: the third module
     * lookup, after the launcher's deletion and its test. -1 when there is
     * none.
     */
    static long SelfRemovalStart()
    {
        int lookups = 0;
        const std::vector<host::Call> &log = host::Log();
        // The marker rests on the program looking up its module path exactly twice before the
        // script. A lookup added or dropped earlier in the program shifts the index, and the order
        // checks built on it then measure from the wrong call.
        for (size_t i = 0; i < log.size(); i++)
            if (log[i].operation == "GetModuleFileNameA" && ++lookups == 3)
                return (long)i;
        return -1;
    }

    /* The success messages shown. */
    static std::vector<host::Box> SuccessBoxes()
    {
        std::vector<host::Box> found;
        for (const host::Box &box : host::Boxes())
            if (box.text == SUCCESS_TEXT)
                found.push_back(box);
        return found;
    }

    /*
     * The whole log as text, to compare two runs. A handle that
     * CreateFileA returned is "handle": no value is handed out twice, so
     * two runs' handles differ.
     */
    static std::vector<std::string> Trace()
    {
        std::vector<std::string> out;
        for (const host::Call &c : host::Log()) {
            // One call becomes one line with a bar behind every argument, such as
            // "MessageBoxA(a|b|)=6" for two arguments a and b and the result IDYES.
            std::string line = c.operation + "(";
            for (const std::string &a : c.args)
                line += a + "|";
            // A failed CreateFileA keeps its number, so a run that could not create the file still
            // differs from one that could.
            bool handle = c.operation == "CreateFileA" && c.result != (int64_t)(intptr_t)INVALID_HANDLE_VALUE;
            out.push_back(line + ")=" + (handle ? "handle" : std::to_string(c.result)));
        }
        return out;
    }
};

// The confirmation is the first box whatever the answer. The total is 2 for Yes, confirmation and
// success message, and 1 otherwise.
TEST_F(MainTest, ShowsTheConfirmationOnce)
{
    static const struct {
        const char *name;
        int answer;
    } rows[] = {
        {"yes", IDYES},
        {"no", IDNO},
        {"box not shown", 0},
        {"escape", IDCANCEL},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        SeedProduct();
        host::QueueAnswer(row.answer);
        Run();
        // An assertion, because the next line would read past the end of an empty list.
        ASSERT_GE(host::Boxes().size(), 1u);
        const host::Box &box = host::Boxes()[0];
        EXPECT_EQ(box.owner, (HWND)NULL);
        EXPECT_EQ(box.text,
                  "Do you really want to uninstall Tessavine: revoded Avired from your computer?");
        EXPECT_EQ(box.caption, "Uninstall");
        // 0x34 is MB_YESNO (0x4) with MB_ICONWARNING (0x30). No default-button bit is set, which
        // makes the first button the default.
        EXPECT_EQ(box.style, 0x34u) << "yes/no with the warning icon, Yes the default";
        /* Everything could be deleted, so no retry prompt follows; Yes ends in the success message. */
        EXPECT_EQ(host::Boxes().size(), row.answer == IDYES ? 2u : 1u);
        EXPECT_EQ(SuccessBoxes().size(), row.answer == IDYES ? 1u : 0u);
        EXPECT_EQ(host::Log().front().operation, "MessageBoxA") << "the box comes before anything";
    }
}

// Going on takes exactly IDYES. The IDOK and IDRETRY rows catch a test for "not No" or "not zero",
// since both are nonzero and neither is IDNO.
TEST_F(MainTest, AnyAnswerButYesTouchesNothing)
{
    static const struct {
        const char *name;
        int answer;
        bool queue;
    } rows[] = {
        {"no", IDNO, true},
        {"box could not be shown", 0, true},
        {"escape", IDCANCEL, true},
        {"nothing queued", 0, false},
        {"ok", IDOK, true},
        {"retry", IDRETRY, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        SeedProduct();
        // The snapshots are taken after seeding and before the run, so that comparing them later
        // shows the run's own changes alone.
        std::vector<std::string> keysBefore = host::ListKeys(HKEY_LOCAL_MACHINE);
        std::vector<std::string> userKeysBefore = host::ListKeys(HKEY_CURRENT_USER);
        std::vector<std::string> filesBefore = host::ListPaths();
        if (row.queue)
            host::QueueAnswer(row.answer);

        // Declining is no error: the exit code is 0, the same as after a removal.
        EXPECT_EQ(Run(), 0);

        ASSERT_EQ(host::Log().size(), 1u) << "only the confirmation is called";
        EXPECT_EQ(host::Log()[0].operation, "MessageBoxA");
        EXPECT_EQ(host::Boxes().size(), 1u);
        EXPECT_EQ(host::ListKeys(HKEY_LOCAL_MACHINE), keysBefore);
        EXPECT_EQ(host::ListKeys(HKEY_CURRENT_USER), userKeysBefore);
        EXPECT_EQ(host::ListPaths(), filesBefore);
        EXPECT_TRUE(host::Processes().empty());
        EXPECT_TRUE(host::FileCreations().empty());
        EXPECT_EQ(host::Output(), "");
    }
}

TEST_F(MainTest, YesRemovesItemsThenLaunchesTheScript)
{
    static const struct {
        const char *name;
        bool installed;
        bool elevated;
        // One line for each of the two registry keys that is missing. The shortcuts and the
        // launcher add nothing to the output when they are absent.
        const char *output;
    } rows[] = {
        {"installed", true, true, ""},
        {"nothing installed", false, true, "Key not found.\nKey not found.\n"},
        {"installed, unelevated", true, false, ""},
        {"nothing installed, unelevated", false, false, "Key not found.\nKey not found.\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetElevated(row.elevated);
        if (row.installed)
            SeedProduct();
        /* Yes, then Cancel for the retry prompt of a missing launcher. */
        host::QueueAnswers({IDYES, IDCANCEL});

        // With the product installed the launcher's deletion succeeds and the queued Cancel stays
        // unused. Without it the deletion fails, the retry prompt takes the Cancel, and the run
        // still goes on to the script.
        EXPECT_EQ(Run(), 0);

        const std::string launcher = host::InstallFolder() + "\\Starter.exe";
        long lastRemoval = host::LastCall("DeleteFileA", launcher);
        long quickLaunchTest = host::LastCall("GetFileAttributesA", QuickLaunch());
        // Either call may be the later one, so the larger index marks the end of the item removal.
        long lastItemCall = std::max(lastRemoval, quickLaunchTest);
        long scriptStart = SelfRemovalStart();
        ASSERT_GE(lastRemoval, 0) << "the launcher was tried";
        // SelfRemovalStart gives -1 when there are fewer than three lookups, and -1 would pass the
        // checks below that want it smaller than another index.
        ASSERT_GE(scriptStart, 0) << "the removal script was begun";
        EXPECT_LT(lastItemCall, scriptStart) << "items are removed before the script is made";
        EXPECT_LT(host::LastCall("RegDeleteKeyA"), scriptStart);
        EXPECT_LT(host::LastCall("SHGetFolderPathA", "26"), scriptStart);
        EXPECT_LT(scriptStart, host::FirstCall("GetSystemDirectoryA"));
        EXPECT_LT(scriptStart, host::FirstCall("OpenProcessToken"));

        /*
         * The token decides the folder, the folder's path the file's; the
         * file is closed before it starts.
         */
        const std::string script =
            host::FileCreations().empty() ? std::string() : host::FileCreations()[0].path;
        long fileMade = host::FirstCall("CreateFileA");
        long started = host::FirstCall("CreateProcessA");
        // The token has to be read before the file is created, as it decides both the folder and
        // whether the file gets a security descriptor.
        EXPECT_LT(host::LastCall("GetTokenInformation"), fileMade);
        EXPECT_LT(fileMade, host::FirstCall("WriteFile"));
        EXPECT_LT(host::LastCall("WriteFile"), host::LastCall("CloseHandle", script));
        EXPECT_LT(host::LastCall("CloseHandle", script), started) << "closed before it starts";
        // A deletion after the start would race with the interpreter that is reading the script.
        EXPECT_LT(host::LastCall("DeleteFileA"), started) << "the started script deletes itself";
        EXPECT_GT(host::LastCall("CloseHandle", "thread:C:\\Windows\\system32\\cmd.exe"), started);
        EXPECT_GT(host::LastCall("CloseHandle", "process:C:\\Windows\\system32\\cmd.exe"), started);

        /* Each operation ran once: one lookup of its own folders, one script. */
        std::map<std::string, int> counts = host::CallCounts();
        // Indexing the map gives 0 for an operation that was not called, so the same expression
        // checks both absence and number.
        EXPECT_EQ(counts["GetTempPathA"], row.elevated ? 0 : 1)
            << "the user's folder only unelevated";
        /* The script's folder when elevated, and SystemRoot for the interpreter. */
        EXPECT_EQ(counts["GetSystemWindowsDirectoryA"], row.elevated ? 2 : 1);
        EXPECT_EQ(counts["GetSystemDirectoryA"], 1);
        EXPECT_EQ(counts["OpenProcessToken"], 1);
        EXPECT_EQ(counts["CreateFileA"], 1);
        EXPECT_EQ(counts["WriteFile"], 1);
        EXPECT_EQ(counts["CreateProcessA"], 1);
        EXPECT_EQ(counts["GetModuleFileNameA"], 3)
            << "the launcher's deletion and its test, and the script";
        // The first argument is the CSIDL in decimal: 0 is the desktop, 26 the application data
        // folder that holds Quick Launch, 23 the all-users Programs folder. The per-user Programs
        // folder is left uncounted, as both the shortcuts and the script need it.
        int desktopLookups = 0, quickLaunchLookups = 0, commonLookups = 0;
        for (const host::Call &c : host::CallsOf("SHGetFolderPathA")) {
            desktopLookups += c.args[0] == "0";
            quickLaunchLookups += c.args[0] == "26";
            commonLookups += c.args[0] == "23";
        }
        EXPECT_EQ(desktopLookups, 1);
        EXPECT_EQ(quickLaunchLookups, 1);
        EXPECT_EQ(commonLookups, 1);
        EXPECT_EQ(host::Output(), row.output);

        ASSERT_EQ(host::Processes().size(), 1u);
        EXPECT_TRUE(host::Processes()[0].started) << "the script is started even with nothing removed";
        EXPECT_EQ(host::OpenHandleCount(), 0) << "file, token, process and thread handles closed";
        EXPECT_EQ(host::RandomDraws().size(), 1u) << "one draw, for the one name tried";

        EXPECT_FALSE(host::KeyExists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY));
        EXPECT_FALSE(host::KeyExists(HKEY_CURRENT_USER, SETTINGS_KEY));
        EXPECT_FALSE(host::FileExists(launcher));
        // SeedProduct does not add this file, so the world after a reset must already hold it,
        // also in the rows with nothing installed.
        EXPECT_TRUE(host::FileExists(host::ModulePath())) << "its own file is the script's job";
        /* Nothing of the product is left, whether it was there or not: the message says so. */
        ASSERT_EQ(SuccessBoxes().size(), 1u);
        // Covers every box of the run: the confirmation, a retry prompt where there is one, and
        // the success message.
        EXPECT_LT(host::LastCall("MessageBoxA"), scriptStart);
    }
}

/*
 * The success message is shown once the launcher is certainly gone, and
 * only then: a launcher kept at the prompt, a look at it that fails for any
 * other reason than its absence, or a launcher that cannot be named at all
 * may mean the product is still there.
 */
TEST_F(MainTest, ShowsSuccessOnlyOnceTheLauncherIsGone)
{
    static const struct {
        const char *name;
        // A lambda without captures, called after SeedProduct and after Yes is queued. It may
        // therefore undo parts of the seeding, and an answer it queues goes to the second box.
        void (*seed)();
        bool shown;
    } rows[] = {
        {"launcher deleted", [] {}, true},
        {"launcher kept at the prompt",
         [] {
             // The deletion fails, Cancel ends the retry prompt, and the look that follows finds
             // the launcher still there.
             host::SetInUse(host::InstallFolder() + "\\Starter.exe", true);
             host::QueueAnswer(IDCANCEL);
         },
         false},
        {"launcher never installed",
         [] {
             // Deleting a missing file fails too, so the prompt appears here as well. The later
             // look finds the launcher absent, and that counts as gone.
             host::RemoveFile(host::InstallFolder() + "\\Starter.exe");
             host::QueueAnswer(IDCANCEL);
         },
         true},
        {"installation folder gone too",
         [] {
             // Here the whole folder is missing, which Windows reports as a missing path and not
             // as a missing file. Both must count as gone.
             host::SetModulePath("C:\\Gone\\Tessavine\\uninstall.exe");
             host::QueueAnswer(IDCANCEL);
         },
         true},
        /* The quick-launch folder is looked at first, the launcher second. */
        {"the look at the launcher is denied",
         [] { host::FailCall("GetFileAttributesA", 2, ERROR_ACCESS_DENIED); }, false},
        {"the look at the launcher fails otherwise",
         [] { host::FailCall("GetFileAttributesA", 2, ERROR_SHARING_VIOLATION); }, false},
        {"the module path cannot be had for the test",
         [] { host::FailCall("GetModuleFileNameA", 2); }, false},
        /* 248 letters of folder and the 12 of "\Starter.exe" are more than MAX_PATH takes. */
        {"launcher path too long to name", [] {
             // 3 and 245 letters make the folder 248 long, and with the launcher's 12 the path has
             // 260, leaving no room for the terminator in MAX_PATH.
             std::string folder = "C:\\" + std::string(245, 'f');
             host::SetModulePath(folder + "\\u.exe");
             host::AddFile(host::ModulePath());
         },
         false},
        {"launcher path of 259 letters", [] {
             // One letter less: 247 and 12 make 259, and the terminator fills MAX_PATH exactly.
             // SeedProduct put the launcher into the default folder, so none exists in this one.
             std::string folder = "C:\\" + std::string(244, 'f');
             host::SetModulePath(folder + "\\u.exe");
             host::AddFile(host::ModulePath());
         },
         true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        SeedProduct();
        host::QueueAnswer(IDYES);
        row.seed();

        EXPECT_EQ(Run(), 0);

        const std::vector<host::Box> shown = SuccessBoxes();
        ASSERT_EQ(shown.size(), row.shown ? 1u : 0u);
        EXPECT_EQ(host::CallCount("CreateProcessA"), 1) << "the script starts either way";
        // Rows without the message have no box to look at, and shown[0] would be out of range.
        if (!row.shown)
            continue;
        EXPECT_EQ(shown[0].owner, (HWND)NULL);
        EXPECT_EQ(shown[0].caption, "Uninstall");
        EXPECT_EQ(shown[0].style, 0x40u) << "OK with the information icon";
        /* Answered before the script is made: its wait never runs while the box is open. */
        long box = host::LastCall("MessageBoxA");
        // The look at the launcher decides whether the message appears, so it has to come first.
        EXPECT_GT(box, host::LastCall("GetFileAttributesA"));
        EXPECT_LT(box, host::FirstCall("CreateFileA"));
        EXPECT_LT(box, SelfRemovalStart());
        EXPECT_EQ(host::Boxes().back().text, SUCCESS_TEXT) << "nothing is shown after it";
    }
}

TEST_F(MainTest, RetryPromptsAllComeBeforeTheScript)
{
    SeedProduct();
    const std::string launcher = host::InstallFolder() + "\\Starter.exe";
    // The first three deletions fail and the fourth succeeds. Each failure brings one prompt, so
    // the boxes are 1 + 3 + 1 = 5 and the success message has index 4.
    host::ReleaseAfterFailedDeletes(launcher, 3);
    host::QueueAnswers({IDYES, IDRETRY, IDRETRY, IDRETRY});

    EXPECT_EQ(Run(), 0);

    ASSERT_EQ(host::Boxes().size(), 5u)
        << "the confirmation, three retry prompts and the success message";
    EXPECT_FALSE(host::FileExists(launcher));
    EXPECT_EQ(host::Boxes()[4].text, SUCCESS_TEXT);
    long lastPrompt = host::LastCall("MessageBoxA");
    // The marker is still the third lookup here, so this also relies on the retries reusing the
    // launcher's path instead of looking it up each time.
    long scriptStart = SelfRemovalStart();
    ASSERT_GE(scriptStart, 0) << "the removal script was begun";
    EXPECT_LT(lastPrompt, scriptStart);
    EXPECT_LT(host::LastCall("DeleteFileA", launcher), scriptStart);
    EXPECT_EQ(host::CallCount("CreateProcessA"), 1);
}

// Every row runs twice from the same start, first with an empty command line as the baseline.
// Since the trace includes the message boxes, "/S" must not silence the confirmation.
TEST_F(MainTest, ArgumentsChangeNothing)
{
    static const struct {
        const char *name;
        const char *commandLine;
        int showCommand;
        int answer;
    } rows[] = {
        {"silent switch, yes", "/S", SW_SHOWDEFAULT, IDYES},
        {"quoted arguments, yes", "\"C:\\Other Place\\x.exe\" --force _?=C:\\", 1, IDYES},
        {"hidden, yes", "", SW_HIDE, IDYES},
        {"silent switch, no", "/S /quiet", SW_HIDE, IDNO},
        {"long line, no", "-------------------------------------------------------------------",
         3, IDNO},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        SeedProduct();
        host::QueueAnswer(row.answer);
        ASSERT_EQ(Run("", SW_SHOWDEFAULT), 0);
        // Copied before the reset below, which clears the log that the trace is built from. The
        // script's random name is part of the trace, so equality also needs the simulated random
        // source to repeat after a reset.
        std::vector<std::string> plain = Trace();
        std::vector<std::string> plainFiles = host::ListPaths();

        host::Reset();
        SeedProduct();
        host::QueueAnswer(row.answer);
        EXPECT_EQ(Run(row.commandLine, row.showCommand), 0);
        EXPECT_EQ(Trace(), plain);
        EXPECT_EQ(host::ListPaths(), plainFiles);
    }
}

/*
 * The composed names, as the program uses them: the two Start-menu
 * shortcuts, the run's folder behind the Windows folder's Temp (elevated)
 * or the temporary folder (unelevated), and the two scripts directly behind
 * the run's folder.
 */
TEST_F(MainTest, ComposesTheFixedNames)
{
    static const struct {
        const char *name;
        // A null pointer in this field or the next two keeps the host's default folder.
        const char *programs;
        const char *temp;
        const char *windows;
        bool elevated;
        const char *parent; /* what the run's folder must begin with */
    } rows[] = {
        {"default folders", nullptr, nullptr, nullptr, true, "C:\\Windows\\Temp\\"},
        {"other folders: elevated, the temporary folder is not used", "D:\\Menu\\Programs",
         "D:\\T\\", nullptr, true, "C:\\Windows\\Temp\\"},
        {"blanks in folders", "E:\\Start Menu\\My Programs", "E:\\Temp Files\\", "E:\\My Windows",
         true, "E:\\My Windows\\Temp\\"},
        {"Windows folder at a drive's root", nullptr, nullptr, "D:\\", true, "D:\\Temp\\"},
        {"unelevated, default folders", nullptr, nullptr, nullptr, false,
         "C:\\Users\\user\\AppData\\Local\\Temp\\"},
        {"unelevated, other folders", "D:\\Menu\\Programs", "D:\\T\\", nullptr, false, "D:\\T\\"},
        {"unelevated, blanks in folders", "E:\\Start Menu\\My Programs", "E:\\Temp Files\\",
         "E:\\My Windows", false, "E:\\Temp Files\\"},
        {"unelevated, temporary folder at a drive's root", nullptr, "F:\\", nullptr, false, "F:\\"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetElevated(row.elevated);
        if (row.programs != nullptr) {
            host::SetFolder(CSIDL_PROGRAMS, row.programs);
            host::AddFolder(row.programs);
        }
        if (row.temp != nullptr) {
            host::SetTempPath(row.temp);
            host::AddFolder(row.temp);
        }
        if (row.windows != nullptr)
            host::SetWindowsFolder(row.windows);
        // Creating a file does not create its folder, so the script's parent has to exist or no
        // script would be made.
        host::AddFolder(row.parent);
        // Has to follow the folder settings: seeding asks for the current folders, and shortcuts
        // seeded earlier would lie where the program no longer looks.
        SeedProduct();
        host::QueueAnswer(IDYES);

        Run();

        const std::string programs = Programs();
        std::vector<std::string> deleted = host::DeletedFiles();
        // The deletion is checked as well as the absence further down, which alone would also hold
        // if the shortcut had never been there.
        EXPECT_NE(std::find(deleted.begin(), deleted.end(), programs + "\\Tessavine\\Tessavine.lnk"),
                  deleted.end());
        EXPECT_NE(std::find(deleted.begin(), deleted.end(), programs + "\\Tessavine\\Uninstall.lnk"),
                  deleted.end());
        EXPECT_FALSE(host::PathExists(programs + "\\Tessavine\\Tessavine.lnk"));
        EXPECT_FALSE(host::PathExists(programs + "\\Tessavine\\Uninstall.lnk"));
        EXPECT_TRUE(host::FolderExists(programs + "\\Tessavine")) << "folders are the script's job";

        /* One new file, named at random right behind its folder. */
        ASSERT_EQ(host::FileCreations().size(), 1u);
        const host::FileCreation &creation = host::FileCreations()[0];
        const std::string script = creation.path;
        EXPECT_TRUE(creation.created);
        EXPECT_EQ(creation.descriptor.given, row.elevated) << "admin-only only when elevated";
        const std::string parent = row.parent;
        // Compares only the beginning. It must hold before the next step cuts the parent off,
        // because substr throws when the text is shorter than the start position.
        ASSERT_EQ(script.compare(0, parent.size(), parent), 0) << script;
        const std::string name = script.substr(parent.size());
        // "Tessavine-" has 10 characters, followed by 32 hex digits and the 4 of ".bat", 46 in
        // all.
        ASSERT_EQ(name.size(), 10u + 32u + 4u) << name;
        EXPECT_EQ(name.substr(0, 10), "Tessavine-");
        EXPECT_EQ(name.substr(42), ".bat");
        // The search starts behind the prefix and must stop first at 10 + 32 = 42, the dot of
        // ".bat". An uppercase or other character among the digits would stop it earlier.
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 10), 42u) << name;
        // Matters for the rows at a drive's root: "D:\" already ends in a backslash, and adding
        // "\Temp" unchecked would double it.
        EXPECT_EQ(script.find("\\\\"), std::string::npos) << "no second backslash: " << script;
        ASSERT_EQ(host::CallCount("CreateFileA"), 1);
        // CREATE_NEW fails when the name already exists, so a file that someone else put there is
        // neither opened nor overwritten.
        EXPECT_EQ(host::CallsOf("CreateFileA")[0].args[1], "1") << "CREATE_NEW";
        ASSERT_TRUE(host::FileExists(script));

        /* The interpreter by its full path, on the script, in the system folder, without a window. */
        const std::string interpreter = host::SystemFolder() + "\\cmd.exe";
        ASSERT_EQ(host::Processes().size(), 1u);
        const host::ProcessCall &process = host::Processes()[0];
        EXPECT_TRUE(process.started);
        EXPECT_EQ(process.application, interpreter);
        // /D skips AutoRun commands, /E:ON secures the extensions that the script's "set /a" and
        // "geq" need, and /V:OFF leaves an exclamation mark in a path alone. /C strips the outer
        // pair of quotes, so the script's path needs a second pair.
        EXPECT_EQ(process.commandLine,
                  "\"" + interpreter + "\" /D /E:ON /V:OFF /C \"\"" + script + "\"\"");
        EXPECT_EQ(process.currentDirectory, host::SystemFolder());
        EXPECT_EQ(process.flags, (DWORD)CREATE_NO_WINDOW);
        EXPECT_FALSE(process.inheritHandles);
        EXPECT_TRUE(process.environment);
        // SystemRoot stands alone because the paths of these rows are plain ASCII and are written
        // into the script directly, without variables.
        EXPECT_EQ(process.environmentEntries,
                  std::vector<std::string>{"SystemRoot=" + host::WindowsFolder()});
        const std::string text = host::FileContents(script);
        auto atStart = process.files.find(host::Folded(script));
        // The process record keeps the files as they were at the start. Comparing with that copy
        // shows that the script was complete then, not merely by the end of the run.
        ASSERT_NE(atStart, process.files.end()) << "the script existed when it was started";
        EXPECT_EQ(atStart->second, text) << "and was whole then";

        const std::string last = "del \"" + script + "\"\r\n";
        // Without this the subtraction below could wrap around, since sizes are unsigned, and
        // substr would throw.
        ASSERT_GE(text.size(), last.size());
        EXPECT_EQ(text.substr(text.size() - last.size()), last) << "it deletes itself last";
        EXPECT_EQ(text.find("\\\\"), std::string::npos) << "no second backslash: " << text;
        EXPECT_EQ(host::CallCount("GetTempPathA"), row.elevated ? 0 : 1);
    }
}

} // namespace
