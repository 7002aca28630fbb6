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

/* The scripts an earlier design wrote right in the temporary folder. */
const char *const OLD_SCRIPT_NAME = "_uninsep321.bat";
const char *const OLD_MESSAGE_NAME = "_uninsep321.vbs";
/* "Tessavine-", 32 hex digits and ".bat". */
const size_t SCRIPT_NAME_LENGTH = 46;

/* A module path and two Programs folders without blanks or other letters. */
const char *const PLAIN_MODULE = "C:\\Apps\\Tessavine\\uninstall.exe";
const char *const PLAIN_USER_PROGRAMS = "C:\\Menu\\Programs";
const char *const PLAIN_COMMON_PROGRAMS = "C:\\AllMenu\\Programs";

/* What the plain paths and the default system folders must give, byte for byte; {SCRIPT} is its own path. */
const char PLAIN_SCRIPT[] =
    "@echo off\r\n"
    "set _uninsepTries=0\r\n"
    ":Repeat\r\n"
    "del \"C:\\Apps\\Tessavine\\uninstall.exe\"\r\n"
    "if not exist \"C:\\Apps\\Tessavine\\uninstall.exe\" goto Removed\r\n"
    "set /a _uninsepTries+=1\r\n"
    "if %_uninsepTries% geq " LOOP_GIVES_UP_AT " goto Finish\r\n"
    "if %_uninsepTries% geq " LOOP_PAUSES_FROM
    " \"C:\\Windows\\system32\\PING.EXE\" -n 2 127.0.0.1 >nul\r\n"
    "goto Repeat\r\n"
    ":Removed\r\n"
    "if exist \"C:\\Apps\\Tessavine\" rmdir \"C:\\Apps\\Tessavine\"\r\n"
    "if exist \"C:\\Menu\\Programs\\Tessavine\" rmdir \"C:\\Menu\\Programs\\Tessavine\"\r\n"
    "if exist \"C:\\AllMenu\\Programs\\Tessavine\" rmdir \"C:\\AllMenu\\Programs\\Tessavine\"\r\n"
    ":Finish\r\n"
    "del \"{SCRIPT}\"\r\n";

/*
 * The paths in the form the script names them between its quotes: the path
 * with '%' doubled, or its variable ("%_uninsepModule%"); "" for a line
 * left out. pause is the pause program's whole path.
 */
struct ScriptPaths {
    std::string module;
    std::string installation;
    std::string userStartMenu;
    std::string commonStartMenu;
    std::string pause;
    std::string script;
};

std::string ReplaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

/* The script the paths must give, built line by line. */
std::string ExpectedScript(const ScriptPaths &p)
{
    const std::string pause = "\"" + p.pause + "\" -n 2 127.0.0.1";
    std::string text = "@echo off\r\n"
                       "set _uninsepTries=0\r\n"
                       ":Repeat\r\n"
                       "del \"" + p.module + "\"\r\n"
                       "if not exist \"" + p.module + "\" goto Removed\r\n"
                       "set /a _uninsepTries+=1\r\n"
                       "if %_uninsepTries% geq " LOOP_GIVES_UP_AT " goto Finish\r\n"
                       "if %_uninsepTries% geq " LOOP_PAUSES_FROM " " + pause + " >nul\r\n"
                       "goto Repeat\r\n"
                       ":Removed\r\n";
    for (const std::string *folder : {&p.installation, &p.userStartMenu, &p.commonStartMenu})
        if (!folder->empty())
            text += "if exist \"" + *folder + "\" rmdir \"" + *folder + "\"\r\n";
    return text + ":Finish\r\n" + "del \"" + p.script + "\"\r\n";
}

/* "SystemRoot=<Windows folder>", then "name=value" for each form that is a variable, by name. */
std::vector<std::string> ExpectedEnvironment(const std::string &windows,
                                             const std::vector<std::pair<std::string, std::string>> &named)
{
    std::vector<std::string> entries;
    for (const auto &form : named)
        if (form.first.size() > 2 && form.first.front() == '%' && form.first.back() == '%')
            entries.push_back(form.first.substr(1, form.first.size() - 2) + "=" + form.second);
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    entries.insert(entries.begin(), "SystemRoot=" + windows);
    return entries;
}

/*
 * Paths as the lookups return them, in the row's ANSI code page (1252 with
 * the console's 437, 932, or UTF-8), and as the script must name them.
 * parent is the Windows folder, or the temporary folder when the token is
 * not elevated; scriptParent is the script's folder in the script's form,
 * NULL when the script names itself through its variable. A folder NULL in
 * the script's form has no line; scriptModule NULL means no script may be
 * written or started.
 */
struct TextRow {
    const char *name;
    int codePage;
    bool elevated;
    const char *module;
    const char *userPrograms;
    const char *commonPrograms;
    const char *system;
    const char *parent;
    const char *scriptModule;
    const char *scriptInstallation;
    const char *scriptUserStartMenu;
    const char *scriptCommonStartMenu;
    const char *scriptPause;
    const char *scriptParent;
};

/* The programs the script names, in the system folder at path. */
void AddSystemPrograms(const std::string &path)
{
    for (const char *program : {"cmd.exe", "PING.EXE"})
        host::AddFile(path + "\\" + program, "MZ");
}

/* The console's page for an ANSI page: the one 932 has, else 437. */
int ConsolePage(int ansi)
{
    return ansi == 932 ? 932 : 437;
}

class RemovalScriptTest : public ::testing::Test {
protected:
    void SetUp() override { host::Reset(); }

    /*
     * Gives the lookups these answers; the module file, the system folder's
     * programs and the script's folder exist. parent NULL keeps the
     * default Windows and temporary folders.
     */
    static void SeedPaths(const char *module, const char *userPrograms,
                          const char *commonPrograms, const char *system = nullptr,
                          const char *parent = nullptr, bool elevated = true)
    {
        host::SetModulePath(module);
        /* The simulated disk has drives only; nothing here reads the module's file. */
        if (module[0] != '\\')
            host::AddFile(module);
        host::SetFolder(CSIDL_PROGRAMS, userPrograms);
        host::SetFolder(CSIDL_COMMON_PROGRAMS, commonPrograms);
        if (system != nullptr) {
            host::SetSystemFolder(system);
            AddSystemPrograms(system);
        }
        host::SetElevated(elevated);
        if (parent != nullptr && elevated) {
            host::SetWindowsFolder(parent);
            host::AddFolder(std::string(parent) + "\\Temp");
        } else if (parent != nullptr) {
            host::SetTempPath(parent);
            host::AddFolder(parent);
        }
        /* A failed lookup leaves this behind; naming it in the script would show. */
        host::SetGarbage("C:\\Garbage\\left behind");
    }

    /* The one script file made, or "". */
    static std::string ScriptPath()
    {
        for (const host::FileCreation &creation : host::FileCreations())
            if (creation.created)
                return creation.path;
        return "";
    }

    /* The script for the plain paths, at the path it was made at. */
    static std::string PlainScript()
    {
        return ReplaceAll(std::string(PLAIN_SCRIPT, sizeof PLAIN_SCRIPT - 1), "{SCRIPT}", ScriptPath());
    }

