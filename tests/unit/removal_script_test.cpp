#include <gtest/gtest.h>

#include "platform/host/control.h"
#include "selfremove/selfremove.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

/*
 * The bounds of the script's wait for the uninstaller's file: from the
 * attempt numbered LOOP_PAUSES_FROM on it pauses between attempts, and at
 * LOOP_GIVES_UP_AT it gives up. Written here once, so a retuning of the wait
 * changes one line of this file.
 */
#define LOOP_PAUSES_FROM "50"
#define LOOP_GIVES_UP_AT "110"

const char *const SCRIPT_NAME = "_uninsep321.bat";

/* A temporary folder, a module path and two Programs folders without blanks or other letters. */
const char *const PLAIN_TEMP = "C:\\Temp\\";
const char *const PLAIN_MODULE = "C:\\Apps\\Tessavine\\uninstall.exe";
const char *const PLAIN_USER_PROGRAMS = "C:\\Menu\\Programs";
const char *const PLAIN_COMMON_PROGRAMS = "C:\\AllMenu\\Programs";

/* What the plain paths must give, byte for byte. */
const char PLAIN_SCRIPT[] =
    "@echo off\r\n"
    "set _uninsepTries=0\r\n"
    ":Repeat\r\n"
    "del \"C:\\Apps\\Tessavine\\uninstall.exe\"\r\n"
    "if not exist \"C:\\Apps\\Tessavine\\uninstall.exe\" goto Removed\r\n"
    "set /a _uninsepTries+=1\r\n"
    "if %_uninsepTries% geq " LOOP_GIVES_UP_AT " goto Finish\r\n"
    "if %_uninsepTries% geq " LOOP_PAUSES_FROM " ping -n 2 127.0.0.1 >nul\r\n"
    "goto Repeat\r\n"
    ":Removed\r\n"
    "rmdir /Q \"C:\\Apps\\Tessavine\"\r\n"
    "rmdir /Q \"C:\\Menu\\Programs\\Tessavine\"\r\n"
    "rmdir /Q \"C:\\AllMenu\\Programs\\Tessavine\"\r\n"
    "echo msgbox\"Tessavine Uninstalled Successfully\">\"C:\\Temp\\_uninsep321.vbs\"\r\n"
    "\"C:\\Temp\\_uninsep321.vbs\"\r\n"
    "del \"C:\\Temp\\_uninsep321.vbs\"\r\n"
    ":Finish\r\n"
    "del \"C:\\Temp\\_uninsep321.bat\"\r\n";

/*
 * Paths as the lookups return them (ANSI 1252) and as the script must name
 * them (OEM, '%' doubled). A Start-menu folder NULL in the script's form has
 * no line; scriptTemp NULL means no script may be written or started.
 */
struct TextRow {
    const char *name;
    int oemCodePage;
    const char *temp;
    const char *module;
    const char *userPrograms;
    const char *commonPrograms;
    const char *scriptTemp;
    const char *scriptModule;
    const char *scriptInstallation;
    const char *scriptUserStartMenu;
    const char *scriptCommonStartMenu;
};

class RemovalScriptTest : public ::testing::Test {
protected:
    void SetUp() override { host::Reset(); }

    /* Gives the four lookups these answers; the temporary folder and the module file exist. */
    static void SeedPaths(const char *temp, const char *module, const char *userPrograms,
                          const char *commonPrograms)
    {
        host::SetTempPath(temp);
        host::AddFolder(temp);
        host::SetModulePath(module);
        host::AddFile(module);
        host::SetFolder(CSIDL_PROGRAMS, userPrograms);
        host::SetFolder(CSIDL_COMMON_PROGRAMS, commonPrograms);
        /* A failed lookup leaves this behind; naming it in the script would show. */
        host::SetGarbage("C:\\Garbage\\left behind");
    }

    static std::string RemovalPath() { return host::TempPath() + SCRIPT_NAME; }

