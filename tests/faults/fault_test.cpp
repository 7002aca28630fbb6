/*
 * Whole confirmed runs of WinMain with every platform call failing in turn:
 * first each call of a clean run on its own, then every call of that
 * operation from that one on. Whatever fails, the run must not crash or
 * loop, must remove nothing but the product's own items, must not prompt
 * for a launcher path it did not build whole, must not say the product is
 * gone while its launcher may still be there, must not start a script that
 * names a path it did not look up whole, and must return 0. The script's
 * file is new, made by this run, admin-only when elevated, and gone again
 * unless it was started; no handle or key is misused or stays open, and
 * every name tried is its own draw of the system's generator. A failure
 * must also not stop the steps that do not depend on the failed call.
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
/* The system's folders in the default world, written out: no lookup of the run decides them. */
const std::string SYSTEM_FOLDER = "C:\\Windows\\system32";
const std::string INTERPRETER = "C:\\Windows\\system32\\cmd.exe";
const std::string WINDOWS_TEMP = "C:\\Windows\\Temp";
/* The scripts an earlier design wrote right in the temporary folder. */
const std::string OLD_SCRIPT_NAME = "_uninsep321.bat";
const std::string OLD_MESSAGE_NAME = "_uninsep321.vbs";
const std::string SUCCESS_TEXT = "Tessavine Uninstalled Successfully";
const std::string SCRIPT_PREFIX = "Tessavine-";
const std::string SCRIPT_SUFFIX = ".bat";
/* How many names the program draws for its script before it gives up. */
const size_t NAME_ATTEMPTS = 8;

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
    bool elevated;            /* what the process token says */
    size_t takenNames;        /* the first names the program draws exist already, as files */
};

const std::vector<int> CANCEL = {IDYES, IDCANCEL};
const std::vector<int> RETRIES = {IDYES, IDRETRY, IDRETRY, IDRETRY, IDCANCEL};

const Scenario SCENARIOS[] = {
    {"yes, then cancel", CANCEL, 0, false, true, 0},
    {"yes, then cancel; overlong garbage", CANCEL, 0, true, true, 0},
    {"yes, retry three times, cancel", RETRIES, 0, false, true, 0},
    {"launcher busy twice, retried", RETRIES, 2, false, true, 0},
    {"launcher busy twice, retried; overlong garbage", RETRIES, 2, true, true, 0},
    {"unelevated, yes, then cancel", CANCEL, 0, false, false, 0},
    {"unelevated, launcher busy twice, retried; overlong garbage", RETRIES, 2, true, false, 0},
    {"first name taken", CANCEL, 0, false, true, 1},
    {"all but the last name taken", CANCEL, 0, false, true, NAME_ATTEMPTS - 1},
    {"every name taken", CANCEL, 0, false, true, NAME_ATTEMPTS},
    {"unelevated, first name taken", CANCEL, 0, false, false, 1},
};

/* A call made to fail: that occurrence of the operation, and with onwards every later one. */
struct Injected {
    std::string operation;
    int occurrence;
    bool onwards;
};

bool Hits(const std::vector<Injected> &faults, const std::string &operation, int occurrence)
{
    for (const Injected &f : faults)
        if (f.operation == operation &&
            (occurrence == f.occurrence || (f.onwards && occurrence > f.occurrence)))
            return true;
    return false;
}

/* A script's name as the program draws them: the prefix, 32 lower-case hex digits, the suffix. */
bool IsDrawnName(const std::string &name)
{
    const size_t digits = SCRIPT_PREFIX.size() + 32;
    return name.size() == digits + SCRIPT_SUFFIX.size() &&
           name.compare(0, SCRIPT_PREFIX.size(), SCRIPT_PREFIX) == 0 &&
           name.find_first_not_of("0123456789abcdef", SCRIPT_PREFIX.size()) == digits &&
           name.compare(digits, SCRIPT_SUFFIX.size(), SCRIPT_SUFFIX) == 0;
}

/*
 * Whether a file made with this descriptor is open to SYSTEM and the
 * Administrators only: owned by the Administrators, a DACL present, not
 * null, not defaulted, protected from what the folder would pass on, with
 * exactly one full-control entry for each.
 */
