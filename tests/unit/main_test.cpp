#include <gtest/gtest.h>

#include "platform/host/control.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

const char *const UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessavine";
const char *const SETTINGS_KEY = "Software\\Tessavine";

class MainTest : public ::testing::Test {
protected:
    void SetUp() override { host::Reset(); }

    /* What an installation leaves behind: both keys with subkeys, shortcuts, launcher. */
    static void SeedProduct()
    {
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
        std::string line(commandLine);
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        return WinMain((HINSTANCE)0x400000, NULL, buffer.data(), showCommand);
    }

    /* The whole log as text, to compare two runs. */
    static std::vector<std::string> Trace()
    {
        std::vector<std::string> out;
        for (const host::Call &c : host::Log()) {
            std::string line = c.operation + "(";
            for (const std::string &a : c.args)
                line += a + "|";
            out.push_back(line + ")=" + std::to_string(c.result));
        }
        return out;
    }
};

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
        ASSERT_GE(host::Boxes().size(), 1u);
        const host::Box &box = host::Boxes()[0];
        EXPECT_EQ(box.owner, (HWND)NULL);
        EXPECT_EQ(box.text,
                  "Do you really want to uninstall Tessavine: revoded Avired from your computer?");
        EXPECT_EQ(box.caption, "Uninstall");
        EXPECT_EQ(box.style, 0x34u) << "yes/no with the warning icon, Yes the default";
        /* Everything could be deleted, so no retry prompt follows. */
        EXPECT_EQ(host::Boxes().size(), 1u);
        EXPECT_EQ(host::Log().front().operation, "MessageBoxA") << "the box comes before anything";
    }
}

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
        std::vector<std::string> keysBefore = host::ListKeys(HKEY_LOCAL_MACHINE);
        std::vector<std::string> userKeysBefore = host::ListKeys(HKEY_CURRENT_USER);
        std::vector<std::string> filesBefore = host::ListPaths();
        if (row.queue)
            host::QueueAnswer(row.answer);

        EXPECT_EQ(Run(), 0);

        ASSERT_EQ(host::Log().size(), 1u) << "only the confirmation is called";
        EXPECT_EQ(host::Log()[0].operation, "MessageBoxA");
        EXPECT_EQ(host::Boxes().size(), 1u);
        EXPECT_EQ(host::ListKeys(HKEY_LOCAL_MACHINE), keysBefore);
        EXPECT_EQ(host::ListKeys(HKEY_CURRENT_USER), userKeysBefore);
        EXPECT_EQ(host::ListPaths(), filesBefore);
        EXPECT_TRUE(host::Shells().empty());
        EXPECT_EQ(host::Output(), "");
    }
}

TEST_F(MainTest, YesRemovesItemsThenLaunchesTheScript)
{
    static const struct {
        const char *name;
        bool installed;
        const char *output;
    } rows[] = {
        {"installed", true, ""},
        {"nothing installed", false, "Key not found.\nKey not found.\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        if (row.installed)
            SeedProduct();
        /* Yes, then Cancel for the retry prompt of a missing launcher. */
        host::QueueAnswers({IDYES, IDCANCEL});

        EXPECT_EQ(Run(), 0);

        const std::string launcher = host::InstallFolder() + "\\Starter.exe";
        const std::string temp = host::TempPath();
        long lastRemoval = host::LastCall("DeleteFileA", launcher);
        long quickLaunchTest = host::LastCall("GetFileAttributesA", QuickLaunch());
        long lastItemCall = std::max(lastRemoval, quickLaunchTest);
        long scriptStart = host::FirstCall("GetTempPathA");
        ASSERT_GE(lastRemoval, 0) << "the launcher was tried";
        ASSERT_GE(scriptStart, 0) << "the removal script was begun";
        EXPECT_LT(lastItemCall, scriptStart) << "items are removed before the script is made";
        EXPECT_LT(host::LastCall("RegDeleteKeyA"), scriptStart);
        EXPECT_LT(host::LastCall("SHGetFolderPathA", "26"), scriptStart);

        /* Each operation ran once: one lookup of its own folders, one script. */
        std::map<std::string, int> counts = host::CallCounts();
        EXPECT_EQ(counts["GetTempPathA"], 1);
        EXPECT_EQ(counts["CreateFileA"], 1);
        EXPECT_EQ(counts["ShellExecuteA"], 1);
        EXPECT_EQ(counts["GetModuleFileNameA"], 2) << "one for the launcher, one for the script";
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

        ASSERT_EQ(host::Shells().size(), 1u);
        EXPECT_TRUE(host::Shells()[0].started) << "the script is started even with nothing removed";
        EXPECT_GT(host::LastCall("ShellExecuteA"), host::LastCall("CloseHandle"));

        EXPECT_FALSE(host::KeyExists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY));
        EXPECT_FALSE(host::KeyExists(HKEY_CURRENT_USER, SETTINGS_KEY));
        EXPECT_FALSE(host::FileExists(launcher));
        EXPECT_TRUE(host::FileExists(host::ModulePath())) << "its own file is the script's job";
    }
}

