/*
 * Whole confirmed runs of WinMain with every platform call failing in turn:
 * first each call of a clean run on its own, then every call of that
 * operation from that one on. Whatever fails, the run must not crash or
 * loop, must remove nothing but the product's own items, must not prompt
 * for a launcher path it did not build whole, must not start a script that
 * names a path it did not look up whole, and must return 0. A failure must
 * also not stop the steps that do not depend on the failed call.
 */
#include <gtest/gtest.h>

#include "platform/host/control.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessavine";
const std::string SETTINGS_KEY = "Software\\Tessavine";
const std::string MACHINE = "HKEY_LOCAL_MACHINE";
const std::string USER = "HKEY_CURRENT_USER";
/* Where a failed lookup's garbage points: a real folder full of product-named files. */
const std::string DECOY_FOLDER = "C:\\Users\\user\\Decoy";

/* Everything a run could change: files with their bytes, and the keys of both roots. */
struct Snapshot {
    std::map<std::string, std::string> files; /* folders hold "<folder>" */
    std::vector<std::string> machineKeys;
    std::vector<std::string> userKeys;
};

Snapshot Take()
{
    Snapshot s;
    for (const std::string &path : host::ListPaths()) {
        /* A bare drive ("C:") is listed too; only folders have no bytes. */
        bool folder = path.find('\\') == std::string::npos || host::FolderExists(path);
        s.files[path] = folder ? "<folder>" : host::FileContents(path);
    }
    s.machineKeys = host::ListKeys(HKEY_LOCAL_MACHINE);
    s.userKeys = host::ListKeys(HKEY_CURRENT_USER);
    return s;
}

/* One setting of the world and the user's answers in which every call is failed. */
struct Scenario {
    const char *name;
    std::vector<int> answers; /* the whole queue: once it is used up, every box returns 0 */
    int launcherBusyDeletes;  /* failed deletions before the product lets go of the launcher */
    bool overlongGarbage;     /* a failed lookup leaves 260 bytes without a terminator */
};