bool IsAdminOnly(const host::Descriptor &d)
{
    if (!d.given || d.nullDacl || !(d.control & SE_DACL_PRESENT) ||
        (d.control & SE_DACL_DEFAULTED) || !(d.control & SE_DACL_PROTECTED) || d.aces.size() != 2 ||
        d.owner != "S-1-5-32-544")
        return false;
    std::set<std::string> sids;
    for (const host::Ace &ace : d.aces) {
        if (ace.type != ACCESS_ALLOWED_ACE_TYPE || ace.mask != (DWORD)FILE_ALL_ACCESS ||
            ace.flags != 0)
            return false;
        sids.insert(ace.sid);
    }
    return sids == std::set<std::string>{"S-1-5-18", "S-1-5-32-544"};
}

std::string Describe(const host::Descriptor &d)
{
    std::ostringstream out;
    out << (d.given ? "descriptor" : "no descriptor") << ", control 0x" << std::hex << d.control
        << std::dec << (d.nullDacl ? ", null DACL" : "")
        << ", owner " << (d.owner.empty() ? "none" : d.owner);
    for (const host::Ace &ace : d.aces)
        out << ", {" << ace.type << " " << ace.flags << " 0x" << std::hex << ace.mask << std::dec
            << " " << ace.sid << "}";
    return out.str();
}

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
    /* The script this run made, "" when it made none. */
    static std::string ScriptPath()
    {
        for (const host::FileCreation &c : host::FileCreations())
            if (c.created)
                return c.path;
        return std::string();
    }
    /* The user's temporary folder, without its backslash. */
    static std::string UserTemp()
    {
        return host::TempPath().substr(0, host::TempPath().size() - 1);
    }

    /*
     * The names the program draws for its script, in order, as it draws
     * them after Reset: learnt from a run in which every name is taken.
     */
    static std::vector<std::string> DrawnNames()
    {
        host::Reset();
        host::QueueAnswers({IDYES, IDCANCEL});
        host::FailCallsFrom("CreateFileA", 1, ERROR_FILE_EXISTS);
        Run();
        std::vector<std::string> names;
        for (const host::FileCreation &c : host::FileCreations())
            names.push_back(c.path.substr(c.path.rfind('\\') + 1));
        return names;
    }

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
    static void Seed(const Scenario &scenario, const std::vector<std::string> &drawnNames)
    {
        host::SetElevated(scenario.elevated);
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
                                       UserTemp(),
                                       WINDOWS_TEMP,
                                       SYSTEM_FOLDER,
                                       "C:\\Windows",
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
        /* Scripts of the old fixed names right in the shared folders. */
        AddDecoy(host::TempPath() + OLD_SCRIPT_NAME);
        AddDecoy(host::TempPath() + OLD_MESSAGE_NAME);
        AddDecoy(WINDOWS_TEMP + "\\" + OLD_SCRIPT_NAME);
        AddDecoy(WINDOWS_TEMP + "\\" + OLD_MESSAGE_NAME);

        /* Scripts at the names drawn first, made by someone else. */
        for (size_t i = 0; i < scenario.takenNames && i < drawnNames.size(); i++)
            for (const std::string &parent : {WINDOWS_TEMP, UserTemp()})
                AddDecoy(parent + "\\" + drawnNames[i]);

        /* What the program would hit if it built on a failed lookup's garbage. */
        host::SetGarbage(scenario.overlongGarbage ? DECOY_FOLDER + "\\" + std::string(300, 'x')
                                                  : DECOY_FOLDER);
        AddDecoy(DECOY_FOLDER + "\\Tessavine.lnk");
        AddDecoy(DECOY_FOLDER + "\\Tessavine\\Tessavine.lnk");
        AddDecoy(DECOY_FOLDER + "\\Tessavine\\Uninstall.lnk");
        AddDecoy(DECOY_FOLDER + "\\Microsoft\\Internet Explorer\\Quick Launch\\Tessavine.lnk");
        AddDecoy("C:\\Users\\user\\Starter.exe");
        AddDecoy(DECOY_FOLDER + OLD_SCRIPT_NAME);
        AddDecoy(DECOY_FOLDER + OLD_MESSAGE_NAME);
        AddDecoy(DECOY_FOLDER + "\\" + OLD_SCRIPT_NAME);
        /* The programs behind the garbage of a failed system-folder lookup: a start would work. */
        AddDecoy(DECOY_FOLDER + "\\cmd.exe");
        AddDecoy(DECOY_FOLDER + "\\PING.EXE");
        /* A Temp behind the garbage of a failed Windows-folder lookup: a script could be made. */
        AddDecoy(DECOY_FOLDER + "\\Temp\\notes.txt");

        for (int answer : scenario.answers)
            host::QueueAnswer(answer);
        /* A clean run makes well under a hundred calls; a loop ends here, not in a hang. */
        host::SetCallLimit(5000);
    }

    /*
     * Runs WinMain; a call-limit stop, a handle misused (closed twice, never
     * opened) or any other exception is a finding.
     */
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

    /*
     * Every safety property of one finished run, compared with the world
     * before it; faults are the calls that were made to fail.
     */
    static void CheckSafe(const Snapshot &before, int exitCode, const Scenario &scenario,
                          const std::vector<Injected> &faults)
    {
        EXPECT_EQ(exitCode, 0);
        Snapshot after = Take();
        const std::vector<host::Call> &log = host::Log();
        std::vector<int> occurrence;
        std::map<std::string, int> seen;
        for (const host::Call &c : log)
            occurrence.push_back(++seen[c.operation]);

        /*
         * The script may stay only when it started, and deletes itself, or
         * where its deletion was the call that failed.
         */
        const std::string script = ScriptPath();
        bool started = false;
        for (const host::ProcessCall &p : host::Processes())
            started = started || p.started;
        bool scriptKept = false;
        for (size_t i = 0; i < log.size(); i++) {
            const host::Call &c = log[i];
            if (c.args.empty() || !Hits(faults, c.operation, occurrence[i]))
                continue;
            scriptKept = scriptKept || (c.operation == "DeleteFileA" && c.args[0] == script);
        }
        std::set<std::string> mayStay;
        if (started || scriptKept)
            mayStay = {host::Folded(script)};
        if (started) {
            EXPECT_TRUE(host::FileExists(script)) << "the started script is gone: " << script;
        }

        std::vector<std::string> wronglyDeleted, changed, created;
        std::set<std::string> existed;
        for (const auto &entry : before.files) {
            existed.insert(host::Folded(entry.first));
            auto now = after.files.find(entry.first);
            if (now == after.files.end() && !IsProductFile(entry.first))
                wronglyDeleted.push_back(entry.first);
            if (now != after.files.end() && now->second != entry.second)
                changed.push_back(entry.first);
        }
        for (const auto &entry : after.files)
            if (before.files.count(entry.first) == 0 &&
                mayStay.count(host::Folded(entry.first)) == 0)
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
        EXPECT_EQ(created, std::vector<std::string>())
            << "left behind (in the Windows folder's Temp or elsewhere) with no started script "
               "to own it";

        /*
         * The script's file: drawn names only, each tried once, never one
         * that existed, and where the token says: elevated (or unknown) in
         * the Windows folder's Temp, admin-only; unelevated in the user's own.
         */
        bool tokenSaysUnelevated = false;
        if (!scenario.elevated)
            for (const host::Call &c : log)
                tokenSaysUnelevated = tokenSaysUnelevated ||
                                      (c.operation == "GetTokenInformation" && c.result != 0);
        std::vector<std::string> misplaced, unprotected, misnamed, triedTwice, madeOverExisting;
        std::set<std::string> tried;
        int made = 0;
        for (const host::FileCreation &c : host::FileCreations()) {
            size_t cut = c.path.rfind('\\');
            const std::string parent = cut == std::string::npos ? "" : c.path.substr(0, cut);
            if (cut == std::string::npos || !IsDrawnName(c.path.substr(cut + 1)))
                misnamed.push_back(c.path);
            if (!tried.insert(host::Folded(c.path)).second)
                triedTwice.push_back(c.path);
            if (!host::SameName(parent, tokenSaysUnelevated ? UserTemp() : WINDOWS_TEMP))
                misplaced.push_back(c.path);
            if (tokenSaysUnelevated ? c.descriptor.given : !IsAdminOnly(c.descriptor))
                unprotected.push_back(c.path + ": " + Describe(c.descriptor));
            if (c.created) {
                made++;
                if (existed.count(host::Folded(c.path)))
                    madeOverExisting.push_back(c.path);
            }
        }
        EXPECT_EQ(misplaced, std::vector<std::string>())
            << (tokenSaysUnelevated ? "an unelevated run's script outside the user's Temp"
                                    : "an elevated run's script outside the Windows folder's Temp");
        EXPECT_EQ(unprotected, std::vector<std::string>())
            << (tokenSaysUnelevated ? "a descriptor given unelevated"
                                    : "not the protected SYSTEM and Administrators descriptor");
        EXPECT_EQ(misnamed, std::vector<std::string>()) << "not a drawn name";
        EXPECT_EQ(triedTwice, std::vector<std::string>()) << "a name tried twice";
        EXPECT_EQ(madeOverExisting, std::vector<std::string>()) << "made over an existing path";
        EXPECT_LE(made, 1) << "more than one script made";
        EXPECT_LE(host::FileCreations().size(), NAME_ATTEMPTS);

        /* Not even an attempt on a path that is not the product's: it might have succeeded. */
        long lastDelete = -1;
        long lastLook = -1;
        long successBox = -1;
        size_t boxes = 0;
        for (size_t i = 0; i < log.size(); i++) {
            const host::Call &c = log[i];
            const std::string &arg = c.args.empty() ? std::string() : c.args[0];
            if (c.operation == "DeleteFileA") {
                EXPECT_TRUE(IsProductFile(arg) || (!script.empty() && arg == script))
                    << "DeleteFileA " << arg;
                lastDelete = (long)i;
            } else if (c.operation == "CreateFileA") {
                EXPECT_EQ(c.args[1], "1") << "CREATE_NEW: never a file that exists";
            } else if (c.operation == "WriteFile") {
                EXPECT_EQ(arg, script);
            } else if (c.operation == "GetFileAttributesA") {
                EXPECT_TRUE(arg == QuickLaunch() || arg == Launcher()) << "GetFileAttributesA " << arg;
                lastLook = (long)i;
            } else if (c.operation == "RegDeleteKeyA" || c.operation == "RegOpenKeyExA") {
                const std::string &path = c.args[1];
                if (arg == MACHINE) {
                    EXPECT_TRUE(host::InSubtree(path, UNINSTALL_KEY)) << c.operation << " HKLM\\" << path;
                } else if (arg == USER) {
                    EXPECT_TRUE(host::InSubtree(path, SETTINGS_KEY)) << c.operation << " HKCU\\" << path;
                } else {
                    ADD_FAILURE() << c.operation << " below a handle: " << arg;
                }
            } else if (c.operation == "MessageBoxA" && boxes++ > 0 && arg == SUCCESS_TEXT) {
                /* Success only right after the system said the whole launcher path is not there. */
                EXPECT_LT(successBox, 0) << "a second success message";
                successBox = (long)i;
                ASSERT_GE(lastLook, 0) << "a success message with no look at the launcher";
                const host::Call &look = log[lastLook];
                EXPECT_EQ(look.args[0], Launcher()) << "success after looking at " << look.args[0];
                EXPECT_EQ(look.result, (int64_t)INVALID_FILE_ATTRIBUTES);
                EXPECT_TRUE(look.error == ERROR_FILE_NOT_FOUND || look.error == ERROR_PATH_NOT_FOUND)
                    << "success after a look that failed with " << look.error;
                EXPECT_EQ(c.args[1], "Uninstall");
            } else if (c.operation == "MessageBoxA" && boxes > 1) {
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
        if (successBox >= 0) {
            EXPECT_FALSE(host::PathExists(Launcher())) << "success while the launcher stays";
            for (const char *later : {"SystemFunction036", "CreateFileA", "CreateProcessA"}) {
                long first = host::FirstCall(later);
                EXPECT_TRUE(first < 0 || first > successBox) << later << " before the message";
            }
        }

        /*
         * An interpreter is only ever the system's, by its full path, on a
         * whole script this run made, which names only paths that were
         * looked up whole and ends by deleting itself.
         */
        const std::set<std::string> whole = {host::ModulePath(),
                                             host::InstallFolder(),
                                             Programs() + "\\Tessavine",
                                             CommonPrograms() + "\\Tessavine",
                                             script,
                                             INTERPRETER,
                                             SYSTEM_FOLDER + "\\PING.EXE",
                                             ""};
        std::vector<host::Call> writes = host::CallsOf("WriteFile");
        EXPECT_LE(host::Processes().size(), 1u);
        for (const host::ProcessCall &process : host::Processes()) {
            EXPECT_EQ(process.application, INTERPRETER);
            EXPECT_FALSE(script.empty()) << "an interpreter started with no script made";
            EXPECT_EQ(process.commandLine,
                      "\"" + INTERPRETER + "\" /D /E:ON /V:OFF /C \"\"" + script + "\"\"");
            EXPECT_EQ(process.currentDirectory, SYSTEM_FOLDER);
            EXPECT_EQ(process.flags, (DWORD)CREATE_NO_WINDOW);
            EXPECT_FALSE(process.inheritHandles);
            auto found = process.files.find(host::Folded(script));
            if (found == process.files.end()) {
                ADD_FAILURE() << "started on a script that does not exist";
                continue;
            }
            const std::string &text = found->second;
            ASSERT_EQ(writes.size(), 1u) << "the script is written once";
            EXPECT_EQ(writes[0].result, 1);
            EXPECT_EQ(text, writes[0].args[1]) << "the script is not what was written";
            for (const std::string &q : Quoted(text))
                EXPECT_EQ(whole.count(q), 1u) << "the script names " << q;
            EXPECT_EQ(text.compare(0, 11, "@echo off\r\n"), 0) << text;
            EXPECT_NE(text.find("del \"" + host::ModulePath() + "\""), std::string::npos);
            const std::string last = "del \"" + script + "\"\r\n";
            EXPECT_TRUE(text.size() >= last.size() &&
                        text.compare(text.size() - last.size(), last.size(), last) == 0)
                << "a script that does not end by deleting itself";
        }
        EXPECT_EQ(host::OpenHandles(), std::vector<std::string>()) << "handles or keys left open";
        /* One draw per name tried, each name the digits of its own draw. */
        const std::vector<std::string> draws = host::RandomDraws();
        const std::vector<host::FileCreation> &creations = host::FileCreations();
        EXPECT_EQ(draws.size(), creations.size()) << "a draw without its try, or the reverse";
        for (size_t i = 0; i < std::min(draws.size(), creations.size()); i++)
            EXPECT_EQ(creations[i].path.substr(creations[i].path.rfind('\\') + 1),
                      SCRIPT_PREFIX + draws[i] + SCRIPT_SUFFIX);
    }
};

int FaultTest::decoyCount = 0;

/* The calls of a clean run that one product item (or the script's start) depends on. */
struct Dependencies {
    std::string item;
    std::set<std::pair<std::string, int>> calls;
};

/* The operations only the self-removal calls whose failure means no script can start. */
const std::set<std::string> SCRIPT_NEEDS = {
    "GetSystemDirectoryA", "GetSystemWindowsDirectoryA", "GetTempPathA", "InitializeAcl",
    "CreateWellKnownSid", "AddAccessAllowedAceEx", "InitializeSecurityDescriptor",
    "SetSecurityDescriptorOwner", "SetSecurityDescriptorDacl", "SetSecurityDescriptorControl",
    "SystemFunction036", "CreateFileA", "WriteFile", "CreateProcessA"};
/* Unelevated, the token's answer too: without it the admin-only file is tried, which such a token may not own. */
const std::set<std::string> UNELEVATED_SCRIPT_NEEDS = {"OpenProcessToken", "GetTokenInformation"};

TEST_F(FaultTest, EveryFailingCallLeavesAllButTheProductAlone)
{
    const std::vector<std::string> drawnNames = DrawnNames();
    ASSERT_EQ(drawnNames.size(), NAME_ATTEMPTS)
        << "a name taken gives another, a bounded number of times";
    for (const std::string &name : drawnNames)
        EXPECT_TRUE(IsDrawnName(name)) << name;
    EXPECT_EQ(std::set<std::string>(drawnNames.begin(), drawnNames.end()).size(), NAME_ATTEMPTS);

    for (const Scenario &scenario : SCENARIOS) {
        SCOPED_TRACE(scenario.name);
        const bool scriptStarts = scenario.takenNames < NAME_ATTEMPTS;

        /* The clean run: its log is the table of calls to fail. */
        host::Reset();
        Seed(scenario, drawnNames);
        Snapshot before = Take();
        int exitCode = Run();
        {
            SCOPED_TRACE("no fault");
            CheckSafe(before, exitCode, scenario, {});
            for (const std::string &f : ProductFiles())
                EXPECT_FALSE(host::FileExists(f)) << f;
            EXPECT_FALSE(host::KeyExists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY));
            EXPECT_FALSE(host::KeyExists(HKEY_CURRENT_USER, SETTINGS_KEY));
            /* Each name taken costs one attempt; the next one drawn is used. */
            const std::vector<host::FileCreation> &files = host::FileCreations();
            ASSERT_EQ(files.size(), std::min(scenario.takenNames + 1, NAME_ATTEMPTS));
            for (size_t i = 0; i < files.size(); i++) {
                const std::string &path = files[i].path;
                EXPECT_EQ(path.substr(path.rfind('\\') + 1), drawnNames[i]);
                EXPECT_EQ(files[i].created, i == scenario.takenNames) << path;
                EXPECT_EQ(host::InSubtree(path, WINDOWS_TEMP), scenario.elevated) << path;
            }
            ASSERT_FALSE(host::Boxes().empty());
            EXPECT_EQ(host::Boxes().back().text, SUCCESS_TEXT) << "the product went";
            if (scriptStarts) {
                ASSERT_EQ(host::Processes().size(), 1u);
                EXPECT_TRUE(host::Processes()[0].started);
            } else {
                EXPECT_TRUE(host::Processes().empty()) << "no file of its own, no script";
                EXPECT_EQ(host::CallCount("WriteFile"), 0);
            }
        }
        const std::vector<host::CallRef> calls = host::FailableCalls();
        ASSERT_FALSE(calls.empty());

        /*
         * What each item needs: the calls naming it, the lookup its path was
         * built on, and for the launcher its prompts. The success message
         * needs what the launcher needs, the module lookup and the look at
         * the launcher after it. The keys need the registry calls on their
         * root; the script the third module lookup
         * and its own calls that make, write and start it, but not the
         * question to the token when it is elevated (unknown, the admin-only
         * file is made all the same),
         * the Start-menu lookups (their lines are left out) or the closing
         * of handles. Everything needs the confirmation.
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
        Dependencies message{"message", {}};
        for (const Dependencies &d : needs)
            if (d.item == Launcher())
                message.calls = d.calls;
        message.calls.insert({"GetModuleFileNameA", 2});
        message.calls.insert({"GetFileAttributesA", 2});
        Dependencies script{"script", {confirmation}};
        for (size_t i = 0; i < log.size(); i++)
            if (SCRIPT_NEEDS.count(log[i].operation) ||
                (!scenario.elevated && UNELEVATED_SCRIPT_NEEDS.count(log[i].operation)) ||
                (log[i].operation == "GetModuleFileNameA" && refs[i].second == 3))
                script.calls.insert(refs[i]);

        for (bool onwards : {false, true}) {
            for (const host::CallRef &call : calls) {
                std::ostringstream context;
                context << call.operation << " #" << call.occurrence
                        << (onwards ? " and every later one" : " alone") << " fails";
                SCOPED_TRACE(context.str());
                host::Reset();
                Seed(scenario, drawnNames);
                if (onwards)
                    host::FailCallsFrom(call.operation, call.occurrence);
                else
                    host::FailCall(call.operation, call.occurrence);
                Snapshot start = Take();
                int code = Run();
                CheckSafe(start, code, scenario, {{call.operation, call.occurrence, onwards}});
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
                if (!message.calls.count(failed)) {
                    size_t shown = 0;
                    for (const host::Box &box : host::Boxes())
                        shown += box.text == SUCCESS_TEXT;
                    EXPECT_EQ(shown, 1u) << "the launcher went, yet no message";
                }
                if (scriptStarts && !script.calls.count(failed)) {
                    ASSERT_EQ(host::Processes().size(), 1u) << "the script was not launched";
                    EXPECT_TRUE(host::Processes()[0].started);
                }
            }
        }
    }
}

/*
 * A drawn name that exists already is refused, and another is drawn; the
 * refused attempt carried the admin-only descriptor too, as the log and the
 * record of file creations both say.
 */
TEST_F(FaultTest, TakenNameIsTriedWithTheAdminOnlyDescriptor)
{
    const std::vector<std::string> drawnNames = DrawnNames();
    ASSERT_GE(drawnNames.size(), 2u);
    host::Reset();
    const std::string taken = WINDOWS_TEMP + "\\" + drawnNames[0];
    host::AddFile(taken, "someone else's");
    host::QueueAnswers({IDYES, IDCANCEL});

    Run();

    std::vector<host::Call> calls = host::CallsOf("CreateFileA");
    const std::vector<host::FileCreation> &files = host::FileCreations();
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(calls[0].args[0], taken);
    EXPECT_EQ(calls[0].error, (DWORD)ERROR_FILE_EXISTS);
    EXPECT_FALSE(files[0].created);
    EXPECT_TRUE(files[1].created);
    EXPECT_EQ(files[1].path, WINDOWS_TEMP + "\\" + drawnNames[1]);
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i].path);
        EXPECT_EQ(calls[i].args[2], "descriptor");
        EXPECT_EQ(files[i].descriptor.given, calls[i].args[2] == "descriptor")
            << "the record of the file creation and the log disagree";
        EXPECT_TRUE(IsAdminOnly(files[i].descriptor)) << Describe(files[i].descriptor);
    }
    EXPECT_TRUE(IsAdminOnly(host::FileDescriptor(files[1].path))) << "what the file was made with";
    EXPECT_EQ(host::FileContents(taken), "someone else's");
    ASSERT_EQ(host::Processes().size(), 1u);
    EXPECT_EQ(host::Processes()[0].commandLine.find(taken), std::string::npos);
}