    /*
     * The script for paths already in the script's form; the temporary
     * folder ends in a backslash, and an empty Start-menu folder gets no line.
     */
    static std::string ExpectedScript(const std::string &temp, const std::string &module,
                                      const std::string &installation,
                                      const std::string &userStartMenu,
                                      const std::string &commonStartMenu)
    {
        std::string message = "\"" + temp + "_uninsep321.vbs\"";
        std::string text = "@echo off\r\n"
                           "set _uninsepTries=0\r\n"
                           ":Repeat\r\n"
                           "del \"" + module + "\"\r\n"
                           "if not exist \"" + module + "\" goto Removed\r\n"
                           "set /a _uninsepTries+=1\r\n"
                           "if %_uninsepTries% geq " LOOP_GIVES_UP_AT " goto Finish\r\n"
                           "if %_uninsepTries% geq " LOOP_PAUSES_FROM
                           " ping -n 2 127.0.0.1 >nul\r\n"
                           "goto Repeat\r\n"
                           ":Removed\r\n"
                           "rmdir /Q \"" + installation + "\"\r\n";
        if (!userStartMenu.empty())
            text += "rmdir /Q \"" + userStartMenu + "\"\r\n";
        if (!commonStartMenu.empty())
            text += "rmdir /Q \"" + commonStartMenu + "\"\r\n";
        return text + "echo msgbox\"Tessavine Uninstalled Successfully\">" + message + "\r\n" +
               message + "\r\n" +
               "del " + message + "\r\n" +
               ":Finish\r\n"
               "del \"" + temp + "_uninsep321.bat\"\r\n";
    }

    /* The script the world's own paths give, all plain ASCII without '%'. */
    static std::string ExpectedFromWorld(bool userLine, bool commonLine)
    {
        return ExpectedScript(host::TempPath(), host::ModulePath(), host::InstallFolder(),
                              userLine ? host::FolderPath(CSIDL_PROGRAMS) + "\\Tessavine" : "",
                              commonLine ? host::FolderPath(CSIDL_COMMON_PROGRAMS) + "\\Tessavine"
                                         : "");
    }

    /* Every line ends in CR LF, the last one included, and no other CR or LF stands alone. */
    static void ExpectCrLfLines(const std::string &text)
    {
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text[text.size() - 2], '\r');
        EXPECT_EQ(text[text.size() - 1], '\n');
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\r') {
                EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "CR alone at " << i;
            }
            if (text[i] == '\n') {
                EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "LF alone at " << i;
            }
        }
    }

    /* The one script written, closed and started holds exactly expected. */
    static void ExpectScriptStarted(const std::string &expected)
    {
        const std::string path = RemovalPath();
        ASSERT_EQ(host::CallCount("WriteFile"), 1);
        host::Call write = host::CallsOf("WriteFile")[0];
        EXPECT_EQ(write.args[0], path);
        /* The bytes asked for: the text's length, no terminating zero. */
        EXPECT_EQ(write.args[1].size(), expected.size());
        EXPECT_EQ(write.args[1], expected);
        ASSERT_TRUE(host::FileExists(path));
        const std::string contents = host::FileContents(path);
        EXPECT_EQ(contents, expected);
        EXPECT_EQ(contents.find('\0'), std::string::npos);
        ExpectCrLfLines(contents);
        EXPECT_EQ(host::OpenFileCount(), 0);
        ASSERT_EQ(host::Shells().size(), 1u);
        EXPECT_TRUE(host::Shells()[0].started);
        EXPECT_EQ(host::Shells()[0].contents, expected) << "complete before it started";
        EXPECT_EQ(host::CallCount("DeleteFileA"), 0);
    }

    /* Nothing created, written, started or deleted: the files are as they were. */
    static void ExpectNothingDone(const std::vector<std::string> &pathsBefore)
    {
        EXPECT_EQ(host::CallCount("CreateFileA"), 0);
        EXPECT_EQ(host::CallCount("WriteFile"), 0);
        EXPECT_EQ(host::CallCount("ShellExecuteA"), 0);
        EXPECT_EQ(host::CallCount("DeleteFileA"), 0);
        EXPECT_EQ(host::ListPaths(), pathsBefore);
    }

    /* Seeds the row's paths, runs, and checks the script or that there is none. */
    static void RunTextRow(const TextRow &row)
    {
        host::Reset();
        host::SetOemCodePage(row.oemCodePage);
        SeedPaths(row.temp, row.module, row.userPrograms, row.commonPrograms);
        const std::vector<std::string> pathsBefore = host::ListPaths();

        LaunchRemovalScript();

        if (row.scriptTemp == NULL) {
            ExpectNothingDone(pathsBefore);
            return;
        }
        ExpectScriptStarted(ExpectedScript(
            row.scriptTemp, row.scriptModule, row.scriptInstallation,
            row.scriptUserStartMenu != NULL ? row.scriptUserStartMenu : "",
            row.scriptCommonStartMenu != NULL ? row.scriptCommonStartMenu : ""));
    }
};

