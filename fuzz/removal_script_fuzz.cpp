/*
 * Fuzzes LaunchRemovalScript on the simulated Windows, with an oracle of its
 * own: the script the interpreter would run is read back by script_reader
 * (which shares nothing with the code that builds it) and every line is
 * held against the script's form, every path against what the lookups gave.
 *
 * An input chooses, in this order (fuzz/make_seeds.py writes them):
 *   a byte of settings  bit 0 unelevated; bits 1-2 the code page (437, 850,
 *                       932, 932); bit 3 no Temp in the Windows folder; bit 4
 *                       no cmd.exe, bit 5 no PING.EXE in the system folder;
 *                       bit 6 no temporary folder; bit 7 names taken
 *   a byte              the random source's seed
 *   a byte, with bit 7  the names taken: another program's files (folders
 *                       when bit 4 is set) already hold the names of the
 *                       first b % 16 draws in the script's folder
 *   six paths           the module, the user's and the all-users Programs
 *                       folder, the system folder, the Windows folder and the
 *                       temporary folder: a mode byte (0 the default layout's,
 *                       1 the lookup fails, 2 the path given, 3 the path given
 *                       and made at least 260 bytes long, cut short by its
 *                       lookup), then the path's pieces up to a 0 byte: a
 *                       byte of 5 or more stands for itself; 1 n, n raw bytes;
 *                       2 n c, c n times; 3 k, the k-th word of WORDS; 4 n c,
 *                       c up to a length of 240 + n % 32; a path ends at its
 *                       first NUL, and a system, Windows or temporary folder
 *                       that is not absolute gets "C:\" before it, as the real
 *                       calls give full paths
 *   faults, to the end  three bytes each: the operation (OPERATIONS), the
 *                       call (1 + b % 8, and every later one when b >= 128)
 *                       and the error it reports (ERRORS); or a write limit
 *
 * The oracle works out from the input alone what each lookup gives and
 * whether each path can be named faithfully (by the reader's own tables of
 * the code pages: every character the OEM page's same character; no
 * wildcard, quote or line end), and from that which lines the script must
 * have. Then: a script runs only when every path it needs can be named, and
 * must run when nothing stood in its way; every file tried is a new one
 * (CREATE_NEW), in the script's folder, named by the draw just before it and
 * by no other, given the admin-only descriptor when elevated and none
 * otherwise, and another is tried only after a name clash, eight at most;
 * no file that was there is emptied or reused. A script that runs is the
 * one file made, it keeps that descriptor, and every line is the form's, in
 * its place, each quoted path the OEM form of the path expected (by the
 * simulation's OEM-to-ANSI table and by the reader's), the last deleting
 * the script itself with nothing after it, the reader's verdict the form's
 * actions; one interpreter is started by its path, hidden, in the system
 * folder, with the command line "<system>\cmd.exe" /D /E:ON /V:OFF /C
 * ""<script>""; the script is whole when it starts and stays. When none
 * runs, no file of the run stays (unless its deletion was failed). Started
 * or not, no handle is misused (closed twice, never opened) or left open.
 *
 * A finding prints what did not hold and aborts, so libFuzzer keeps the input.
 */
#include "removal_script_fuzz.h"

#include "platform/host/control.h"
#include "selfremove/selfremove.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

/* The fixed names as the form spells them, written here apart from the program's names.h. */
const char *const PRODUCT = "Tessavine";
const char *const SCRIPT_PREFIX = "Tessavine-";
const char *const SCRIPT_SUFFIX = ".bat";
const size_t SCRIPT_DIGITS = 32;
const size_t DRAW_BYTES = 16;
const int NAME_TRIES = 8;
const size_t PATH_ROOM = 259; /* the longest path a MAX_PATH buffer holds whole */

struct Finding : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string &what)
{
    throw Finding(what);
}

/* Pieces of paths that matter to the interpreter, the code pages or the file system. */
const char *const WORDS[] = {
    "C:\\", "D:\\", "\\\\server\\share", "\\", "Program Files", "Tessavine", "uninstall.exe",
    "con", "nul", "Windows", "system32", "%", "%OS%", "\"", " & ", "^", "!x!", "(x)",
    "\x83\x5C", /* a 932 character whose trail byte is '\' */
    "\x95\x5C", "\x83\x7C", /* ... whose trail byte is '|' */
    "\x8A", "\xE9", "\xF8", "\x80", "?", "*", "\r\n", "\x1A", ".", " ", "Temp\\",
    "Start Menu\\Programs", "\xA0", "\x81", "\\\\?\\", "E:", "\x84", "\x89", "\xFF", "\x82",
    "\x83", "%%", "\t", "nul.txt", "..", "\\\\server\\share\\", "\x88\x9F", "&", "|", "<", ">",
};
const size_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];