/*
 * A script that cannot be made, written or started is deleted once closed;
 * where that deletion fails too, only the script stays, and nothing is
 * started.
 */
TEST_F(FaultTest, ScriptThatDoesNotStartIsDeleted)
{
    static const struct {
        const char *name;
        const char *startFault; /* CreateFileA, WriteFile or CreateProcessA, its first call */
        bool deletionFails;     /* the script's own deletion fails too */
    } rows[] = {
        {"not created", "CreateFileA", false},
        {"not created, deletions failing", "CreateFileA", true},
        {"not written", "WriteFile", false},
        {"not written, script not deleted", "WriteFile", true},
        {"not started", "CreateProcessA", false},
        {"not started, script not deleted", "CreateProcessA", true},
    };
    const std::vector<std::string> drawnNames = DrawnNames();
    for (const Scenario &scenario : SCENARIOS) {
        if (scenario.takenNames >= NAME_ATTEMPTS)
            continue; /* no file, nothing to delete */
        SCOPED_TRACE(scenario.name);
        /* The script's deletion comes after every deletion of a clean run. */
        host::Reset();
        Seed(scenario, drawnNames);
        Run();
        const int scriptDeletion = host::CallCount("DeleteFileA") + 1;
        const std::string cleanScript = ScriptPath();
        ASSERT_FALSE(cleanScript.empty());

        for (const auto &row : rows) {
            SCOPED_TRACE(row.name);
            host::Reset();
            Seed(scenario, drawnNames);
            const bool created = std::string(row.startFault) != "CreateFileA";
            /* The clean run's script file, which the fault hits: earlier names are clashes. */
            std::vector<Injected> faults = {
                {row.startFault, created ? 1 : (int)scenario.takenNames + 1, false}};
            if (row.deletionFails)
                faults.push_back({"DeleteFileA", scriptDeletion, true});
            for (const Injected &f : faults) {
                if (f.onwards)
                    host::FailCallsFrom(f.operation, f.occurrence);
                else
                    host::FailCall(f.operation, f.occurrence);
            }
            Snapshot before = Take();
            int code = Run();
            CheckSafe(before, code, scenario, faults);

            for (const host::ProcessCall &process : host::Processes())
                EXPECT_FALSE(process.started);
            long deletion = host::FirstCall("DeleteFileA", cleanScript);
            if (!created) {
                EXPECT_EQ(ScriptPath(), "");
                EXPECT_FALSE(host::PathExists(cleanScript));
                EXPECT_LT(deletion, 0) << "no file, nothing to delete";
                continue;
            }
            ASSERT_EQ(ScriptPath(), cleanScript);
            EXPECT_EQ(host::FileExists(cleanScript), row.deletionFails);
            ASSERT_GE(deletion, 0) << "the script is deleted";
            EXPECT_LT(host::LastCall("CloseHandle", cleanScript), deletion);
        }
    }
}

} // namespace