TEST_F(RemovalScriptTest, WritesThePlainScriptByteForByte)
{
    SeedPaths(PLAIN_TEMP, PLAIN_MODULE, PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS);

    LaunchRemovalScript();

    ExpectScriptStarted(std::string(PLAIN_SCRIPT, sizeof PLAIN_SCRIPT - 1));
}


static const TextRow TEXT_ROWS[] = {
    {"plain", 437, PLAIN_TEMP, PLAIN_MODULE, PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS,
     "C:\\Temp\\", "C:\\Apps\\Tessavine\\uninstall.exe", "C:\\Apps\\Tessavine",
     "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine"},
    {"blanks in every path", 437, "C:\\Documents and Settings\\user\\Local Settings\\Temp\\",
     "C:\\Program Files\\Tessavine Clock\\uninstall.exe",
     "C:\\Documents and Settings\\user\\Start Menu\\Programs",
     "C:\\Documents and Settings\\All Users\\Start Menu\\Programs",
     "C:\\Documents and Settings\\user\\Local Settings\\Temp\\",
     "C:\\Program Files\\Tessavine Clock\\uninstall.exe", "C:\\Program Files\\Tessavine Clock",
     "C:\\Documents and Settings\\user\\Start Menu\\Programs\\Tessavine",
     "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Tessavine"},
    {"percent signs doubled", 437, "C:\\Temp\\%TEMP%\\", "C:\\Apps\\%OS%\\Tessavine\\uninstall.exe",
     "C:\\Menu\\100%\\Programs", "C:\\%%\\Programs", "C:\\Temp\\%%TEMP%%\\",
     "C:\\Apps\\%%OS%%\\Tessavine\\uninstall.exe", "C:\\Apps\\%%OS%%\\Tessavine",
     "C:\\Menu\\100%%\\Programs\\Tessavine", "C:\\%%%%\\Programs\\Tessavine"},
    {"e acute in OEM 437", 437, "C:\\Temp\\Caf\xE9\\", "C:\\Apps\\Caf\xE9\\uninstall.exe",
     "C:\\Menu\\R\xE9sum\xE9\\Programs", PLAIN_COMMON_PROGRAMS, "C:\\Temp\\Caf\x82\\",
     "C:\\Apps\\Caf\x82\\uninstall.exe", "C:\\Apps\\Caf\x82",
     "C:\\Menu\\R\x82sum\x82\\Programs\\Tessavine",
     "C:\\AllMenu\\Programs\\Tessavine"},
    {"e acute in OEM 850", 850, "C:\\Temp\\Caf\xE9\\", "C:\\Apps\\Caf\xE9\\uninstall.exe",
     "C:\\Menu\\R\xE9sum\xE9\\Programs", PLAIN_COMMON_PROGRAMS, "C:\\Temp\\Caf\x82\\",
     "C:\\Apps\\Caf\x82\\uninstall.exe", "C:\\Apps\\Caf\x82",
     "C:\\Menu\\R\x82sum\x82\\Programs\\Tessavine",
     "C:\\AllMenu\\Programs\\Tessavine"},
    {"o slash, which OEM 437 lacks, drops the all-users line", 437, PLAIN_TEMP, PLAIN_MODULE,
     PLAIN_USER_PROGRAMS, "C:\\Bj\xF8rn\\Programs", "C:\\Temp\\",
     "C:\\Apps\\Tessavine\\uninstall.exe",
     "C:\\Apps\\Tessavine", "C:\\Menu\\Programs\\Tessavine", NULL},
    {"o slash in OEM 850", 850, PLAIN_TEMP, PLAIN_MODULE, PLAIN_USER_PROGRAMS,
     "C:\\Bj\xF8rn\\Programs", "C:\\Temp\\", "C:\\Apps\\Tessavine\\uninstall.exe",
     "C:\\Apps\\Tessavine", "C:\\Menu\\Programs\\Tessavine", "C:\\Bj\x9Brn\\Programs\\Tessavine"},
    {"euro sign drops the per-user line", 437, PLAIN_TEMP, PLAIN_MODULE, "C:\\\x80uro\\Programs",
     PLAIN_COMMON_PROGRAMS, "C:\\Temp\\", "C:\\Apps\\Tessavine\\uninstall.exe",
     "C:\\Apps\\Tessavine",
     NULL, "C:\\AllMenu\\Programs\\Tessavine"},
    {"euro sign in the module path: no script", 437, PLAIN_TEMP, "C:\\Apps\\\x80uro\\uninstall.exe",
     PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL, NULL, NULL, NULL},
    {"euro sign in the temporary folder: no script", 850, "C:\\Temp\\\x80\\", PLAIN_MODULE,
     PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL, NULL, NULL, NULL},
    {"module path without a backslash is its own folder", 437, PLAIN_TEMP, "uninstall.exe",
     PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, "C:\\Temp\\", "uninstall.exe", "uninstall.exe",
     "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine"},
};