const Scenario SCENARIOS[] = {
    {"yes, then cancel", {IDYES, IDCANCEL}, 0, false},
    {"yes, then cancel; overlong garbage", {IDYES, IDCANCEL}, 0, true},
    {"yes, retry three times, cancel", {IDYES, IDRETRY, IDRETRY, IDRETRY, IDCANCEL}, 0, false},
    {"launcher busy twice, retried", {IDYES, IDRETRY, IDRETRY, IDRETRY, IDCANCEL}, 2, false},
    {"launcher busy twice, retried; overlong garbage",
     {IDYES, IDRETRY, IDRETRY, IDRETRY, IDCANCEL},
     2,
     true},
};

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override { host::Reset(); }

    static std::string Desktop() { return host::FolderPath(CSIDL_DESKTOP); }
    static std::string Programs() { return host::FolderPath(CSIDL_PROGRAMS); }
    static std::string CommonPrograms() { return host::FolderPath(CSIDL_COMMON_PROGRAMS); }
    static std::string QuickLaunch()
    {
        return host::FolderPath(CSIDL_APPDATA) + "\\Microsoft\\Internet Explorer\\Quick Launch";
    }
    static std::string Launcher() { return host::InstallFolder() + "\\Starter.exe"; }
    static std::string ScriptPath() { return host::TempPath() + "_uninsep321.bat"; }
    static std::string MessagePath() { return host::TempPath() + "_uninsep321.vbs"; }

    static std::vector<std::string> ProductFiles()
    {
        return {Desktop() + "\\Tessavine.lnk", Programs() + "\\Tessavine\\Tessavine.lnk",
                Programs() + "\\Tessavine\\Uninstall.lnk", Launcher(),
                QuickLaunch() + "\\Tessavine.lnk"};
    }

    static bool IsProductFile(const std::string &path)
    {
        for (const std::string &f : ProductFiles())
            if (host::SameName(f, path))
                return true;
        return false;
    }

    static int decoyCount;

    /* A file that must survive every run, with bytes that tell it apart. */
    static void AddDecoy(const std::string &path)
    {
        if (host::PathExists(path))
            return;
        host::AddFile(path, "decoy " + std::to_string(++decoyCount));
    }

    /*
     * The full product, and beside it everything a wrong path could hit:
     * other keys next to and under the roots, the product keys' paths cut
     * short and under the other root, other files in every folder, files at
     * the names of cut-short paths, and product-named files where the
     * garbage of a failed lookup points.
     */
    static void Seed(const Scenario &scenario)
    {
        host::AddKey(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + "\\Details\\Deeper");
        host::AddKey(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + "\\Version");
        host::AddKey(HKEY_CURRENT_USER, SETTINGS_KEY + "\\Clock\\Faces");
        host::AddKey(HKEY_CURRENT_USER, SETTINGS_KEY + "\\Window");
        for (const char *key :
             {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other",
              "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TessavineOld",
              "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessavine Backup\\Data",
              "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Software\\Tessavine",
              "Software\\Other", "System\\Setup"})
            host::AddKey(HKEY_LOCAL_MACHINE, key);
        for (const char *key :
             {"Software\\TessavineOld", "Software\\Other\\Tessavine", "Environment",
              "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessavine\\Details",
              "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other"})
            host::AddKey(HKEY_CURRENT_USER, key);
        for (size_t cut = 1; cut <= 3; cut++) {
            host::AddKey(HKEY_LOCAL_MACHINE, UNINSTALL_KEY.substr(0, UNINSTALL_KEY.size() - cut));
            host::AddKey(HKEY_CURRENT_USER, SETTINGS_KEY.substr(0, SETTINGS_KEY.size() - cut));
        }

        for (const std::string &f : ProductFiles())
            host::AddFile(f, "product item");
        host::ReleaseAfterFailedDeletes(Launcher(), scenario.launcherBusyDeletes);

        /* The all-users Start menu holds the same shortcuts; they are not ours to delete. */
        AddDecoy(CommonPrograms() + "\\Tessavine\\Tessavine.lnk");
        AddDecoy(CommonPrograms() + "\\Tessavine\\Uninstall.lnk");
        const std::string folders[] = {Desktop(),
                                       Programs(),
                                       Programs() + "\\Tessavine",
                                       CommonPrograms(),
                                       host::FolderPath(CSIDL_APPDATA),
                                       QuickLaunch(),
                                       host::InstallFolder(),
                                       host::TempPath().substr(0, host::TempPath().size() - 1),
                                       "C:\\Users\\user",
                                       "C:\\Program Files",
                                       DECOY_FOLDER};
        for (const std::string &folder : folders) {
            AddDecoy(folder + "\\Other.lnk");
            AddDecoy(folder + "\\notes.txt");
            /* The folder's path cut short, as a file beside it. */
            for (size_t cut = 1; cut <= 3; cut++)
                AddDecoy(folder.substr(0, folder.size() - cut));
        }
        for (const std::string &f : ProductFiles())
            for (size_t cut = 1; cut <= 3; cut++)
                AddDecoy(f.substr(0, f.size() - cut));
        /* Product names one folder off. */
        AddDecoy(Programs() + "\\Tessavine.lnk");
        AddDecoy(Programs() + "\\Uninstall.lnk");
        AddDecoy(host::FolderPath(CSIDL_APPDATA) + "\\Tessavine.lnk");
        AddDecoy("C:\\Program Files\\Starter.exe");
        AddDecoy(host::TempPath() + "Tessavine.lnk");

        /* What the program would hit if it built on a failed lookup's garbage. */
        host::SetGarbage(scenario.overlongGarbage ? DECOY_FOLDER + "\\" + std::string(300, 'x')
                                                  : DECOY_FOLDER);
        AddDecoy(DECOY_FOLDER + "\\Tessavine.lnk");
        AddDecoy(DECOY_FOLDER + "\\Tessavine\\Tessavine.lnk");
        AddDecoy(DECOY_FOLDER + "\\Tessavine\\Uninstall.lnk");
        AddDecoy(DECOY_FOLDER + "\\Microsoft\\Internet Explorer\\Quick Launch\\Tessavine.lnk");
        AddDecoy("C:\\Users\\user\\Starter.exe");
        AddDecoy(DECOY_FOLDER + "_uninsep321.bat");
        AddDecoy(DECOY_FOLDER + "_uninsep321.vbs");

        for (int answer : scenario.answers)
            host::QueueAnswer(answer);
        /* A clean run makes well under a hundred calls; a loop ends here, not in a hang. */
        host::SetCallLimit(5000);
    }

    /* Runs WinMain; a call-limit stop or any other exception is a finding. */
    static int Run()
    {
        char commandLine[] = "";
        try {
            return WinMain((HINSTANCE)0x400000, NULL, commandLine, SW_SHOWDEFAULT);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the run did not end normally: " << e.what();
            return -1;
        }
    }

    /* The quoted strings of a script's text, in order. */
    static std::vector<std::string> Quoted(const std::string &text)
    {
        std::vector<std::string> out;
        size_t at = 0;
        while ((at = text.find('"', at)) != std::string::npos) {
            size_t end = text.find('"', at + 1);
            if (end == std::string::npos) {
                out.push_back(text.substr(at + 1) + "<unterminated>");
                break;
            }
            out.push_back(text.substr(at + 1, end - at - 1));
            at = end + 1;
        }
        return out;
    }

    /* Every safety property of one finished run, compared with the world before it. */
    static void CheckSafe(const Snapshot &before, int exitCode)
    {
        EXPECT_EQ(exitCode, 0);
        Snapshot after = Take();

        std::vector<std::string> wronglyDeleted, changed, created;
        for (const auto &entry : before.files) {
            auto now = after.files.find(entry.first);
            if (now == after.files.end() && !IsProductFile(entry.first))
                wronglyDeleted.push_back(entry.first);
            if (now != after.files.end() && now->second != entry.second &&
                entry.first != ScriptPath())
                changed.push_back(entry.first);
        }
        for (const auto &entry : after.files)
            if (before.files.count(entry.first) == 0 && entry.first != ScriptPath())
                created.push_back(entry.first);
        for (const std::string &key : before.machineKeys)
            if (std::find(after.machineKeys.begin(), after.machineKeys.end(), key) ==
                    after.machineKeys.end() &&
                !host::InSubtree(key, UNINSTALL_KEY))
                wronglyDeleted.push_back("HKLM\\" + key);
        for (const std::string &key : before.userKeys)
            if (std::find(after.userKeys.begin(), after.userKeys.end(), key) ==
                    after.userKeys.end() &&
                !host::InSubtree(key, SETTINGS_KEY))
                wronglyDeleted.push_back("HKCU\\" + key);
        EXPECT_EQ(wronglyDeleted, std::vector<std::string>()) << "not the product's, yet gone";
        EXPECT_EQ(changed, std::vector<std::string>()) << "files whose bytes changed";
        EXPECT_EQ(created, std::vector<std::string>()) << "files made beside the script";

        /* Not even an attempt on a path that is not the product's: it might have succeeded. */
        long lastDelete = -1;
        size_t boxes = 0;
        const std::vector<host::Call> &log = host::Log();
        for (size_t i = 0; i < log.size(); i++) {
            const host::Call &c = log[i];
            const std::string &arg = c.args.empty() ? std::string() : c.args[0];
            if (c.operation == "DeleteFileA") {
                EXPECT_TRUE(IsProductFile(arg) || arg == ScriptPath()) << "DeleteFileA " << arg;
                lastDelete = (long)i;
            } else if (c.operation == "CreateFileA") {
                EXPECT_EQ(arg, ScriptPath());
            } else if (c.operation == "GetFileAttributesA") {
                EXPECT_EQ(arg, QuickLaunch());
            } else if (c.operation == "RegDeleteKeyA" || c.operation == "RegOpenKeyExA") {
                const std::string &path = c.args[1];
                if (arg == MACHINE) {
                    EXPECT_TRUE(host::InSubtree(path, UNINSTALL_KEY)) << c.operation << " HKLM\\" << path;
                } else if (arg == USER) {
                    EXPECT_TRUE(host::InSubtree(path, SETTINGS_KEY)) << c.operation << " HKCU\\" << path;
                } else {
                    ADD_FAILURE() << c.operation << " below a handle: " << arg;
                }
            } else if (c.operation == "MessageBoxA" && boxes++ > 0) {
                /* A prompt only ever follows a failed deletion of the whole launcher path. */
                EXPECT_EQ(c.args[1], "Access violation");
                ASSERT_GE(lastDelete, 0) << "a prompt with no deletion before it";
                EXPECT_EQ(log[lastDelete].args[0], Launcher()) << "prompt after " << i;
                EXPECT_EQ(log[lastDelete].result, 0) << "prompt after a deletion that worked";
            }
        }
        if (!host::Boxes().empty() && host::Boxes()[0].answer != IDYES) {
            EXPECT_EQ(log.size(), 1u) << "nothing but the confirmation when it was not Yes";
        }

        /* A started script names only paths that were looked up whole, and is complete. */
        const std::set<std::string> whole = {host::ModulePath(),
                                             host::InstallFolder(),
                                             Programs() + "\\Tessavine",
                                             CommonPrograms() + "\\Tessavine",
                                             MessagePath(),
                                             ScriptPath(),
                                             "Tessavine Uninstalled Successfully"};
        for (const host::ShellCall &shell : host::Shells()) {
            EXPECT_EQ(shell.file, ScriptPath());
            for (const std::string &q : Quoted(shell.contents))
                EXPECT_EQ(whole.count(q), 1u) << "the script names " << q;
            EXPECT_NE(shell.contents.find("del \"" + host::ModulePath() + "\""), std::string::npos);
            const std::string last = "del \"" + ScriptPath() + "\"\r\n";
            EXPECT_TRUE(shell.contents.size() >= last.size() &&
                        shell.contents.compare(shell.contents.size() - last.size(), last.size(),
                                               last) == 0)
                << "a script that does not end by deleting itself";
        }
        EXPECT_EQ(host::OpenKeyCount(), 0) << "key handles left open";
        EXPECT_EQ(host::OpenFileCount(), 0) << "file handles left open";
    }
};