TEST_F(MainTest, RetryPromptsAllComeBeforeTheScript)
{
    SeedProduct();
    const std::string launcher = host::InstallFolder() + "\\Starter.exe";
    host::ReleaseAfterFailedDeletes(launcher, 3);
    host::QueueAnswers({IDYES, IDRETRY, IDRETRY, IDRETRY});

    EXPECT_EQ(Run(), 0);

    ASSERT_EQ(host::Boxes().size(), 4u) << "the confirmation and three retry prompts";
    EXPECT_FALSE(host::FileExists(launcher));
    long lastPrompt = host::LastCall("MessageBoxA");
    EXPECT_LT(lastPrompt, host::FirstCall("GetTempPathA"));
    EXPECT_LT(host::LastCall("DeleteFileA", launcher), host::FirstCall("GetTempPathA"));
}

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
 * shortcuts and the two scripts directly behind the temporary folder.
 */
TEST_F(MainTest, ComposesTheFixedNames)
{
    static const struct {
        const char *name;
        const char *programs;
        const char *temp;
    } rows[] = {
        {"default folders", nullptr, nullptr},
        {"other folders", "D:\\Menu\\Programs", "D:\\T\\"},
        {"blanks in folders", "E:\\Start Menu\\My Programs", "E:\\Temp Files\\"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        if (row.programs != nullptr) {
            host::SetFolder(CSIDL_PROGRAMS, row.programs);
            host::AddFolder(row.programs);
        }
        if (row.temp != nullptr) {
            host::SetTempPath(row.temp);
            host::AddFolder(row.temp);
        }
        SeedProduct();
        host::QueueAnswer(IDYES);

        Run();

        const std::string programs = Programs();
        const std::string temp = host::TempPath();
        std::vector<std::string> deleted = host::DeletedFiles();
        EXPECT_NE(std::find(deleted.begin(), deleted.end(), programs + "\\Tessavine\\Tessavine.lnk"),
                  deleted.end());
        EXPECT_NE(std::find(deleted.begin(), deleted.end(), programs + "\\Tessavine\\Uninstall.lnk"),
                  deleted.end());
        EXPECT_FALSE(host::PathExists(programs + "\\Tessavine\\Tessavine.lnk"));
        EXPECT_FALSE(host::PathExists(programs + "\\Tessavine\\Uninstall.lnk"));
        EXPECT_TRUE(host::FolderExists(programs + "\\Tessavine")) << "folders are the script's job";

        const std::string script = temp + "_uninsep321.bat";
        ASSERT_EQ(host::CallCount("CreateFileA"), 1);
        EXPECT_EQ(host::CallsOf("CreateFileA")[0].args[0], script);
        ASSERT_TRUE(host::FileExists(script));
        ASSERT_EQ(host::Shells().size(), 1u);
        EXPECT_EQ(host::Shells()[0].file, script);
        EXPECT_EQ(host::Shells()[0].verb, "open");
        EXPECT_EQ(host::Shells()[0].show, SW_HIDE);
        const std::string text = host::FileContents(script);
        EXPECT_NE(text.find("\"" + temp + "_uninsep321.vbs\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"" + script + "\""), std::string::npos) << text;
        EXPECT_EQ(text.find(temp + "\\"), std::string::npos) << "no second backslash: " << text;
    }
}

} // namespace