TEST_F(RemovalScriptTest, NamesEachPathInTheInterpretersForm)
{
    for (const TextRow &row : TEXT_ROWS) {
        SCOPED_TRACE(row.name);
        RunTextRow(row);
    }
}

/*
 * The OEM page writes some characters it lacks as a plain look-alike (S for
 * S with caron, A for A grave in 437, '"' for the low double quote, '%' for
 * per mille) rather than '?': the script would then name another file, or
 * end the quoted path early and run the rest as a command, so such a path
 * must not be named either.
 */
TEST_F(RemovalScriptTest, NamesNoPathThatTheOemPageSpellsWithALookAlike)
{
    static const TextRow rows[] = {
        {"S caron drops the per-user line", 437, PLAIN_TEMP, PLAIN_MODULE,
         "C:\\\x8A" "arka\\Programs",
         PLAIN_COMMON_PROGRAMS, "C:\\Temp\\", "C:\\Apps\\Tessavine\\uninstall.exe",
         "C:\\Apps\\Tessavine", NULL, "C:\\AllMenu\\Programs\\Tessavine"},
        {"A grave in the module path: no script", 437, PLAIN_TEMP, "C:\\\xC0pps\\uninstall.exe",
         PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL, NULL, NULL, NULL},
        {"low double quote in the module path: no script", 437, PLAIN_TEMP,
         "C:\\Apps\\x\x84 & start calc & \x84\\uninstall.exe", PLAIN_USER_PROGRAMS,
         PLAIN_COMMON_PROGRAMS, NULL, NULL, NULL, NULL, NULL},
        {"per mille drops the all-users line", 850, PLAIN_TEMP, PLAIN_MODULE, PLAIN_USER_PROGRAMS,
         "C:\\\x89TEMP\x89\\Programs", "C:\\Temp\\", "C:\\Apps\\Tessavine\\uninstall.exe",
         "C:\\Apps\\Tessavine", "C:\\Menu\\Programs\\Tessavine", NULL},
        {"A grave in OEM 850 is kept", 850, PLAIN_TEMP, "C:\\\xC0pps\\uninstall.exe",
         PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, "C:\\Temp\\", "C:\\\xB7pps\\uninstall.exe",
         "C:\\\xB7pps", "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine"},
    };
    for (const TextRow &row : rows) {
        SCOPED_TRACE(row.name);
        RunTextRow(row);
    }
}