    /* The script the world's own paths give, all plain ASCII without '%'. */
    static std::string ExpectedFromWorld(bool userLine, bool commonLine)
    {
        return ExpectedScript(
            {host::ModulePath(), host::InstallFolder(),
             userLine ? host::FolderPath(CSIDL_PROGRAMS) + "\\Tessavine" : "",
             commonLine ? host::FolderPath(CSIDL_COMMON_PROGRAMS) + "\\Tessavine" : "",
             host::SystemFolder() + "\\PING.EXE", ScriptPath()});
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

    /*
     * The one script, a new file, written whole, closed and started: it
     * holds exactly expected, which the interpreter found complete when it
     * started, with the environment given (by default SystemRoot alone),
     * and nothing of the script's is beyond ASCII.
     */
    static void ExpectScriptStarted(const std::string &expected,
                                    std::vector<std::string> environment = {})
    {
        if (environment.empty())
            environment = {"SystemRoot=" + host::WindowsFolder()};
        const std::string path = ScriptPath();
        ASSERT_EQ(host::FileCreations().size(), 1u);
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
        for (char c : contents)
            EXPECT_LT((unsigned char)c, 0x80) << "the console's page reads ASCII alone alike";
        ExpectCrLfLines(contents);
        EXPECT_EQ(host::OpenHandleCount(), 0);
        EXPECT_EQ(host::RandomDraws().size(), host::FileCreations().size()) << "one draw per name";
        ASSERT_EQ(host::Processes().size(), 1u);
        const host::ProcessCall &process = host::Processes()[0];
        EXPECT_TRUE(process.started);
        EXPECT_TRUE(process.environment) << "never the uninstaller's own";
        EXPECT_EQ(process.environmentEntries, environment);
        ASSERT_EQ(process.files.count(host::Folded(path)), 1u);
        EXPECT_EQ(process.files.at(host::Folded(path)), expected) << "complete before it started";
        EXPECT_EQ(host::CallCount("DeleteFileA"), 0);
    }

    /*
     * Nothing written or started, and the files as they were: nothing
     * deleted but a script file this run made and could not name.
     */
    static void ExpectNothingDone(const std::vector<std::string> &pathsBefore)
    {
        EXPECT_EQ(host::CallCount("WriteFile"), 0);
        EXPECT_EQ(host::CallCount("CreateProcessA"), 0);
        for (const host::Call &deletion : host::CallsOf("DeleteFileA"))
            EXPECT_EQ(deletion.args[0], ScriptPath()) << "only its own script";
        EXPECT_EQ(host::ListPaths(), pathsBefore);
        EXPECT_EQ(host::OpenHandleCount(), 0);
        EXPECT_EQ(host::RandomDraws().size(), host::FileCreations().size()) << "one draw per name";
    }

    /* Seeds the row's paths, runs, and checks the script or that there is none. */
    static void RunTextRow(const TextRow &row)
    {
        host::Reset();
        host::SetCodePage(row.codePage, ConsolePage(row.codePage));
        SeedPaths(row.module, row.userPrograms, row.commonPrograms, row.system, row.parent,
                  row.elevated);
        const std::vector<std::string> pathsBefore = host::ListPaths();

        LaunchRemovalScript();

        if (row.scriptModule == NULL) {
            ExpectNothingDone(pathsBefore);
            return;
        }
        const std::string script = ScriptPath();
        ASSERT_GT(script.size(), SCRIPT_NAME_LENGTH);
        const std::string name = script.substr(script.size() - SCRIPT_NAME_LENGTH);
        const std::string scriptForm =
            row.scriptParent != NULL ? std::string(row.scriptParent) + name : "%_uninsepScript%";
        const std::string system = row.system != NULL ? row.system : host::SystemFolder();
        const ScriptPaths forms = {row.scriptModule,
                                   row.scriptInstallation != NULL ? row.scriptInstallation : "",
                                   row.scriptUserStartMenu != NULL ? row.scriptUserStartMenu : "",
                                   row.scriptCommonStartMenu != NULL ? row.scriptCommonStartMenu : "",
                                   row.scriptPause, scriptForm};
        ExpectScriptStarted(
            ExpectedScript(forms),
            ExpectedEnvironment(host::WindowsFolder(),
                                {{forms.module, row.module},
                                 {forms.installation, host::InstallFolder()},
                                 {forms.userStartMenu, std::string(row.userPrograms) + "\\Tessavine"},
                                 {forms.commonStartMenu, std::string(row.commonPrograms) + "\\Tessavine"},
                                 {forms.pause, system + "\\PING.EXE"},
                                 {forms.script, script}}));
    }
};

TEST_F(RemovalScriptTest, WritesThePlainScriptByteForByte)
{
    SeedPaths(PLAIN_MODULE, PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS);

    LaunchRemovalScript();

    ASSERT_EQ(ScriptPath().compare(0, 16, "C:\\Windows\\Temp\\"), 0) << ScriptPath();
    ExpectScriptStarted(PlainScript(), {"SystemRoot=C:\\Windows"});
}

#define PLAIN_FORMS                                                                    \
    "C:\\Apps\\Tessavine\\uninstall.exe", "C:\\Apps\\Tessavine", "C:\\Menu\\Programs\\Tessavine", \
        "C:\\AllMenu\\Programs\\Tessavine", "C:\\Windows\\system32\\PING.EXE"

/* A clock, in Russian and in Japanese, and the mantelpiece clock U+1F570, in UTF-8. */
#define CLOCKS "\xD0\xA7\xD0\xB0\xD1\x81\xD1\x8B \xE6\x99\x82\xE8\xA8\x88 \xF0\x9F\x95\xB0"

static const TextRow TEXT_ROWS[] = {
    {"plain", 1252, true, PLAIN_MODULE, PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL,
     PLAIN_FORMS, "C:\\Windows\\Temp\\"},
    {"blanks in every path", 1252, true, "C:\\Program Files\\Tessavine Clock\\uninstall.exe",
     "C:\\Documents and Settings\\user\\Start Menu\\Programs",
     "C:\\Documents and Settings\\All Users\\Start Menu\\Programs", "C:\\Win Dows\\system 32",
     "C:\\Win Dows", "C:\\Program Files\\Tessavine Clock\\uninstall.exe",
     "C:\\Program Files\\Tessavine Clock",
     "C:\\Documents and Settings\\user\\Start Menu\\Programs\\Tessavine",
     "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Tessavine",
     "C:\\Win Dows\\system 32\\PING.EXE", "C:\\Win Dows\\Temp\\"},
    {"percent signs doubled", 1252, true, "C:\\Apps\\%OS%\\Tessavine\\uninstall.exe",
     "C:\\Menu\\100%\\Programs", "C:\\%%\\Programs", NULL, NULL,
     "C:\\Apps\\%%OS%%\\Tessavine\\uninstall.exe", "C:\\Apps\\%%OS%%\\Tessavine",
     "C:\\Menu\\100%%\\Programs\\Tessavine", "C:\\%%%%\\Programs\\Tessavine",
     "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    /* On a command line '%' expands whatever the escaping: the script is not started that way. */
    {"percent in the Windows folder: no script", 1252, true, PLAIN_MODULE, PLAIN_USER_PROGRAMS,
     PLAIN_COMMON_PROGRAMS, NULL, "C:\\%OS%", NULL, NULL, NULL, NULL, NULL, NULL},
    /* The system folder is on the command line only before /C, where nothing is expanded. */
    {"percent in the system folder doubled in the script", 1252, true, PLAIN_MODULE,
     PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, "C:\\Windows\\%OS%", NULL,
     "C:\\Apps\\Tessavine\\uninstall.exe", "C:\\Apps\\Tessavine", "C:\\Menu\\Programs\\Tessavine",
     "C:\\AllMenu\\Programs\\Tessavine", "C:\\Windows\\%%OS%%\\PING.EXE", "C:\\Windows\\Temp\\"},
    {"percent in the temporary folder: no script", 1252, false, PLAIN_MODULE, PLAIN_USER_PROGRAMS,
     PLAIN_COMMON_PROGRAMS, NULL, "C:\\Temp\\%TEMP%\\", NULL, NULL, NULL, NULL, NULL, NULL},
    {"unelevated, the interpreter's own characters in the temporary folder", 1252, false,
     PLAIN_MODULE, PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL,
     "C:\\Temp & (x) ^1 !x!\\", PLAIN_FORMS, "C:\\Temp & (x) ^1 !x!\\"},
    /*
     * A letter beyond ASCII never stands in the script, whichever page the
     * console reads it in: the path goes into the environment whole, in the
     * ANSI page, and the script names its variable.
     */
    {"e acute, in 1252 and in the console's 437", 1252, true, "C:\\Apps\\Caf\xE9\\uninstall.exe",
     "C:\\Menu\\R\xE9sum\xE9\\Programs", PLAIN_COMMON_PROGRAMS, "C:\\Wind\xE9\\system32",
     "C:\\Wind\xE9", "%_uninsepModule%", "%_uninsepFolder%", "%_uninsepUserMenu%",
     "C:\\AllMenu\\Programs\\Tessavine", "%_uninsepPause%", NULL},
    {"unelevated, e acute in the temporary folder", 1252, false, "C:\\Apps\\Caf\xE9\\uninstall.exe",
     "C:\\Menu\\R\xE9sum\xE9\\Programs", PLAIN_COMMON_PROGRAMS, NULL, "C:\\Temp\\Caf\xE9\\",
     "%_uninsepModule%", "%_uninsepFolder%", "%_uninsepUserMenu%",
     "C:\\AllMenu\\Programs\\Tessavine", "C:\\Windows\\system32\\PING.EXE", NULL},
    {"o slash, which the console's 437 lacks", 1252, true, PLAIN_MODULE, PLAIN_USER_PROGRAMS,
     "C:\\Bj\xF8rn\\Programs", NULL, NULL, "C:\\Apps\\Tessavine\\uninstall.exe",
     "C:\\Apps\\Tessavine", "C:\\Menu\\Programs\\Tessavine", "%_uninsepCommonMenu%",
     "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    {"euro sign in the module path", 1252, true, "C:\\Apps\\\x80uro\\uninstall.exe",
     PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL, "%_uninsepModule%",
     "%_uninsepFolder%", "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
     "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    {"euro sign in the Windows folder", 1252, true, PLAIN_MODULE, PLAIN_USER_PROGRAMS,
     PLAIN_COMMON_PROGRAMS, NULL, "C:\\\x80", PLAIN_FORMS, NULL},
    /* A letter the ANSI page lacks comes back from the lookup as '?', a wildcard to rmdir. */
    {"question mark in the per-user folder drops its line", 1252, true, PLAIN_MODULE,
     "C:\\Users\\Zo?\\Start Menu\\Programs", PLAIN_COMMON_PROGRAMS, NULL, NULL,
     "C:\\Apps\\Tessavine\\uninstall.exe", "C:\\Apps\\Tessavine", NULL,
     "C:\\AllMenu\\Programs\\Tessavine", "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    {"question mark in the all-users folder drops its line", 1252, true, PLAIN_MODULE,
     PLAIN_USER_PROGRAMS, "C:\\All?\\Programs", NULL, NULL,
     "C:\\Apps\\Tessavine\\uninstall.exe", "C:\\Apps\\Tessavine",
     "C:\\Menu\\Programs\\Tessavine", NULL, "C:\\Windows\\system32\\PING.EXE",
     "C:\\Windows\\Temp\\"},
    {"question mark in the module path: no script", 1252, true, "\\\\server\\Zo?\\uninstall.exe",
     PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL},
    /* What the interpreter takes apart outside quotes is plain text inside them. */
    {"punctuation the interpreter knows in the installation folder", 1252, true,
     "C:\\Apps\\a+b,c;d=e[f]g\\uninstall.exe", PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL,
     "C:\\Apps\\a+b,c;d=e[f]g\\uninstall.exe", "C:\\Apps\\a+b,c;d=e[f]g",
     "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
     "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    {"module path without a backslash is its own folder", 1252, true, "uninstall.exe",
     PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL, "uninstall.exe", "uninstall.exe",
     "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
     "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    /*
     * At a drive's root the folder cut from the module path is "D:", which
     * rmdir takes for the current folder on D:; a share's root cannot be
     * removed either. Neither gets a line, nor a variable.
     */
    {"installed at a drive's root: no rmdir of the drive", 1252, true, "D:\\uninstall.exe",
     PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL, "D:\\uninstall.exe", NULL,
     "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
     "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    {"installed at a share's root: no rmdir of the share", 1252, true,
     "\\\\server\\share\\uninstall.exe", PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL,
     "\\\\server\\share\\uninstall.exe", NULL, "C:\\Menu\\Programs\\Tessavine",
     "C:\\AllMenu\\Programs\\Tessavine", "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    {"installed at the root of a share named in Cyrillic", 65001, true,
     "\\\\server\\\xD0\xA7\\uninstall.exe", PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL,
     "%_uninsepModule%", NULL, "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
     "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    {"a folder on another drive is removed", 1252, true, "D:\\Tessavine\\uninstall.exe",
     PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL, "D:\\Tessavine\\uninstall.exe",
     "D:\\Tessavine", "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
     "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    {"a folder of a share is removed", 1252, true, "\\\\server\\share\\Tessavine\\uninstall.exe",
     PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL,
     "\\\\server\\share\\Tessavine\\uninstall.exe", "\\\\server\\share\\Tessavine",
     "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
     "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    /* UTF-8, the page of the manifest: letters of no legacy page, one beyond 16 bits. */
    {"UTF-8 installation folder", 65001, true,
     "C:\\Program Files\\" CLOCKS "\\Tessavine\\uninstall.exe", PLAIN_USER_PROGRAMS,
     PLAIN_COMMON_PROGRAMS, NULL, NULL, "%_uninsepModule%", "%_uninsepFolder%",
     "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
     "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    {"UTF-8 Start-menu folders", 65001, true, PLAIN_MODULE,
     "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\\\xE3\x82\xB9\xE3\x82\xBF\xE3\x83\xBC\xE3\x83\x88 \xF0\x9F\x95\xB0\\Programs",
     "C:\\ProgramData\\\xC5\x99\xC3\xA9\xC3\x9F\\Programs", NULL, NULL,
     "C:\\Apps\\Tessavine\\uninstall.exe", "C:\\Apps\\Tessavine", "%_uninsepUserMenu%",
     "%_uninsepCommonMenu%", "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    {"every path in UTF-8", 65001, true, "C:\\" CLOCKS "\\uninstall.exe", "C:\\" CLOCKS "\\Programs",
     "C:\\\xE6\x99\x82\\Programs", "C:\\\xE6\x99\x82\\system32", "C:\\\xE6\x99\x82",
     "%_uninsepModule%", "%_uninsepFolder%", "%_uninsepUserMenu%", "%_uninsepCommonMenu%",
     "%_uninsepPause%", NULL},
    /*
     * A variable's value is substituted once, and never read for '%' again
     * (Wine's interpreter differs: it expands it a second time): the path
     * goes in as it is, not doubled.
     */
    {"percent in a UTF-8 path stays single", 65001, true,
     "C:\\Apps\\100% \xE6\x99\x82 %OS%\\uninstall.exe", PLAIN_USER_PROGRAMS,
     PLAIN_COMMON_PROGRAMS, NULL, NULL, "%_uninsepModule%", "%_uninsepFolder%",
     "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
     "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    {"question mark in a UTF-8 module path: no script", 65001, true,
     "\\\\server\\\xE6\x99\x82?\\uninstall.exe", PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL,
     NULL, NULL, NULL, NULL, NULL, NULL},
    /* A short name's tilde is printable ASCII; DEL is not. */
    {"tilde stands in the script, DEL goes through its variable", 1252, true,
     "C:\\PROGRA~1\\TESSAV~1\\uninstall.exe", "C:\\Menu\x7F\\Programs", "C:\\~\\Programs", NULL,
     NULL, "C:\\PROGRA~1\\TESSAV~1\\uninstall.exe", "C:\\PROGRA~1\\TESSAV~1",
     "%_uninsepUserMenu%", "C:\\~\\Programs\\Tessavine", "C:\\Windows\\system32\\PING.EXE",
     "C:\\Windows\\Temp\\"},
    {"a plain path under UTF-8 stands in the script", 65001, true, PLAIN_MODULE,
     PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL, PLAIN_FORMS, "C:\\Windows\\Temp\\"},
    {"Japanese in 932", 932, true, "C:\\\x83\x76\x83\x8D\x83\x4F\\\x8E\x9E\x8C\x76\\uninstall.exe",
     PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL, "%_uninsepModule%",
     "%_uninsepFolder%", "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
     "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
};

TEST_F(RemovalScriptTest, NamesEachPathInTheInterpretersForm)
{
    for (const TextRow &row : TEXT_ROWS) {
        SCOPED_TRACE(row.name);
        RunTextRow(row);
    }
}

/*
 * The console's page writes some characters it lacks as a plain look-alike
 * (S for S with caron, A for A grave in 437, '"' for the low double quote,
 * '%' for per mille): written into the script in that page, the path would
 * name another file, or end its quotes early and run the rest as a
 * command. Through its variable it reaches the interpreter as it is, a
 * letter like any other.
 */
TEST_F(RemovalScriptTest, NamesThroughItsVariableWhatTheConsoleWouldSpellWithALookAlike)
{
    static const TextRow rows[] = {
        {"S caron", 1252, true, PLAIN_MODULE, "C:\\\x8A" "arka\\Programs", PLAIN_COMMON_PROGRAMS,
         NULL, NULL, "C:\\Apps\\Tessavine\\uninstall.exe", "C:\\Apps\\Tessavine",
         "%_uninsepUserMenu%", "C:\\AllMenu\\Programs\\Tessavine",
         "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
        {"A grave in the module path", 1252, true, "C:\\\xC0pps\\uninstall.exe",
         PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL, "%_uninsepModule%",
         "%_uninsepFolder%", "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
         "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
        {"low double quote in the module path", 1252, true,
         "C:\\Apps\\x\x84 & start calc & \x84\\uninstall.exe", PLAIN_USER_PROGRAMS,
         PLAIN_COMMON_PROGRAMS, NULL, NULL, "%_uninsepModule%", "%_uninsepFolder%",
         "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
         "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
        {"low double quote in the system folder", 1252, true, PLAIN_MODULE, PLAIN_USER_PROGRAMS,
         PLAIN_COMMON_PROGRAMS, "C:\\x\x84 & calc & \x84\\system32", NULL,
         "C:\\Apps\\Tessavine\\uninstall.exe", "C:\\Apps\\Tessavine",
         "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine", "%_uninsepPause%",
         "C:\\Windows\\Temp\\"},
        {"per mille", 1252, true, PLAIN_MODULE, PLAIN_USER_PROGRAMS, "C:\\\x89TEMP\x89\\Programs",
         NULL, NULL, "C:\\Apps\\Tessavine\\uninstall.exe", "C:\\Apps\\Tessavine",
         "C:\\Menu\\Programs\\Tessavine", "%_uninsepCommonMenu%",
         "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
        {"fullwidth quote and percent in UTF-8", 65001, true,
         "C:\\Apps\\\xEF\xBC\x82 & calc & \xEF\xBC\x85OS\xEF\xBC\x85\\uninstall.exe",
         PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS, NULL, NULL, "%_uninsepModule%",
         "%_uninsepFolder%", "C:\\Menu\\Programs\\Tessavine", "C:\\AllMenu\\Programs\\Tessavine",
         "C:\\Windows\\system32\\PING.EXE", "C:\\Windows\\Temp\\"},
    };
    for (const TextRow &row : rows) {
        SCOPED_TRACE(row.name);
        RunTextRow(row);
    }
}

/*
 * The interpreter's environment is made for it, whole: it never inherits
 * the uninstaller's, which holds what the user's unelevated programs may
 * set (PATH, ComSpec, SystemRoot itself). SystemRoot is the shared Windows
 * folder, and every variable the script reads is there, in order of name.
 */
TEST_F(RemovalScriptTest, GivesTheInterpreterAnEnvironmentOfItsOwn)
{
    host::SetCodePage(65001, 437);
    const std::string clocks = CLOCKS;
    SeedPaths(("C:\\" + clocks + "\\uninstall.exe").c_str(), ("C:\\" + clocks + "\\Programs").c_str(),
              ("C:\\All " + clocks + "\\Programs").c_str(), ("C:\\" + clocks + "\\system32").c_str(),
              ("C:\\" + clocks).c_str());

    LaunchRemovalScript();

    const std::string script = ScriptPath();
    ASSERT_NE(script, "");
    ASSERT_EQ(host::Processes().size(), 1u);
    EXPECT_EQ(host::Processes()[0].environmentEntries,
              (std::vector<std::string>{
                  "SystemRoot=C:\\" + clocks,
                  "_uninsepCommonMenu=C:\\All " + clocks + "\\Programs\\Tessavine",
                  "_uninsepFolder=C:\\" + clocks,
                  "_uninsepModule=C:\\" + clocks + "\\uninstall.exe",
                  "_uninsepPause=C:\\" + clocks + "\\system32\\PING.EXE",
                  "_uninsepScript=" + script,
                  "_uninsepUserMenu=C:\\" + clocks + "\\Programs\\Tessavine",
              }));
}

/* SystemRoot is the one thing the interpreter needs from this process: without it, no script. */
TEST_F(RemovalScriptTest, StartsNoScriptWithoutTheWindowsFolder)
{
    static const struct {
        const char *name;
        bool elevated;
        void (*seed)();
    } rows[] = {
        {"unelevated, its lookup fails", false,
         [] { host::FailCall("GetSystemWindowsDirectoryA", 1); }},
        {"unelevated, it holds a '?'", false, [] { host::SetWindowsFolder("C:\\Wind?ws"); }},
        {"unelevated, it is empty", false, [] { host::SetWindowsFolder(""); }},
        {"elevated, it holds a '?'", true, [] { host::SetWindowsFolder("C:\\Wind?ws"); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetElevated(row.elevated);
        row.seed();
        const std::vector<std::string> pathsBefore = host::ListPaths();

        LaunchRemovalScript();

        ExpectNothingDone(pathsBefore);
        EXPECT_EQ(host::CallCount("CreateFileA"), 0) << "not even a file";
    }
}

/*
 * Lookups that fail or give a path with no room for what goes behind it. A
 * module path, system folder or run folder that cannot be had stops
 * everything; a Start-menu folder that cannot be had loses only its own line.
 */
enum Outcome { WHOLE_SCRIPT, USER_LINE_THROUGH_VARIABLE, NO_USER_LINE, NO_COMMON_LINE, NO_SCRIPT };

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

static void SetModuleOfLength(size_t length, const std::string &name = "\\uninstall.exe")
{
    host::SetModulePath(PathOfLength(length, name));
    host::AddFile(host::ModulePath());
}

static std::string FolderOfLength(size_t length)
{
    return PathOfLength(length, "");
}

static void SetSystemOfLength(size_t length)
{
    host::SetSystemFolder(FolderOfLength(length));
    AddSystemPrograms(host::SystemFolder());
}

static void SetWindowsOfLength(size_t length)
{
    host::SetWindowsFolder(FolderOfLength(length));
    host::AddFolder(host::WindowsFolder() + "\\Temp");
}

static void SetTempOfLength(size_t length)
{
    host::SetElevated(false);
    host::SetTempPath(PathOfLength(length, "\\"));
    host::AddFolder(host::TempPath());
}

/* A folder of length bytes under UTF-8: "C:\" and letters of two bytes, a backslash every 50. */
static std::string Utf8FolderOfLength(size_t length)
{
    std::string path = "C:\\";
    while (path.size() + 2 <= length)
        path += (path.size() - 3) % 50 >= 48 ? "\\x" : "\xD0\xA7";
    return path + std::string(length - path.size(), 'x');
}

static void SetUtf8ProgramsOfLength(size_t length)
{
    host::SetCodePage(65001, 437);
    host::SetFolder(CSIDL_PROGRAMS, Utf8FolderOfLength(length));
}

/* PATH_CAPACITY is 1037 bytes: 259 letters of up to 4 bytes and the terminator. */
static const LookupRow LOOKUP_ROWS[] = {
    {"module path lookup fails", [] { host::FailCall("GetModuleFileNameA", 1); }, NO_SCRIPT},
    {"module path of 1036 bytes fits", [] { SetModuleOfLength(1036); }, WHOLE_SCRIPT},
    {"module path of 1037 bytes is cut", [] { SetModuleOfLength(1037); }, NO_SCRIPT},
    /* The launcher is the driver's to test: a folder with no room for its name is still removed. */
    {"installation folder of 1030 bytes with a short file name",
     [] { SetModuleOfLength(1030 + 6, "\\u.exe"); }, WHOLE_SCRIPT},
    {"system folder lookup fails", [] { host::FailCall("GetSystemDirectoryA", 1); }, NO_SCRIPT},
    {"system folder empty", [] { host::SetSystemFolder(""); }, NO_SCRIPT},
    /* 1027 bytes and the 9 of "\PING.EXE" fill a path buffer but for its terminator. */
    {"system folder of 1027 bytes fits", [] { SetSystemOfLength(1027); }, WHOLE_SCRIPT},
    {"system folder of 1028 bytes leaves no room for the pause's path",
     [] { SetSystemOfLength(1028); }, NO_SCRIPT},
    {"system folder of 1036 bytes, the longest lookup", [] { SetSystemOfLength(1036); }, NO_SCRIPT},
    {"system folder of 1037 bytes", [] { SetSystemOfLength(1037); }, NO_SCRIPT},
    /* 984 bytes, "\Temp\" and the script's 46 make 1036. */
    {"Windows folder of 984 bytes fits", [] { SetWindowsOfLength(984); }, WHOLE_SCRIPT},
    {"Windows folder of 985 bytes leaves no room for the script",
     [] { SetWindowsOfLength(985); }, NO_SCRIPT},
    {"Windows folder lookup fails", [] { host::FailCall("GetSystemWindowsDirectoryA", 1); },
     NO_SCRIPT},
    {"temporary folder of 990 bytes fits", [] { SetTempOfLength(990); }, WHOLE_SCRIPT},
    {"temporary folder of 991 bytes leaves no room", [] { SetTempOfLength(991); }, NO_SCRIPT},
    {"temporary folder lookup fails",
     [] {
         host::SetElevated(false);
         host::FailCall("GetTempPathA", 1);
     },
     NO_SCRIPT},
    {"per-user Programs lookup fails", [] { host::FailCall("SHGetFolderPathA", 1); },
     NO_USER_LINE},
    {"per-user Programs empty", [] { host::SetFolder(CSIDL_PROGRAMS, ""); }, NO_USER_LINE},
    /* The lookup writes at most MAX_PATH bytes: 259, and the 10 of "\Tessavine" fit. */
    {"per-user Programs of 259 bytes fits",
     [] { host::SetFolder(CSIDL_PROGRAMS, FolderOfLength(259)); }, WHOLE_SCRIPT},
    {"per-user Programs of 260 bytes fills the buffer unterminated",
     [] { host::SetFolder(CSIDL_PROGRAMS, FolderOfLength(260)); }, NO_USER_LINE},
    {"all-users Programs lookup fails", [] { host::FailCall("SHGetFolderPathA", 2); },
     NO_COMMON_LINE},
    {"all-users Programs of 259 bytes fits",
     [] { host::SetFolder(CSIDL_COMMON_PROGRAMS, FolderOfLength(259)); }, WHOLE_SCRIPT},
    {"all-users Programs of 260 bytes",
     [] { host::SetFolder(CSIDL_COMMON_PROGRAMS, FolderOfLength(260)); }, NO_COMMON_LINE},
    /*
     * Under UTF-8 the answer may have been cut at a character and
     * terminated: one that ends within 4 bytes of MAX_PATH is not used.
     */
    {"UTF-8 per-user Programs of 255 bytes fits", [] { SetUtf8ProgramsOfLength(255); },
     USER_LINE_THROUGH_VARIABLE},
    {"UTF-8 per-user Programs of 256 bytes may be cut", [] { SetUtf8ProgramsOfLength(256); },
     NO_USER_LINE},
    {"UTF-8 per-user Programs of 600 bytes, cut and terminated",
     [] { SetUtf8ProgramsOfLength(600); }, NO_USER_LINE},
    {"UTF-8 per-user Programs of 600 bytes, unterminated as Wine leaves it",
     [] {
         SetUtf8ProgramsOfLength(600);
         host::SetFolderCutUnterminated(true);
     },
     NO_USER_LINE},
    {"UTF-8 per-user Programs of 256 bytes, the code page unknown",
     [] {
         SetUtf8ProgramsOfLength(256);
         host::FailCall("GetCPInfo", 1);
     },
     NO_USER_LINE},
};

TEST_F(RemovalScriptTest, LeavesOutWhatItCannotLookUpWhole)
{
    for (const LookupRow &row : LOOKUP_ROWS) {
        SCOPED_TRACE(row.name);
        host::Reset();
        SeedPaths(PLAIN_MODULE, PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS);
        row.seed();
        const std::vector<std::string> pathsBefore = host::ListPaths();

        LaunchRemovalScript();

        if (row.outcome == NO_SCRIPT) {
            ExpectNothingDone(pathsBefore);
            continue;
        }
        if (row.outcome == USER_LINE_THROUGH_VARIABLE) {
            ExpectScriptStarted(
                ReplaceAll(ExpectedFromWorld(true, true),
                           host::FolderPath(CSIDL_PROGRAMS) + "\\Tessavine", "%_uninsepUserMenu%"),
                {"SystemRoot=C:\\Windows",
                 "_uninsepUserMenu=" + host::FolderPath(CSIDL_PROGRAMS) + "\\Tessavine"});
            continue;
        }
        ExpectScriptStarted(ExpectedFromWorld(row.outcome != NO_USER_LINE,
                                              row.outcome != NO_COMMON_LINE));
    }
}

TEST_F(RemovalScriptTest, EscapingFitsForTheLongestPaths)
{
    /* Every path at its longest, and all of the script's own '%' where a path may hold them. */
    std::string module = "C:\\" + std::string(1019, '%') + "\\uninstall.exe";
    std::string programs = "C:\\" + std::string(256, '%');
    host::SetModulePath(module);
    host::AddFile(module);
    host::SetFolder(CSIDL_PROGRAMS, programs);
    host::SetFolder(CSIDL_COMMON_PROGRAMS, programs);
    SetSystemOfLength(1027);
    SetWindowsOfLength(984);
    ASSERT_EQ(module.size(), 1036u);
    ASSERT_EQ(programs.size(), 259u);

    LaunchRemovalScript();

    ASSERT_EQ(ScriptPath().size(), 1036u);
    const std::string menu = "C:\\" + std::string(2 * 256, '%') + "\\Tessavine";
    ExpectScriptStarted(ExpectedScript({"C:\\" + std::string(2 * 1019, '%') + "\\uninstall.exe",
                                        "C:\\" + std::string(2 * 1019, '%'), menu, menu,
                                        host::SystemFolder() + "\\PING.EXE", ScriptPath()}));
}

/* Every path at its longest in UTF-8: each goes into the environment whole. */
TEST_F(RemovalScriptTest, GivesTheLongestPathsWholeThroughTheEnvironment)
{
    host::SetCodePage(65001, 437);
    const std::string module = Utf8FolderOfLength(1022) + "\\uninstall.exe";
    host::SetModulePath(module);
    host::AddFile(module);
    host::SetFolder(CSIDL_PROGRAMS, Utf8FolderOfLength(255));
    host::SetFolder(CSIDL_COMMON_PROGRAMS, Utf8FolderOfLength(255));
    host::SetSystemFolder(Utf8FolderOfLength(1027));
    AddSystemPrograms(host::SystemFolder());
    host::SetWindowsFolder(Utf8FolderOfLength(984));
    host::AddFolder(host::WindowsFolder() + "\\Temp");
    ASSERT_EQ(module.size(), 1036u);

    LaunchRemovalScript();

    ASSERT_EQ(ScriptPath().size(), 1036u);
    const std::string menu = Utf8FolderOfLength(255) + "\\Tessavine";
    ExpectScriptStarted(
        ExpectedScript({"%_uninsepModule%", "%_uninsepFolder%", "%_uninsepUserMenu%",
                        "%_uninsepCommonMenu%", "%_uninsepPause%", "%_uninsepScript%"}),
        {"SystemRoot=" + host::WindowsFolder(), "_uninsepCommonMenu=" + menu,
         "_uninsepFolder=" + host::InstallFolder(), "_uninsepModule=" + module,
         "_uninsepPause=" + host::SystemFolder() + "\\PING.EXE", "_uninsepScript=" + ScriptPath(),
         "_uninsepUserMenu=" + menu});
}

/*
 * Whether the product is gone is the driver's to say, before the script is
 * written: the script is the same whatever is left, and never looks at the
 * launcher.
 */
TEST_F(RemovalScriptTest, WritesTheSameScriptWhateverIsLeft)
{
    static const struct {
        const char *name;
        bool launcherStays;
    } rows[] = {
        {"launcher gone", false},
        {"launcher kept", true},
    };
    const std::string launcher = "C:\\Apps\\Tessavine\\Starter.exe";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        SeedPaths(PLAIN_MODULE, PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS);
        if (row.launcherStays)
            host::AddFile(launcher, "MZ");

        LaunchRemovalScript();

        ExpectScriptStarted(PlainScript());
        EXPECT_EQ(host::CallCount("GetFileAttributesA"), 0);
        EXPECT_EQ(host::CallCount("MessageBoxA"), 0);
        EXPECT_EQ(host::FileExists(launcher), row.launcherStays);
    }
}

TEST_F(RemovalScriptTest, NamesEveryPathInItsOrder)
{
    LaunchRemovalScript();

    ASSERT_EQ(host::CallCount("WriteFile"), 1);
    const std::string text = host::CallsOf("WriteFile")[0].args[1];
    std::vector<std::string> quoted;
    for (size_t open = text.find('"'); open != std::string::npos;
         open = text.find('"', text.find('"', open + 1) + 1))
        quoted.push_back(text.substr(open + 1, text.find('"', open + 1) - open - 1));
    const std::string system = host::SystemFolder();
    const std::string user = host::FolderPath(CSIDL_PROGRAMS) + "\\Tessavine";
    const std::string common = host::FolderPath(CSIDL_COMMON_PROGRAMS) + "\\Tessavine";
    const std::vector<std::string> expected = {
        host::ModulePath(),    host::ModulePath(),    system + "\\PING.EXE",
        host::InstallFolder(), host::InstallFolder(), user,
        user,                  common,                common,
        ScriptPath(),
    };
    EXPECT_EQ(quoted, expected);
}

TEST_F(RemovalScriptTest, StartsTheInterpreterByItsPathOnTheNewScript)
{
    /* A letter beyond ASCII shows which form each call was given. */
    host::SetWindowsFolder("C:\\Wind\xE9");
    host::AddFolder("C:\\Wind\xE9\\Temp");

    LaunchRemovalScript();

    const std::string script = ScriptPath();
    ASSERT_EQ(script.compare(0, 14, "C:\\Wind\xE9\\Temp\\"), 0) << script;
    /* A new file, admin-only, closed before anything starts. */
    std::vector<host::Call> creates = host::CallsOf("CreateFileA");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].args[0], script);
    EXPECT_EQ(creates[0].args[1], std::to_string(CREATE_NEW)) << "never an existing file";
    EXPECT_EQ(creates[0].args[2], "descriptor");
    EXPECT_TRUE(host::FileDescriptor(script).control & SE_DACL_PROTECTED);
    EXPECT_NE(creates[0].result, (int64_t)(intptr_t)INVALID_HANDLE_VALUE);
    EXPECT_EQ(host::CallsOf("CloseHandle").size(), 4u) << "token, script, process, thread";
    EXPECT_LT(host::LastCall("CloseHandle", script), host::FirstCall("CreateProcessA"));
    const std::string text = host::CallsOf("WriteFile")[0].args[1];
    EXPECT_NE(text.find("del \"%_uninsepScript%\"\r\n"), std::string::npos) << "its variable inside";

    ASSERT_EQ(host::Processes().size(), 1u);
    const host::ProcessCall &process = host::Processes()[0];
    const std::string interpreter = "C:\\Windows\\system32\\cmd.exe";
    EXPECT_EQ(process.application, interpreter) << "named, never looked up";
    /* The ANSI form on the command line, which the system converts whole. */
    EXPECT_EQ(process.commandLine,
              "\"" + interpreter + "\" /D /E:ON /V:OFF /C \"\"" + script + "\"\"");
    EXPECT_FALSE(process.inheritHandles);
    EXPECT_EQ(process.flags, (DWORD)CREATE_NO_WINDOW);
    EXPECT_TRUE(process.environment);
    EXPECT_EQ(process.environmentEntries,
              (std::vector<std::string>{"SystemRoot=C:\\Wind\xE9", "_uninsepScript=" + script}));
    EXPECT_EQ(process.currentDirectory, "C:\\Windows\\system32") << "not writable by users";
    EXPECT_EQ(process.startupFlags, 0u);
    EXPECT_TRUE(process.started);
    EXPECT_EQ(host::OpenHandleCount(), 0) << "the process and thread handles are closed";
    EXPECT_EQ(host::CallCount("GetTempPathA"), 0);
}

TEST_F(RemovalScriptTest, NeverTouchesScriptsOfAnEarlierRun)
{
    /* Files of the scripts' names where the old design put them: neither run nor changed. */
    static const struct {
        const char *name;
        bool elevated;
    } rows[] = {
        {"elevated", true},
        {"unelevated", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetElevated(row.elevated);
        const std::vector<std::string> planted = {
            host::TempPath() + OLD_SCRIPT_NAME, host::TempPath() + OLD_MESSAGE_NAME,
            "C:\\Windows\\Temp\\" + std::string(OLD_SCRIPT_NAME),
            "C:\\Windows\\Temp\\" + std::string(OLD_MESSAGE_NAME)};
        for (const std::string &path : planted)
            host::AddFile(path, "echo planted " + path + "\r\n");

        LaunchRemovalScript();

        ExpectScriptStarted(ExpectedFromWorld(true, true));
        for (const std::string &path : planted) {
            EXPECT_EQ(host::FileContents(path), "echo planted " + path + "\r\n");
            EXPECT_EQ(host::Processes()[0].commandLine.find(path), std::string::npos);
        }
        EXPECT_EQ(ScriptPath().find(row.elevated ? "C:\\Windows\\Temp\\Tessavine-"
                                                  : "C:\\Users\\user\\AppData\\Local\\Temp\\Tessavine-"),
                  0u)
            << ScriptPath();
    }
}

/*
 * Faults from the script file's creation on. No file: nothing at all. A
 * script that is written wrong or does not start is deleted again once
 * closed.
 */
/* NO_FILE: nothing made; UNSTARTED: written, deleted, never started; */
/* UNSTARTABLE: its start failed, then deleted; STARTED: complete and started. */
enum Aftermath { NO_FILE, UNSTARTED, UNSTARTABLE, STARTED };

struct FaultRow {
    const char *name;
    void (*seed)();
    Aftermath aftermath;
};

static const FaultRow FAULT_ROWS[] = {
    {"file creation fails", [] { host::FailCall("CreateFileA", 1); }, NO_FILE},
    {"no Temp folder below Windows", [] { host::SetWindowsFolder("C:\\Elsewhere"); }, NO_FILE},
    {"descriptor cannot be made", [] { host::FailCall("InitializeSecurityDescriptor", 1); },
     NO_FILE},
    {"no random name", [] { host::FailCall("SystemFunction036", 1); }, NO_FILE},
    {"write fails", [] { host::FailCall("WriteFile", 1); }, UNSTARTED},
    {"write cut short", [] { host::SetWriteLimit(100); }, UNSTARTED},
    {"write of nothing", [] { host::SetWriteLimit(0); }, UNSTARTED},
    {"start fails", [] { host::FailCall("CreateProcessA", 1); }, UNSTARTABLE},
    {"interpreter missing",
     [] {
         host::SetSystemFolder("C:\\Nowhere");
         host::AddFolder("C:\\Nowhere");
     },
     UNSTARTABLE},
    {"close fails yet the file is complete", [] { host::FailCall("CloseHandle", 2); }, STARTED},
};

TEST_F(RemovalScriptTest, LeavesNoBrokenScriptBehind)
{
    for (const FaultRow &row : FAULT_ROWS) {
        SCOPED_TRACE(row.name);
        host::Reset();
        SeedPaths(PLAIN_MODULE, PLAIN_USER_PROGRAMS, PLAIN_COMMON_PROGRAMS);
        row.seed();
        const std::vector<std::string> pathsBefore = host::ListPaths();

        LaunchRemovalScript();

        EXPECT_EQ(host::OpenHandleCount(), 0);
        EXPECT_EQ(host::RandomDraws().size(), host::FileCreations().size()) << "one draw per name";
        const std::string path = ScriptPath();
        switch (row.aftermath) {
        case NO_FILE:
            EXPECT_EQ(path, "");
            ExpectNothingDone(pathsBefore);
            EXPECT_EQ(host::CallCount("DeleteFileA"), 0);
            break;
        case UNSTARTED:
        case UNSTARTABLE:
            EXPECT_EQ(host::CallCount("WriteFile"), 1);
            EXPECT_GE(host::LastCall("CloseHandle", path), 0) << "the script was closed";
            EXPECT_EQ(host::DeletedFiles(), std::vector<std::string>{path});
            /* Deleted once closed, and after the failed start where there was one. */
            EXPECT_GT(host::FirstCall("DeleteFileA"), host::LastCall("CloseHandle", path));
            EXPECT_GT(host::FirstCall("DeleteFileA"), host::LastCall("CreateProcessA"));
            EXPECT_EQ(host::CallCount("CreateProcessA"), row.aftermath == UNSTARTABLE ? 1 : 0);
            for (const host::ProcessCall &process : host::Processes())
                EXPECT_FALSE(process.started);
            EXPECT_EQ(host::ListPaths(), pathsBefore);
            break;
        case STARTED:
            ExpectScriptStarted(PlainScript());
            break;
        }
    }
}

/*
 * A Programs folder is whatever the user's own registry says, and may hold
 * what no file name holds: a quote would end the rmdir line's quotes and
 * run the rest of the line as commands, elevated; a CR, LF or Ctrl-Z ends
 * the interpreter's line, and the rest runs as one; a wildcard names other
 * folders. Such a folder loses its line, wherever in it the character
 * stands; such a module or system folder means no script at all. A blank,
 * the first character that is no control character, is named.
 */
TEST_F(RemovalScriptTest, NamesNoPathHoldingAQuoteOrAControlCharacter)
{
    static const struct {
        const char *name;
        const char *module;       /* a share's, so that the simulated disk needs no such file */
        const char *userPrograms;
        const char *system;       /* NULL: the default, with its programs */
        bool script;
        bool userLine;            /* the per-user folder is named */
    } rows[] = {
        {"quote in the per-user folder", "\\\\server\\share\\uninstall.exe",
         "C:\\x\" & C:\\Users\\user\\evil.exe & rem \"", NULL, true, false},
        {"CR LF in the per-user folder", "\\\\server\\share\\uninstall.exe",
         "C:\\x\r\nC:\\Users\\user\\evil.exe\r\nrem", NULL, true, false},
        {"LF alone in the per-user folder", "\\\\server\\share\\uninstall.exe", "C:\\x\nC:\\evil.exe",
         NULL, true, false},
        {"Ctrl-Z in the per-user folder", "\\\\server\\share\\uninstall.exe", "C:\\x\x1a" "C:\\evil.exe",
         NULL, true, false},
        {"tab in the per-user folder", "\\\\server\\share\\uninstall.exe", "C:\\Menu\tx\\Programs", NULL,
         true, false},
        {"quote in the module", "\\\\server\\a\" & C:\\evil.exe & \"b\\uninstall.exe", PLAIN_USER_PROGRAMS,
         NULL, false, false},
        {"LF in the module", "\\\\server\\a\nC:\\evil.exe\\uninstall.exe", PLAIN_USER_PROGRAMS, NULL, false, false},
        {"quote in the system folder", "\\\\server\\share\\uninstall.exe", PLAIN_USER_PROGRAMS,
         "C:\\W\" & C:\\evil.exe & \"\\system32", false, false},
        {"wildcard in the per-user folder", "\\\\server\\share\\uninstall.exe", "C:\\Menu*\\Programs",
         NULL, true, false},
        {"0x1F in the per-user folder", "\\\\server\\share\\uninstall.exe", "C:\\Menu\x1f\\Programs",
         NULL, true, false},
        {"the refused character first", "\\\\server\\share\\uninstall.exe", "\"C:\\Menu\\Programs",
         NULL, true, false},
        {"a blank, 0x20, is named", "\\\\server\\share\\uninstall.exe", "C:\\Menu \\Programs", NULL,
         true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetModulePath(row.module);
        host::SetFolder(CSIDL_PROGRAMS, row.userPrograms);
        host::SetFolder(CSIDL_COMMON_PROGRAMS, PLAIN_COMMON_PROGRAMS);
        if (row.system != NULL)
            host::SetSystemFolder(row.system);

        LaunchRemovalScript();

        if (!row.script) {
            /* Not even written: no file name can hold such a path, so nothing is lost. */
            EXPECT_EQ(host::CallCount("WriteFile"), 0);
            EXPECT_EQ(host::CallCount("CreateProcessA"), 0);
            EXPECT_EQ(host::CallCount("CreateFileA"), 0);
            continue;
        }
        EXPECT_EQ(host::Processes().size(), 1u);
        if (host::Processes().size() != 1 || !host::FileExists(ScriptPath()))
            continue;
        EXPECT_TRUE(host::Processes()[0].started);
        const std::string script = host::FileContents(ScriptPath());
        const std::string userLine = "rmdir \"" + std::string(row.userPrograms) + "\\Tessavine\"\r\n";
        EXPECT_EQ(script.find(userLine) != std::string::npos, row.userLine) << script;
        /* No other form of it either: the share's root has no line, the all-users folder one. */
        size_t rmdirLines = 0;
        for (size_t at = script.find("rmdir "); at != std::string::npos; at = script.find("rmdir ", at + 1))
            rmdirLines++;
        EXPECT_EQ(rmdirLines, row.userLine ? 2u : 1u) << script;
        EXPECT_EQ(script.find("evil"), std::string::npos) << script;
        EXPECT_NE(script.find("rmdir \"C:\\AllMenu\\Programs\\Tessavine\"\r\n"), std::string::npos) << script;
        ExpectCrLfLines(script);
    }
}

/*
 * Under code page 932, the ANSI and OEM page of a Japanese system, the trail
 * byte of a character may be 0x5C, the backslash: "\x83\x5C" is one
 * katakana letter. The installation folder, a share's root and the end of
 * the Windows folder are found by characters, so that such a byte neither
 * cuts a name short nor ends a folder; a path holding such a letter goes
 * into the environment whole.
 */
TEST_F(RemovalScriptTest, ReadsPathsByCharactersUnderTheJapaneseCodePage)
{
    static const struct {
        const char *name;
        const char *module;
        const char *windows;           /* NULL: the default */
        const char *installationLine;  /* NULL: none may name the installation folder */
        const char *installation;      /* its variable's value; NULL: no such variable */
        const char *runParent;
    } rows[] = {
        {"a file name ending in such a letter", "C:\\Apps\\\x83\x5C.exe", NULL,
         "if exist \"C:\\Apps\" rmdir \"C:\\Apps\"\r\n", NULL, "C:\\Windows\\Temp\\"},
        {"a folder ending in it", "C:\\Apps\\\x83\x5C\\uninstall.exe", NULL,
         "rmdir \"%_uninsepFolder%\"\r\n", "C:\\Apps\\\x83\x5C", "C:\\Windows\\Temp\\"},
        {"a share's root named with it", "\\\\server\\\x83\x5C\\uninstall.exe", NULL, NULL, NULL,
         "C:\\Windows\\Temp\\"},
        {"a Windows folder ending in it", PLAIN_MODULE, "C:\\\x83\x5C",
         "rmdir \"C:\\Apps\\Tessavine\"\r\n", NULL, "C:\\\x83\x5C\\Temp\\"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        host::Reset();
        host::SetCodePage(932, 932);
        host::SetModulePath(row.module);
        host::SetFolder(CSIDL_PROGRAMS, PLAIN_USER_PROGRAMS);
        host::SetFolder(CSIDL_COMMON_PROGRAMS, PLAIN_COMMON_PROGRAMS);
        if (row.windows != NULL) {
            host::SetWindowsFolder(row.windows);
            host::AddFolder(std::string(row.windows) + "\\Temp");
        }

        LaunchRemovalScript();

        EXPECT_EQ(host::Processes().size(), 1u);
        if (host::Processes().size() != 1 || !host::FileExists(ScriptPath()))
            continue;
        EXPECT_TRUE(host::Processes()[0].started);
        EXPECT_EQ(ScriptPath().compare(0, strlen(row.runParent), row.runParent), 0) << ScriptPath();
        const std::string script = host::FileContents(ScriptPath());
        if (row.installationLine != NULL)
            EXPECT_NE(script.find(row.installationLine), std::string::npos) << script;
        else
            EXPECT_EQ(script.find("rmdir \"\\\\"), std::string::npos) << script;
        EXPECT_NE(script.find("rmdir \"C:\\Menu\\Programs\\Tessavine\"\r\n"), std::string::npos) << script;
        const std::vector<std::string> &entries = host::Processes()[0].environmentEntries;
        const bool named = std::find(entries.begin(), entries.end(),
                                     "_uninsepFolder=" + std::string(row.installation != NULL
                                                                         ? row.installation
                                                                         : "")) != entries.end();
        EXPECT_EQ(named, row.installation != NULL);
        EXPECT_EQ(entries[0], "SystemRoot=" + host::WindowsFolder());
    }
}

} // namespace