/* The calls an input may fail; "write limit" instead cuts every write short. */
const char *const OPERATIONS[] = {
    "SHGetFolderPathA", "GetModuleFileNameA", "GetTempPathA", "GetSystemDirectoryA",
    "GetSystemWindowsDirectoryA", "CreateFileA", "WriteFile", "CloseHandle", "DeleteFileA",
    "CreateProcessA", "SystemFunction036", "OpenProcessToken", "GetTokenInformation",
    "CreateWellKnownSid", "InitializeAcl", "AddAccessAllowedAceEx", "InitializeSecurityDescriptor",
    "SetSecurityDescriptorDacl", "SetSecurityDescriptorControl", "write limit",
    "SetSecurityDescriptorOwner",
};
const size_t OPERATION_COUNT = sizeof OPERATIONS / sizeof OPERATIONS[0];
/*
 * 0: the operation's own default. ERROR_FILE_EXISTS on CreateFileA is a name
 * clash; ERROR_ALREADY_EXISTS, which CREATE_NEW never reports, is none.
 */
const DWORD ERRORS[] = {0, ERROR_FILE_EXISTS, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND,
                        ERROR_ALREADY_EXISTS};
const size_t ERROR_COUNT = sizeof ERRORS / sizeof ERRORS[0];
const int MOST_FAULTS = 6;

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    /* The next byte, or -1 once the input is used up. */
    int Byte() { return at_ < size_ ? data_[at_++] : -1; }
    bool More() const { return at_ < size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

enum Mode { DEFAULT, FAILS, GIVEN, CUT };

struct PathChoice {
    Mode mode = DEFAULT;
    std::string path;
};

struct Fault {
    std::string operation;
    int n;
    bool onwards;
    DWORD error;
};

struct Choices {
    bool elevated = true;
    int codePage = 437;
    bool noWindowsTemp = false, noInterpreter = false, noPause = false, noTemp = false;
    uint32_t seed = 0;
    /* How many of the first draws name something that is there already, and whether folders. */
    int taken = 0;
    bool takenFolders = false;
    PathChoice module, userPrograms, commonPrograms, system, windows, temp;
    std::vector<Fault> faults;
    long writeLimit = -1;
};

std::string Pieces(Input &in)
{
    std::string path;
    for (int piece = in.Byte(); piece > 0 && path.size() < 600; piece = in.Byte()) {
        switch (piece) {
        case 1:
            for (int n = std::max(in.Byte(), 0); n > 0 && in.More(); n--)
                path += (char)in.Byte();
            break;
        case 2: {
            int n = std::max(in.Byte(), 0);
            int c = in.Byte();
            path.append(n, c > 0 ? (char)c : 'x');
            break;
        }
        case 3:
            path += WORDS[std::max(in.Byte(), 0) % WORD_COUNT];
            break;
        case 4: {
            size_t length = 240 + std::max(in.Byte(), 0) % 32;
            int c = in.Byte();
            if (path.size() < length)
                path.append(length - path.size(), c > 0 ? (char)c : 'x');
            break;
        }
        default:
            path += (char)piece;
            break;
        }
    }
    path.resize(std::min<size_t>(path.size(), 600));
    return path;
}

/*
 * The system, Windows and temporary folders come back absolute from their
 * calls (GetTempPathA makes the variable's value a full path): a given one
 * that is not gets "C:\" before it.
 */
std::string Absolute(const std::string &path)
{
    bool drive = path.size() >= 3 && isalpha((unsigned char)path[0]) && path[1] == ':' && path[2] == '\\';
    return drive || path.compare(0, 2, "\\\\") == 0 ? path : "C:\\" + path;
}

PathChoice ChoosePath(Input &in)
{
    PathChoice choice;
    int mode = in.Byte();
    if (mode < 0)
        return choice;
    choice.mode = (Mode)(mode % 4);
    if (choice.mode == GIVEN || choice.mode == CUT)
        choice.path = Pieces(in);
    /* A path ends at a NUL, as every string the lookups give does. */
    choice.path = choice.path.substr(0, choice.path.find('\0'));
    if (choice.mode == CUT && choice.path.size() < MAX_PATH + (size_t)((mode >> 2) & 3))
        choice.path.append(MAX_PATH + ((mode >> 2) & 3) - choice.path.size(), 'x');
    return choice;
}

Choices Choose(Input &in)
{
    Choices c;
    int settings = std::max(in.Byte(), 0);
    static const int PAGES[] = {437, 850, 932, 932};
    c.elevated = !(settings & 1);
    c.codePage = PAGES[(settings >> 1) & 3];
    c.noWindowsTemp = settings & 8;
    c.noInterpreter = settings & 16;
    c.noPause = settings & 32;
    c.noTemp = settings & 64;
    c.seed = (uint32_t)std::max(in.Byte(), 0);
    if (settings & 128) {
        int taken = std::max(in.Byte(), 0);
        c.taken = taken % 16;
        c.takenFolders = taken & 16;
    }
    /* A lookup that fails is a fault like any other, so that the oracle knows of it. */
    const std::pair<PathChoice *, Fault> paths[] = {
        {&c.module, {"GetModuleFileNameA", 1, false, 0}},
        {&c.userPrograms, {"SHGetFolderPathA", 1, false, 0}},
        {&c.commonPrograms, {"SHGetFolderPathA", 2, false, 0}},
        {&c.system, {"GetSystemDirectoryA", 1, false, 0}},
        {&c.windows, {"GetSystemWindowsDirectoryA", 1, false, 0}},
        {&c.temp, {"GetTempPathA", 1, false, 0}}};
    for (const auto &p : paths) {
        *p.first = ChoosePath(in);
        if (p.first == &c.system || p.first == &c.windows || p.first == &c.temp)
            p.first->path = Absolute(p.first->path);
        if (p.first->mode == FAILS)
            c.faults.push_back(p.second);
    }
    for (int added = 0; in.More() && added < MOST_FAULTS; added++) {
        int op = std::max(in.Byte(), 0), n = std::max(in.Byte(), 0), error = std::max(in.Byte(), 0);
        if (OPERATIONS[op % OPERATION_COUNT] == std::string("write limit"))
            c.writeLimit = n * 8;
        else
            c.faults.push_back(Fault{OPERATIONS[op % OPERATION_COUNT], 1 + n % 8, n >= 128,
                                     ERRORS[error % ERROR_COUNT]});
    }
    return c;
}

/* Whether the n-th call of operation fails by the input's faults. */
bool Fails(const Choices &c, const std::string &operation, int n)
{
    for (const Fault &f : c.faults)
        if (f.operation == operation && (f.n == n || (f.onwards && n > f.n)))
            return true;
    return false;
}

/* Whether every fault is a lookup's, whose outcome the oracle works out itself. */
bool OnlyLookupsFail(const Choices &c)
{
    for (const Fault &f : c.faults)
        if (f.operation != "GetModuleFileNameA" && f.operation != "SHGetFolderPathA" &&
            f.operation != "GetSystemDirectoryA" && f.operation != "GetSystemWindowsDirectoryA" &&
            f.operation != "GetTempPathA")
            return false;
    return true;
}

bool EndsInBackslash(const std::string &path, int codePage)
{
    bool last = false;
    for (size_t i = 0; i < path.size(); i++) {
        last = path[i] == '\\';
        if (reader::IsLeadByte(codePage, (unsigned char)path[i]))
            i++;
    }
    return last;
}

/* The path up to its last backslash, read by characters; the path whole when it has none. */
std::string Folder(const std::string &path, int codePage)
{
    size_t cut = std::string::npos;
    for (size_t i = 0; i < path.size(); i++) {
        if (reader::IsLeadByte(codePage, (unsigned char)path[i]))
            i++;
        else if (path[i] == '\\')
            cut = i;
    }
    return cut == std::string::npos ? path : path.substr(0, cut);
}

/* A bare drive ("D:") or a share's root ("\\server\share"): never a folder to remove. */
bool IsVolumeRoot(const std::string &folder, int codePage)
{
    if (folder.size() == 2 && folder[1] == ':' && !reader::IsLeadByte(codePage, (unsigned char)folder[0]))
        return true;
    if (folder.compare(0, 2, "\\\\") != 0)
        return false;
    int backslashes = 0;
    for (size_t i = 2; i < folder.size(); i++) {
        if (reader::IsLeadByte(codePage, (unsigned char)folder[i]))
            i++;
        else if (folder[i] == '\\')
            backslashes++;
    }
    return backslashes == 1;
}

/* The simulated world, tolerant of paths its file system cannot hold. */
void Try(void (*make)(const std::string &), const std::string &path)
{
    try {
        make(path);
    } catch (const std::exception &) {
    }
}

void AddFolder(const std::string &path)
{
    host::AddFolder(path);
}

void AddProgram(const std::string &path)
{
    host::AddFile(path, "MZ");
}

void RemoveProgram(const std::string &path)
{
    host::RemoveFile(path);
}

/* What another program left at a name the script's could have had. */
const char *const TAKEN_CONTENTS = "another program's";

void AddTakenFile(const std::string &path)
{
    host::AddFile(path, TAKEN_CONTENTS);
}

bool Exists(bool (*exists)(const std::string &), const std::string &path)
{
    try {
        return exists(path);
    } catch (const std::exception &) {
        return false;
    }
}

bool FileThere(const std::string &path)
{
    return host::FileExists(path);
}

bool FolderThere(const std::string &path)
{
    return host::FolderExists(path);
}

/* Whether the simulated file system takes the path at all (it refuses an empty part, as in "C:\\x"). */
bool Holdable(const std::string &path)
{
    host::PathExists(path);
    return true;
}

/* Whether a path can be named, by the reader's knowledge of the interpreter and the code pages. */
enum Naming { NAMED, EITHER, UNNAMED };

Naming Worst(Naming a, Naming b)
{
    return std::max(a, b);
}

Naming CanName(const std::string &ansi, int codePage)
{
    if (ansi.empty() || ansi.size() > PATH_ROOM || !reader::OemCanSpell(codePage, ansi))
        return UNNAMED;
    Naming naming = NAMED;
    for (size_t i = 0; i < ansi.size(); i++) {
        unsigned char c = (unsigned char)ansi[i];
        if (reader::IsLeadByte(codePage, c)) {
            i++;
            continue;
        }
        /* Wildcards to del and rmdir; a quote ends the quoted path; a line end ends the line. */
        if (c == '?' || c == '*' || c == '"' || c == '\r' || c == '\n' || c == 0x1A)
            return UNNAMED;
        /* No file name holds these: the program may name such a path or leave it out. */
        if (c < 0x20 || c == '<' || c == '>' || c == '|')
            naming = EITHER;
    }
    return naming;
}

/* What a lookup gives: the path, or "" when it failed or the path does not fit whole. */
std::string Looked(const Choices &c, const std::string &operation, int n, const std::string &path)
{
    if (Fails(c, operation, n) || path.empty() || path.size() > PATH_ROOM)
        return "";
    return path;
}

std::string Below(const std::string &folder, const std::string &name)
{
    return folder.empty() ? "" : folder + "\\" + name;
}

/* What the lookups give the program, and its elevation: a token that cannot tell counts as elevated. */
void LookUp(const Choices &c, ScriptRun *run)
{
    run->module = Looked(c, "GetModuleFileNameA", 1, host::ModulePath());
    run->userPrograms = Looked(c, "SHGetFolderPathA", 1, host::FolderPath(CSIDL_PROGRAMS));
    run->commonPrograms = Looked(c, "SHGetFolderPathA", 2, host::FolderPath(CSIDL_COMMON_PROGRAMS));
    run->systemFolder = Looked(c, "GetSystemDirectoryA", 1, host::SystemFolder());
    run->windowsFolder = Looked(c, "GetSystemWindowsDirectoryA", 1, host::WindowsFolder());
    run->tempPath = Looked(c, "GetTempPathA", 1, host::TempPath());
    run->elevated = c.elevated || Fails(c, "OpenProcessToken", 1) || Fails(c, "GetTokenInformation", 1);
}

/*
 * The folder the script goes into, with its backslash: elevated, the
 * Windows folder's Temp, else the temporary folder; "" when its lookup failed.
 */
std::string ScriptFolder(const ScriptRun &run, int codePage)
{
    if (!run.elevated)
        return run.tempPath;
    if (run.windowsFolder.empty())
        return "";
    return run.windowsFolder + (EndsInBackslash(run.windowsFolder, codePage) ? "" : "\\") + "Temp\\";
}

/* The script's name for a draw, its bytes as hex digits (as the log's detail spells them). */
std::string ScriptName(const std::string &digits)
{
    return SCRIPT_PREFIX + digits + SCRIPT_SUFFIX;
}

/* The names the seed's first count draws give, from the simulation's own random source. */
std::vector<std::string> FirstNames(uint32_t seed, int count)
{
    host::Reset();
    host::SetRandomSeed(seed);
    for (int i = 0; i < count; i++) {
        BYTE bytes[DRAW_BYTES];
        RtlGenRandom(bytes, sizeof bytes);
    }
    std::vector<std::string> names;
    for (const std::string &digits : host::RandomDraws())
        names.push_back(ScriptName(digits));
    return names;
}

/* Makes the input's world, its lookups' answers in run; the paths taken before the run in taken. */
void Build(const Choices &c, ScriptRun *run, std::vector<std::string> *taken)
{
    std::vector<std::string> names = c.taken > 0 ? FirstNames(c.seed, c.taken) : std::vector<std::string>();
    host::Reset();
    host::SetCallLimit(5000);
    host::SetCodePage(c.codePage == 932 ? 932 : 1252, c.codePage);
    host::SetElevated(c.elevated);
    host::SetRandomSeed(c.seed);
    if (c.module.mode == GIVEN || c.module.mode == CUT)
        host::SetModulePath(c.module.path);
    if (c.userPrograms.mode == GIVEN || c.userPrograms.mode == CUT)
        host::SetFolder(CSIDL_PROGRAMS, c.userPrograms.path);
    if (c.commonPrograms.mode == GIVEN || c.commonPrograms.mode == CUT)
        host::SetFolder(CSIDL_COMMON_PROGRAMS, c.commonPrograms.path);
    if (c.system.mode == GIVEN || c.system.mode == CUT)
        host::SetSystemFolder(c.system.path);
    std::string system = host::SystemFolder();
    for (const char *program : {"cmd.exe", "PING.EXE"}) {
        bool wanted = program[0] == 'c' ? !c.noInterpreter : !c.noPause;
        Try(wanted ? AddProgram : RemoveProgram, system + "\\" + program);
    }
    if (c.windows.mode == GIVEN || c.windows.mode == CUT)
        host::SetWindowsFolder(c.windows.path);
    std::string windows = host::WindowsFolder();
    if (!c.noWindowsTemp)
        Try(AddFolder, windows + (EndsInBackslash(windows, c.codePage) ? "" : "\\") + "Temp");
    if (c.temp.mode == GIVEN || c.temp.mode == CUT)
        host::SetTempPath(c.temp.path);
    if (!c.noTemp)
        Try(AddFolder, host::TempPath());
    /*
     * The running uninstaller's file is there while it runs, where its folder
     * is: no file can be created new at its name, not even a script whose
     * drawn name it happens to spell.
     */
    if ((c.module.mode == GIVEN || c.module.mode == CUT) &&
        Exists(FolderThere, Folder(c.module.path, c.codePage)))
        Try(AddProgram, c.module.path);
    LookUp(c, run);
    /* Only in a folder that is there: a taken name must not make the folder it lacks. */
    const std::string folder = ScriptFolder(*run, c.codePage);
    for (const std::string &name : names) {
        const std::string path = folder + name;
        if (folder.empty() || !Exists(FolderThere, Folder(path, c.codePage)))
            break;
        Try(c.takenFolders ? AddFolder : AddTakenFile, path);
        if (Exists(c.takenFolders ? FolderThere : FileThere, path))
            taken->push_back(path);
    }
    for (const Fault &f : c.faults) {
        if (f.onwards)
            host::FailCallsFrom(f.operation, f.n, f.error);
        else
            host::FailCall(f.operation, f.n, f.error);
    }
    host::SetWriteLimit(c.writeLimit);
}

struct Expected {
    std::string module, installation, userStartMenu, commonStartMenu, interpreter, pause, folder;
    Naming installationNaming = UNNAMED, userNaming = UNNAMED, commonNaming = UNNAMED;
    /* Worst of what a script needs: no script unless the paths it must name can be named. */
    Naming required = UNNAMED;
};

Expected Expect(const Choices &c, const ScriptRun &run)
{
    Expected e;
    int cp = c.codePage;
    e.module = run.module;
    e.installation = e.module.empty() ? "" : Folder(e.module, cp);
    e.userStartMenu = Below(run.userPrograms, PRODUCT);
    e.commonStartMenu = Below(run.commonPrograms, PRODUCT);
    e.interpreter = Below(run.systemFolder, "cmd.exe");
    e.pause = Below(run.systemFolder, "PING.EXE");
    e.userNaming = CanName(e.userStartMenu, cp);
    e.commonNaming = CanName(e.commonStartMenu, cp);
    e.installationNaming = IsVolumeRoot(e.installation, cp) ? UNNAMED : CanName(e.installation, cp);

    e.folder = ScriptFolder(run, cp);
    /* Any draw's name: the digits are of no concern to the interpreter or the code pages. */
    std::string script = e.folder.empty() ? "" : e.folder + ScriptName(std::string(SCRIPT_DIGITS, '0'));
    e.required = Worst(CanName(e.module, cp), CanName(e.installation, cp));
    for (const std::string *p : {&e.interpreter, &e.pause, &script})
        e.required = Worst(e.required, CanName(*p, cp));
    /* The script's path stands on the command line after /C, where '%' expands. */
    if (script.find('%') != std::string::npos)
        e.required = UNNAMED;
    return e;
}

/* A path in the script: with "%%" already read as '%', the OEM form of the ANSI path expected. */
void CheckPath(const std::string &slot, const std::string &expected, int codePage, const std::string &what)
{
    if (host::OemToAnsi(slot) != expected || !reader::SameCharacters(codePage, slot, expected))
        Fail(what + " names \"" + slot + "\", not the OEM form of \"" + expected + "\"");
}

struct LineForm {
    std::string skeleton;
    std::vector<std::string> paths; /* ANSI, one per quoted part */
    std::string what;
};

void CheckLine(const reader::Line &line, const LineForm &form, int codePage)
{
    std::vector<std::string> slots;
    std::string skeleton = reader::Skeleton(line, &slots);
    if (skeleton != form.skeleton)
        Fail("line " + std::to_string(line.number) + " is not " + form.what + ": " + line.raw);
    for (size_t i = 0; i < slots.size(); i++)
        CheckPath(slots[i], form.paths[i], codePage,
                  "line " + std::to_string(line.number) + " (" + form.what + ")");
}

/*
 * The script's lines, its optional rmdir lines as the oracle decides them,
 * and what they do; self is the script's path as its command line gives it.
 */
void CheckScript(const std::string &script, const Expected &e, const std::string &path,
                 const std::string &self, int cp, ScriptRun *run)
{
    using reader::Operator;
    using reader::Quoted;
    using reader::Variable;
    reader::Reading reading = reader::ReadBatch(script, cp);
    if (!reading.finding.empty())
        Fail("the script: " + reading.finding);
    const std::string tries = Variable("_uninsepTries");
    std::vector<LineForm> head = {
        {"@echo off", {}, "@echo off"},
        {"set _uninsepTries=0", {}, "the count's start"},
        {":Repeat", {}, "the label Repeat"},
        {"del " + Quoted(), {e.module}, "the module's deletion"},
        {"if not exist " + Quoted() + " goto Removed", {e.module}, "the module's test"},
        {"set /a _uninsepTries+=1", {}, "the count"},
        {"if " + tries + " geq 110 goto Finish", {}, "the give-up test"},
        {"if " + tries + " geq 50 " + Quoted() + " -n 2 127.0.0.1 " + Operator(">") + "nul", {e.pause},
         "the pause"},
        {"goto Repeat", {}, "the loop"},
        {":Removed", {}, "the label Removed"},
    };
    const std::vector<reader::Line> &lines = reading.lines;
    size_t at = 0;
    for (const LineForm &form : head) {
        if (at == lines.size())
            Fail("the script ends before " + form.what);
        CheckLine(lines[at++], form, cp);
    }
    struct Folder {
        const std::string *path;
        Naming naming;
        const char *what;
    } folders[] = {{&e.installation, e.installationNaming, "the installation folder"},
                   {&e.userStartMenu, e.userNaming, "the user's Start-menu folder"},
                   {&e.commonStartMenu, e.commonNaming, "the all-users Start-menu folder"}};
    std::vector<std::string> removed;
    for (const Folder &f : folders) {
        std::vector<std::string> slots;
        bool isRmdir = at < lines.size() && reader::Skeleton(lines[at], &slots) == "rmdir " + Quoted();
        bool isThis = isRmdir && host::OemToAnsi(slots[0]) == *f.path;
        if (isThis && f.naming == UNNAMED)
            Fail("line " + std::to_string(lines[at].number) + " names " + f.what +
                 ", which cannot be named faithfully: " + lines[at].raw);
        if (!isThis && f.naming == NAMED)
            Fail((isRmdir ? "line " + std::to_string(lines[at].number) + " removes \"" + slots[0] + "\", and there is "
                          : std::string()) +
                 "no rmdir line for " + f.what + " \"" + *f.path + "\"");
        if (isThis) {
            CheckLine(lines[at++], {"rmdir " + Quoted(), {*f.path}, f.what}, cp);
            removed.push_back(*f.path);
        }
    }
    std::vector<LineForm> tail = {
        {":Finish", {}, "the label Finish"},
        {"del " + Quoted(), {path}, "the script's deletion of itself"},
    };
    for (const LineForm &form : tail) {
        if (at == lines.size())
            Fail("the script ends before " + form.what);
        CheckLine(lines[at++], form, cp);
    }
    if (at != lines.size())
        Fail("line " + std::to_string(lines[at].number) + " stands after the last: " + lines[at].raw);

    /* The reader's verdict, which ends where the script deletes itself, must be the form's. */
    std::string finding;
    run->actions = reader::Interpret(reading, cp, self, &finding);
    if (!finding.empty())
        Fail("the script's commands: " + finding);
    std::vector<reader::Action> expected = {
        {"delete", e.module, 1}, {"test", e.module, 1}, {"run", e.pause, 1}};
    for (const std::string &folder : removed)
        expected.push_back({"remove", folder, 1});
    expected.push_back({"delete", path, 1});
    if (run->actions.size() != expected.size())
        Fail("the script does " + std::to_string(run->actions.size()) + " things, not " +
             std::to_string(expected.size()));
    for (size_t i = 0; i < expected.size(); i++) {
        const reader::Action &a = run->actions[i];
        if (a.verb != expected[i].verb || a.level != expected[i].level ||
            host::OemToAnsi(a.path) != expected[i].path)
            Fail("the script's action " + std::to_string(i + 1) + " is " + a.verb + " \"" + a.path +
                 "\", not " + expected[i].verb + " \"" + expected[i].path + "\"");
    }
}

/*
 * The interpreter's start: by its path, hidden, in the system folder, on the
 * new script alone, by the one command line of its form. The script's path
 * as the command line gives it.
 */
std::string CheckStart(const host::ProcessCall &p, const Expected &e, const std::string &script, int cp,
                       const std::string &systemFolder)
{
    if (p.application != e.interpreter)
        Fail("started " + p.application + ", not " + e.interpreter);
    if (p.currentDirectory != systemFolder)
        Fail("the interpreter's current folder is " + p.currentDirectory);
    if (p.flags != CREATE_NO_WINDOW || p.inheritHandles || p.environment)
        Fail("the interpreter is started with flags, handles or an environment of its own");
    /* Before /C nothing is expanded: the system folder may hold '%' there. */
    const std::string form = "\"" + e.interpreter + "\" /D /E:ON /V:OFF /C \"\"" + script + "\"\"";
    if (p.commandLine != form)
        Fail("the interpreter's command line is " + p.commandLine + ", not " + form);
    /* The command line is ANSI: 1252 has no lead bytes, 932 its own. */
    reader::InterpreterCall call = reader::ReadInterpreterCommandLine(p.commandLine, cp == 932 ? 932 : 1252);
    if (!call.finding.empty())
        Fail("the interpreter's command line: " + call.finding);
    if (call.program != e.interpreter ||
        call.switches != std::vector<std::string>{"/D", "/E:ON", "/V:OFF"} || call.command.lines.size() != 1)
        Fail("the interpreter's command line is not its form: " + p.commandLine);
    std::vector<std::string> slots;
    if (reader::Skeleton(call.command.lines[0], &slots) != reader::Quoted() || slots[0] != script)
        Fail("the interpreter's command line runs something else: " + p.commandLine);
    return slots[0];
}

/*
 * Elevated, the protected DACL of SYSTEM's and the Administrators' full
 * control, nothing to inherit; unelevated, no descriptor.
 */
void CheckDescriptor(const host::Descriptor &d, bool elevated, const std::string &what)
{
    if (!elevated) {
        if (d.given)
            Fail(what + " is given a descriptor in the user's own folder");
        return;
    }
    bool fine = d.given && !d.nullDacl && (d.control & SE_DACL_PRESENT) && (d.control & SE_DACL_PROTECTED) &&
                !(d.control & SE_DACL_DEFAULTED) && d.aces.size() == 2 && d.aces[0].sid != d.aces[1].sid &&
                d.owner == "S-1-5-32-544";
    for (const host::Ace &ace : d.aces)
        fine = fine && ace.type == ACCESS_ALLOWED_ACE_TYPE && ace.flags == 0 && ace.mask == FILE_ALL_ACCESS &&
               (ace.sid == "S-1-5-18" || ace.sid == "S-1-5-32-544");
    if (!fine)
        Fail(what + " is not given the protected descriptor of SYSTEM and the Administrators alone, "
                    "owned by the Administrators");
}

/*
 * Every file tried: a new one, named by the draw just before it in the
 * script's folder, with the descriptor of its folder's kind; another only
 * after a name clash, eight at most, and none given up on early; every draw
 * tried, none made without room for its name; nothing that was there reused.
 */
void CheckCreations(const Expected &e, const ScriptRun &run, const std::vector<std::string> &taken)
{
    const std::vector<host::FileCreation> &creations = host::FileCreations();
    const std::vector<host::Call> calls = host::CallsOf("CreateFileA");
    const size_t nameLength = ScriptName(std::string(SCRIPT_DIGITS, '0')).size();
    if (!host::RandomDraws().empty() && (e.folder.empty() || e.folder.size() + nameLength > PATH_ROOM))
        Fail("a name is drawn though the script's folder \"" + e.folder + "\" has no room for it");
    std::string draw;
    bool drawn = false, drawFailed = false;
    for (const host::Call &call : host::Log()) {
        if (call.operation == "SystemFunction036") {
            drawFailed = call.result == FALSE;
            if (!drawFailed && drawn)
                Fail("the name of draw " + draw + " is never tried");
            if (!drawFailed && call.detail.size() != 2 * DRAW_BYTES)
                Fail("a draw of " + call.args[0] + " bytes");
            if (!drawFailed) {
                draw = call.detail;
                drawn = true;
            }
        } else if (call.operation == "CreateFileA") {
            if (!drawn)
                Fail("a file tried without a draw of its own: " + call.args[0]);
            if (call.args[0] != e.folder + ScriptName(draw))
                Fail("tried " + call.args[0] + ", not the name of its draw in " + e.folder);
            drawn = drawFailed = false;
        }
    }
    if (drawn)
        Fail("the name of draw " + draw + " is never tried");
    if (calls.size() > (size_t)NAME_TRIES)
        Fail(std::to_string(calls.size()) + " names tried");
    for (size_t i = 0; i < calls.size(); i++) {
        const std::string what = "the file tried " + calls[i].args[0];
        bool opened = calls[i].result != (int64_t)(intptr_t)INVALID_HANDLE_VALUE;
        if (calls[i].args[1] != std::to_string(CREATE_NEW))
            Fail(what + " is not created new");
        if (opened && !creations[i].created)
            Fail(what + " was there, and is opened");
        if (i + 1 < calls.size() && (opened || calls[i].error != ERROR_FILE_EXISTS))
            Fail(what + (opened ? " was made" : " failed with " + std::to_string(calls[i].error)) +
                 ", and another is tried");
        CheckDescriptor(creations[i].descriptor, run.elevated, what);
    }
    if (!calls.empty() && calls.back().error == ERROR_FILE_EXISTS && calls.size() < (size_t)NAME_TRIES &&
        !drawFailed)
        Fail("given up after " + std::to_string(calls.size()) + " name clashes");
    for (const std::string &path : taken) {
        bool folder = Exists(FolderThere, path);
        if (!folder && (!Exists(FileThere, path) || host::FileContents(path) != TAKEN_CONTENTS))
            Fail("what another program had at " + path + " is changed or gone");
    }
}

void Check(const Choices &c, const std::vector<std::string> &taken, ScriptRun *run)
{
    const int cp = c.codePage;
    Expected e = Expect(c, *run);
    CheckCreations(e, *run, taken);
    const std::vector<host::ProcessCall> &processes = host::Processes();
    std::vector<std::string> made;
    for (const host::FileCreation &f : host::FileCreations())
        if (f.created)
            made.push_back(f.path);
    bool cleanupFailed = Fails(c, "DeleteFileA", 1);
    /* Started or not, whatever failed; the list is made only to name what is left. */
    if (host::OpenHandleCount() + host::OpenKeyCount() != 0) {
        const std::vector<std::string> open = host::OpenHandles();
        Fail("left open: " + open[0] + (open.size() > 1 ? " and more" : ""));
    }

    if (e.required == UNNAMED && !processes.empty())
        Fail("the interpreter is started though a path it needs cannot be named: " +
             processes[0].commandLine);
    if (processes.size() > 1)
        Fail("the interpreter is started " + std::to_string(processes.size()) + " times");
    run->started = !processes.empty() && processes[0].started;
    if (!run->started) {
        for (const std::string &path : made)
            if (!cleanupFailed && Exists(FileThere, path))
                Fail("no script runs, yet its file stays: " + path);
        /*
         * Nothing stopped the script: every path nameable, nothing failed,
         * everything it needs there, a name free. Then it must run.
         */
        const std::string script = e.folder + ScriptName(std::string(SCRIPT_DIGITS, '0'));
        bool unhindered = OnlyLookupsFail(c) && c.writeLimit < 0 && !c.noInterpreter && !c.noWindowsTemp &&
                          !c.noTemp && c.taken < NAME_TRIES && e.required == NAMED &&
                          Exists(FolderThere, Folder(script, cp)) && Exists(Holdable, script) &&
                          Exists(FolderThere, run->systemFolder) && Exists(FileThere, e.interpreter);
        if (unhindered)
            Fail("no script runs, though nothing stood in its way");
        return;
    }

    const host::ProcessCall &p = processes[0];
    if (made.size() != 1)
        Fail("a script runs, and " + std::to_string(made.size()) + " files were made for it");
    run->scriptPath = made.back();
    run->application = p.application;
    run->commandLine = p.commandLine;
    run->currentDirectory = p.currentDirectory;
    auto file = p.files.find(host::Folded(run->scriptPath));
    if (file == p.files.end())
        Fail("the interpreter starts while its script does not exist: " + run->scriptPath);
    run->script = file->second;
    const std::string self = CheckStart(p, e, run->scriptPath, cp, run->systemFolder);
    CheckScript(run->script, e, run->scriptPath, self, cp, run);
    if (!Exists(FileThere, run->scriptPath) || host::FileContents(run->scriptPath) != run->script)
        Fail("the script changed or went after the interpreter started");
    CheckDescriptor(host::FileDescriptor(run->scriptPath), run->elevated, "the script");
}

} // namespace

void RunInput(const uint8_t *data, size_t size, ScriptRun *run)
{
    Input in(data, size);
    Choices c = Choose(in);
    run->codePage = c.codePage;
    std::vector<std::string> taken;
    try {
        Build(c, run, &taken);
        try {
            LaunchRemovalScript();
        } catch (const host::RunawayError &error) {
            Fail(std::string("the program does not end: ") + error.what());
        } catch (const host::Misuse &misuse) {
            Fail(std::string("a call Windows would refuse: ") + misuse.what());
        }
        Check(c, taken, run);
    } catch (const Finding &finding) {
        run->finding = finding.what();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ScriptRun run;
    RunInput(data, size, &run);
    if (!run.finding.empty()) {
        fprintf(stderr, "removal script finding: %s\n", run.finding.c_str());
        if (!run.script.empty())
            fprintf(stderr, "the script:\n%s\n", run.script.c_str());
        abort();
    }
    return 0;
}