/*
 * Lookups that fail or give a path with no room for what goes behind it. A
 * temporary folder or module path that cannot be had stops everything; a
 * Start-menu folder that cannot be had loses only its own line.
 */
enum Outcome { WHOLE_SCRIPT, NO_USER_LINE, NO_COMMON_LINE, NO_SCRIPT };

struct LookupRow {
    const char *name;
    void (*seed)();
    Outcome outcome;
};

/* "C:\" and segments of filler (a backslash every 50 bytes), then ending: length bytes in all. */
static std::string PathOfLength(size_t length, const std::string &ending)
{
    std::string path = "C:\\" + std::string(length - 3 - ending.size(), 'p');
    for (size_t i = 3 + 49; i + 1 < path.size(); i += 50)
        path[i] = '\\';
    return path + ending;
}

static void SetTempOfLength(size_t length)
{
    host::SetTempPath(PathOfLength(length, "\\"));
    host::AddFolder(host::TempPath());
}

static void SetModuleOfLength(size_t length)
{
    host::SetModulePath(PathOfLength(length, "\\uninstall.exe"));
    host::AddFile(host::ModulePath());
}

static std::string FolderOfLength(size_t length)
{
    return PathOfLength(length, "");
}

static const LookupRow LOOKUP_ROWS[] = {
    {"temporary folder lookup fails", [] { host::FailCall("GetTempPathA", 1); }, NO_SCRIPT},
    {"temporary folder empty", [] { host::SetTempPath(""); }, NO_SCRIPT},
    /* 244 bytes and the 15 of the script's name fill a path buffer but for its terminator. */
    {"temporary folder of 244 bytes fits", [] { SetTempOfLength(244); }, WHOLE_SCRIPT},
    {"temporary folder of 245 bytes leaves no room", [] { SetTempOfLength(245); }, NO_SCRIPT},
    {"temporary folder of 259 bytes", [] { SetTempOfLength(259); }, NO_SCRIPT},
    {"temporary folder of 260 bytes", [] { SetTempOfLength(260); }, NO_SCRIPT},
    {"module path lookup fails", [] { host::FailCall("GetModuleFileNameA", 1); }, NO_SCRIPT},
    {"module path of 259 bytes fits", [] { SetModuleOfLength(259); }, WHOLE_SCRIPT},
    {"module path of 260 bytes is cut", [] { SetModuleOfLength(260); }, NO_SCRIPT},
    {"per-user Programs lookup fails", [] { host::FailCall("SHGetFolderPathA", 1); },
     NO_USER_LINE},
    {"per-user Programs empty", [] { host::SetFolder(CSIDL_PROGRAMS, ""); }, NO_USER_LINE},
    /* 249 bytes and the 10 of "\Tessavine" fill a path buffer but for its terminator. */
    {"per-user Programs of 249 bytes fits",
     [] { host::SetFolder(CSIDL_PROGRAMS, FolderOfLength(249)); }, WHOLE_SCRIPT},
    {"per-user Programs of 250 bytes leaves no room",
     [] { host::SetFolder(CSIDL_PROGRAMS, FolderOfLength(250)); }, NO_USER_LINE},
    {"per-user Programs of 260 bytes fills the buffer unterminated",
     [] { host::SetFolder(CSIDL_PROGRAMS, FolderOfLength(260)); }, NO_USER_LINE},
    {"all-users Programs lookup fails", [] { host::FailCall("SHGetFolderPathA", 2); },
     NO_COMMON_LINE},
    {"all-users Programs of 249 bytes fits",
     [] { host::SetFolder(CSIDL_COMMON_PROGRAMS, FolderOfLength(249)); }, WHOLE_SCRIPT},
    {"all-users Programs of 250 bytes leaves no room",
     [] { host::SetFolder(CSIDL_COMMON_PROGRAMS, FolderOfLength(250)); }, NO_COMMON_LINE},
    {"all-users Programs of 259 bytes",
     [] { host::SetFolder(CSIDL_COMMON_PROGRAMS, FolderOfLength(259)); }, NO_COMMON_LINE},
};