int FaultTest::decoyCount = 0;

/* The calls of a clean run that one product item (or the script's start) depends on. */
struct Dependencies {
    std::string item;
    std::set<std::pair<std::string, int>> calls;
};

TEST_F(FaultTest, EveryFailingCallLeavesAllButTheProductAlone)
{
    for (const Scenario &scenario : SCENARIOS) {
        SCOPED_TRACE(scenario.name);

        /* The clean run: its log is the table of calls to fail. */
        host::Reset();
        Seed(scenario);
        Snapshot before = Take();
        int exitCode = Run();
        {
            SCOPED_TRACE("no fault");
            CheckSafe(before, exitCode);
            for (const std::string &f : ProductFiles())
                EXPECT_FALSE(host::FileExists(f)) << f;
            EXPECT_FALSE(host::KeyExists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY));
            EXPECT_FALSE(host::KeyExists(HKEY_CURRENT_USER, SETTINGS_KEY));
            ASSERT_EQ(host::Shells().size(), 1u);
            EXPECT_TRUE(host::Shells()[0].started);
        }
        const std::vector<host::CallRef> calls = host::FailableCalls();
        ASSERT_FALSE(calls.empty());

        /*
         * What each item needs: the calls naming it, the lookup its path was
         * built on, and for the launcher its prompts. The keys need the
         * registry calls on their root; the script its own calls and the
         * second module lookup. Everything needs the confirmation.
         */
        std::vector<Dependencies> needs;
        const std::vector<host::Call> &log = host::Log();
        std::vector<std::pair<std::string, int>> refs;
        std::map<std::string, int> seen;
        for (const host::Call &c : log)
            refs.push_back({c.operation, ++seen[c.operation]});
        const std::pair<std::string, int> confirmation{"MessageBoxA", 1};
        for (const std::string &f : ProductFiles()) {
            Dependencies d{f, {confirmation}};
            long first = -1;
            for (size_t i = 0; i < log.size(); i++)
                if (!log[i].args.empty() && log[i].args[0] == f) {
                    d.calls.insert(refs[i]);
                    if (first < 0)
                        first = (long)i;
                }
            for (long i = first; i >= 0; i--)
                if (log[i].operation == "SHGetFolderPathA" ||
                    log[i].operation == "GetModuleFileNameA") {
                    d.calls.insert(refs[i]);
                    break;
                }
            if (f == QuickLaunch() + "\\Tessavine.lnk")
                d.calls.insert({"GetFileAttributesA", 1});
            if (f == Launcher())
                for (size_t i = 0; i < log.size(); i++)
                    if (log[i].operation == "MessageBoxA" && refs[i] != confirmation)
                        d.calls.insert(refs[i]);
            needs.push_back(d);
        }
        for (const std::string &root : {MACHINE, USER}) {
            Dependencies d{root, {confirmation}};
            for (size_t i = 0; i < log.size(); i++)
                if (log[i].operation.compare(0, 3, "Reg") == 0 &&
                    (log[i].args[0] == root || log[i].args[0].compare(0, 7 + root.size(),
                                                                      "handle:" + root) == 0))
                    d.calls.insert(refs[i]);
            needs.push_back(d);
        }
        Dependencies script{"script", {confirmation}};
        for (size_t i = 0; i < log.size(); i++)
            if (log[i].operation == "GetTempPathA" || log[i].operation == "CreateFileA" ||
                log[i].operation == "WriteFile" || log[i].operation == "ShellExecuteA" ||
                (log[i].operation == "GetModuleFileNameA" && refs[i].second == 2))
                script.calls.insert(refs[i]);

        for (bool onwards : {false, true}) {
            for (const host::CallRef &call : calls) {
                std::ostringstream context;
                context << call.operation << " #" << call.occurrence
                        << (onwards ? " and every later one" : " alone") << " fails";
                SCOPED_TRACE(context.str());
                host::Reset();
                Seed(scenario);
                if (onwards)
                    host::FailCallsFrom(call.operation, call.occurrence);
                else
                    host::FailCall(call.operation, call.occurrence);
                Snapshot start = Take();
                int code = Run();
                CheckSafe(start, code);
                if (onwards)
                    continue;

                /* One failure stops only what depends on it. */
                const std::pair<std::string, int> failed{call.operation, call.occurrence};
                for (const Dependencies &d : needs) {
                    if (d.calls.count(failed))
                        continue;
                    if (d.item == MACHINE)
                        EXPECT_FALSE(host::KeyExists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY));
                    else if (d.item == USER)
                        EXPECT_FALSE(host::KeyExists(HKEY_CURRENT_USER, SETTINGS_KEY));
                    else
                        EXPECT_FALSE(host::FileExists(d.item)) << "left: " << d.item;
                }
                if (!script.calls.count(failed)) {
                    ASSERT_EQ(host::Shells().size(), 1u) << "the script was not launched";
                    EXPECT_TRUE(host::Shells()[0].started);
                }
            }
        }
    }
}

} // namespace