TEST_F(RemovalScriptTest, LeavesOutWhatItCannotLookUpWhole)
{
    for (const LookupRow &row : LOOKUP_ROWS) {
        SCOPED_TRACE(row.name);
        host::Reset();
        SeedPaths(PLAIN_TEMP, PLAIN_MODULE, PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS);
        row.seed();
        const std::vector<std::string> pathsBefore = host::ListPaths();

        LaunchRemovalScript();

        ASSERT_EQ(host::CallCount("GetTempPathA"), 1);
        if (row.outcome == NO_SCRIPT) {
            ExpectNothingDone(pathsBefore);
            continue;
        }
        ExpectScriptStarted(ExpectedFromWorld(row.outcome != NO_USER_LINE,
                                              row.outcome != NO_COMMON_LINE));
    }
}

TEST_F(RemovalScriptTest, EscapingFitsForTheLongestPaths)
{
    /* Every path at its longest and all of it '%', so that each doubles. */
    std::string temp = "C:\\" + std::string(240, '%') + "\\";
    std::string module = "C:\\" + std::string(242, '%') + "\\uninstall.exe";
    std::string programs = "C:\\" + std::string(246, '%');
    host::SetTempPath(temp);
    host::AddFolder(temp);
    host::SetModulePath(module);
    host::AddFile(module);
    host::SetFolder(CSIDL_PROGRAMS, programs);
    host::SetFolder(CSIDL_COMMON_PROGRAMS, programs);
    ASSERT_EQ(temp.size() + strlen(SCRIPT_NAME), 259u);
    ASSERT_EQ(module.size(), 259u);
    ASSERT_EQ(programs.size() + strlen("\\Tessavine"), 259u);

    LaunchRemovalScript();

    const std::string percents(2 * 240, '%');
    const std::string menu = "C:\\" + std::string(2 * 246, '%') + "\\Tessavine";
    ExpectScriptStarted(ExpectedScript("C:\\" + percents + "\\",
                                       "C:\\" + std::string(2 * 242, '%') + "\\uninstall.exe",
                                       "C:\\" + std::string(2 * 242, '%'), menu, menu));
}

TEST_F(RemovalScriptTest, NamesTheSixPathsInTheirOrder)
{
    LaunchRemovalScript();

    ASSERT_EQ(host::CallCount("WriteFile"), 1);
    const std::string text = host::CallsOf("WriteFile")[0].args[1];
    std::vector<std::string> quoted;
    for (size_t open = text.find('"'); open != std::string::npos;
         open = text.find('"', text.find('"', open + 1) + 1))
        quoted.push_back(text.substr(open + 1, text.find('"', open + 1) - open - 1));
    const std::string temp = host::TempPath();
    const std::string message = temp + "_uninsep321.vbs";
    const std::vector<std::string> expected = {
        host::ModulePath(),
        host::ModulePath(),
        host::InstallFolder(),
        host::FolderPath(CSIDL_PROGRAMS) + "\\Tessavine",
        host::FolderPath(CSIDL_COMMON_PROGRAMS) + "\\Tessavine",
        "Tessavine Uninstalled Successfully",
        message,
        message,
        message,
        temp + SCRIPT_NAME,
    };
    EXPECT_EQ(quoted, expected);

    /* Each of the six went through the OEM conversion. */
    std::vector<std::string> converted;
    for (const host::Call &c : host::CallsOf("CharToOemA"))
        converted.push_back(c.args[0]);
    for (const std::string &path :
         {temp + SCRIPT_NAME, message, host::ModulePath(), host::InstallFolder(),
          host::FolderPath(CSIDL_PROGRAMS) + "\\Tessavine",
          host::FolderPath(CSIDL_COMMON_PROGRAMS) + "\\Tessavine"})
        EXPECT_NE(std::find(converted.begin(), converted.end(), path), converted.end()) << path;
}

TEST_F(RemovalScriptTest, CallsThePlatformInOrderWithTheAnsiPath)
{
    /* A letter whose OEM byte differs shows which form each call was given. */
    const std::string temp = "C:\\Temp\\Caf\xE9\\";
    host::SetTempPath(temp);
    host::AddFolder(temp);
    const std::string ansiPath = temp + SCRIPT_NAME;

    LaunchRemovalScript();

    /* The code-page conversions (CharToOemA, and OemToCharA to check them) aside. */
    std::vector<std::string> order;
    long lastConversion = -1;
    for (size_t i = 0; i < host::Log().size(); i++) {
        const std::string &operation = host::Log()[i].operation;
        if (operation == "CharToOemA" || operation == "OemToCharA")
            lastConversion = (long)i;
        else
            order.push_back(operation);
    }
    const std::vector<std::string> expectedOrder = {
        "GetTempPathA", "GetModuleFileNameA", "SHGetFolderPathA", "SHGetFolderPathA",
        "CreateFileA",  "WriteFile",          "CloseHandle",      "ShellExecuteA"};
    EXPECT_EQ(order, expectedOrder);
    /* Every path is converted, and the script built, before the file is created. */
    EXPECT_GT(host::FirstCall("CharToOemA"), host::FirstCall("GetModuleFileNameA"));
    EXPECT_LT(lastConversion, host::FirstCall("CreateFileA"));

    EXPECT_EQ(host::CallsOf("GetTempPathA")[0].args[1], "260");
    EXPECT_EQ(host::CallsOf("GetModuleFileNameA")[0].args[1], "260");
    std::vector<host::Call> folders = host::CallsOf("SHGetFolderPathA");
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].args[0], "2");
    EXPECT_EQ(folders[1].args[0], "23");
    EXPECT_EQ(folders[0].args[2], "0");
    EXPECT_EQ(folders[1].args[2], "0");

    /*
     * The simulation opens only for GENERIC_WRITE, share 0 and CREATE_ALWAYS
     * (else ERROR_INVALID_PARAMETER), so a handle proves those three.
     */
    std::vector<host::Call> creates = host::CallsOf("CreateFileA");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].args[0], ansiPath);
    EXPECT_NE(creates[0].result, (int64_t)(intptr_t)INVALID_HANDLE_VALUE);
    EXPECT_EQ(creates[0].error, 0u);
    EXPECT_EQ(host::CallsOf("WriteFile")[0].args[0], ansiPath);
    EXPECT_EQ(host::CallsOf("CloseHandle")[0].args[0], ansiPath);
    const std::string text = host::CallsOf("WriteFile")[0].args[1];
    EXPECT_NE(text.find("del \"C:\\Temp\\Caf\x82\\_uninsep321.bat\""), std::string::npos);

    ASSERT_EQ(host::Shells().size(), 1u);
    const host::ShellCall &shell = host::Shells()[0];
    EXPECT_EQ(shell.owner, (HWND)NULL);
    EXPECT_EQ(shell.verb, "open");
    EXPECT_EQ(shell.file, ansiPath);
    EXPECT_EQ(shell.parameters, "<null>");
    EXPECT_EQ(shell.directory, "<null>");
    EXPECT_EQ(shell.show, SW_HIDE);
    EXPECT_TRUE(shell.started);
}

TEST_F(RemovalScriptTest, ReplacesALongerStaleScriptWhole)
{
    SeedPaths(PLAIN_TEMP, PLAIN_MODULE, PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS);
    host::AddFile(RemovalPath(), std::string(20000, 'x') + "\r\ndel \"C:\\Windows\"\r\n");

    LaunchRemovalScript();

    ExpectScriptStarted(std::string(PLAIN_SCRIPT, sizeof PLAIN_SCRIPT - 1));
}

/*
 * Faults from the file's creation on. A file that cannot be created stops
 * everything; one written wrong or not started is deleted again.
 */
/* UNTOUCHED: nothing written or started; UNSTARTED: written, deleted, never started; */
/* UNSTARTABLE: its start failed, then deleted; STARTED: complete and started. */
enum Aftermath { UNTOUCHED, UNSTARTED, UNSTARTABLE, STARTED };

struct FaultRow {
    const char *name;
    void (*seed)();
    Aftermath aftermath;
};

static const char *const STALE_TEXT = "stale\r\n";

static const FaultRow FAULT_ROWS[] = {
    {"creation fails", [] { host::FailCall("CreateFileA", 1); }, UNTOUCHED},
    {"stale script read-only",
     [] {
         host::AddFile(std::string(PLAIN_TEMP) + SCRIPT_NAME, STALE_TEXT, FILE_ATTRIBUTE_READONLY);
     },
     UNTOUCHED},
    {"stale script hidden",
     [] {
         host::AddFile(std::string(PLAIN_TEMP) + SCRIPT_NAME, STALE_TEXT, FILE_ATTRIBUTE_HIDDEN);
     },
     UNTOUCHED},
    {"stale script held open",
     [] {
         host::AddFile(std::string(PLAIN_TEMP) + SCRIPT_NAME, STALE_TEXT);
         host::SetInUse(std::string(PLAIN_TEMP) + SCRIPT_NAME, true);
     },
     UNTOUCHED},
    {"temporary folder missing", [] { host::SetTempPath("C:\\Gone\\"); }, UNTOUCHED},
    {"write fails", [] { host::FailCall("WriteFile", 1); }, UNSTARTED},
    {"write cut short", [] { host::SetWriteLimit(100); }, UNSTARTED},
    {"write of nothing", [] { host::SetWriteLimit(0); }, UNSTARTED},
    {"start fails", [] { host::FailCall("ShellExecuteA", 1, 2); }, UNSTARTABLE},
    {"start finds no association", [] { host::FailCall("ShellExecuteA", 1, 31); }, UNSTARTABLE},
    {"start reports 32", [] { host::FailCall("ShellExecuteA", 1, 32); }, UNSTARTABLE},
    {"close fails yet the file is complete", [] { host::FailCall("CloseHandle", 1); }, STARTED},
};

TEST_F(RemovalScriptTest, LeavesNoBrokenScriptBehind)
{
    for (const FaultRow &row : FAULT_ROWS) {
        SCOPED_TRACE(row.name);
        host::Reset();
        SeedPaths(PLAIN_TEMP, PLAIN_MODULE, PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS);
        row.seed();
        const std::vector<std::string> pathsBefore = host::ListPaths();
        const std::string path = RemovalPath();
        const bool stale = host::FileExists(path);

        LaunchRemovalScript();

        EXPECT_EQ(host::CallCount("CreateFileA"), 1);
        EXPECT_EQ(host::OpenFileCount(), 0);
        switch (row.aftermath) {
        case UNTOUCHED:
            EXPECT_EQ(host::CallCount("WriteFile"), 0);
            EXPECT_EQ(host::CallCount("CloseHandle"), 0);
            EXPECT_EQ(host::CallCount("ShellExecuteA"), 0);
            EXPECT_EQ(host::CallCount("DeleteFileA"), 0);
            EXPECT_EQ(host::ListPaths(), pathsBefore);
            if (stale) {
                EXPECT_EQ(host::FileContents(path), STALE_TEXT);
            }
            break;
        case UNSTARTED:
        case UNSTARTABLE:
            EXPECT_EQ(host::CallCount("WriteFile"), 1);
            EXPECT_EQ(host::CallCount("CloseHandle"), 1);
            EXPECT_EQ(host::DeletedFiles(), std::vector<std::string>{path});
            /* Deleted once closed, and after the failed start where there was one. */
            EXPECT_GT(host::FirstCall("DeleteFileA"), host::FirstCall("CloseHandle"));
            EXPECT_GT(host::FirstCall("DeleteFileA"), host::LastCall("ShellExecuteA"));
            EXPECT_FALSE(host::FileExists(path));
            EXPECT_EQ(host::CallCount("ShellExecuteA"), row.aftermath == UNSTARTABLE ? 1 : 0);
            for (const host::ShellCall &shell : host::Shells())
                EXPECT_FALSE(shell.started);
            break;
        case STARTED:
            ExpectScriptStarted(std::string(PLAIN_SCRIPT, sizeof PLAIN_SCRIPT - 1));
            break;
        }
    }
}

} // namespace
