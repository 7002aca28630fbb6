/*
 * Fuzzes LaunchRemovalScript on the simulated Windows, with an oracle of its
 * own: the script the interpreter would run is read back by script_reader
 * (which shares nothing with the code that builds it), with the environment
 * the interpreter was given, and every line is held against the script's
 * form, every path against what the lookups gave.
 *
 * An input chooses, in this order (fuzz/make_seeds.py writes them):
 *   a byte of settings  bit 0 unelevated; bits 1-2 the ANSI and OEM code
 *                       pages: 1252 and 437, 1252 and 850, 932 and 932, or
 *                       UTF-8 (the manifest's) with a console page of its
 *                       own; bit 3 no Temp in the Windows folder; bit 4 no
 *                       cmd.exe, bit 5 no PING.EXE in the system folder; bit
 *                       6 no temporary folder; bit 7 names taken
 *   under 932 or UTF-8, a byte  bits 0-1 the console's page under UTF-8
 *                       (437, 850, 932, 437); bit 2 SHGetFolderPathA leaves
 *                       a folder too long for MAX_PATH bytes unterminated
 *                       (Wine's way) instead of cut at a character
 *   a byte              the random source's seed
 *   a byte, with bit 7  the names taken: another program's files (folders
 *                       when bit 4 is set) already hold the names of the
 *                       first b % 16 draws in the script's folder
 *   six paths           the module, the user's and the all-users Programs
 *                       folder, the system folder, the Windows folder and the
 *                       temporary folder: a mode byte (0 the default layout's,
 *                       1 the lookup fails, 2 the path given, 3 the path given
 *                       and made longer than its lookup's buffer, which cuts
 *                       it short), then the path's pieces up to a 0 byte: a
 *                       byte of 7 or more stands for itself; 1 n, n raw bytes;
 *                       2 n c, c n times; 3 k, the k-th word of WORDS; 4 n c,
 *                       c up to a length of 240 + n % 32 bytes (1000 + n % 48
 *                       for n >= 128, about the capacity of a path); 5 k, the
 *                       k-th letter of LETTERS in the ANSI page; 6 n k, that
 *                       letter up to the same lengths. A path ends at its first
 *                       NUL and is then what an A call gives: under 932 a lead
 *                       byte without a trail the page defines is '?', under
 *                       UTF-8 what is not UTF-8 is U+FFFD, as the system
 *                       converts a name into the page. A system, Windows or
 *                       temporary folder that is not absolute gets "C:\"
 *                       before it, as the real calls give full paths
 *   faults, to the end  three bytes each: the operation (OPERATIONS), the
 *                       call (1 + b % 8, and every later one when b >= 128)
 *                       and the error it reports (ERRORS); or a write limit
 *
 * The oracle works out from the input alone what each lookup gives (a
 * folder answer that may have been cut at MAX_PATH bytes is no path) and
 * whether each path can be named (no wildcard, quote or line end), and from
 * that which lines the script must have. Then: a script runs only when
 * every path it needs can be named, and must run when nothing stood in its
 * way; every file tried is a new one (CREATE_NEW), in the script's folder,
 * named by the draw just before it and by no other, given the admin-only
 * descriptor when elevated and none otherwise, and another is tried only
 * after a name clash, eight at most; no file that was there is emptied or
 * reused. A script that runs is the one file made, it keeps that descriptor,
 * it is plain ASCII, and read in the console's page with the interpreter's
 * environment (each variable substituted once, as Windows does) every line
 * is the form's, in its place, each quoted path by its characters the path
 * expected, spelt in the script when it is printable ASCII and else taken
 * whole from its own variable; the last line deletes the script itself with
 * nothing after it, and the reader's verdict is the form's actions. The
 * environment is the interpreter's own: SystemRoot, the Windows folder, once,
 * and the variables the script reads, each the path it names, nothing else,
 * in the case-insensitive order of their names. One interpreter is started
 * by its path, hidden, in the system folder, with that environment and the
 * command line "<system>\cmd.exe" /D /E:ON /V:OFF /C ""<script>""; the
 * script is whole when it starts and stays. When none runs, no file of the
 * run stays (unless its deletion was failed). Started or not, no handle is
 * misused (closed twice, never opened) or left open.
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
const int UTF8 = 65001;
/* The longest path the program holds whole: 259 letters of up to 4 bytes each. */
const size_t PATH_ROOM = 4 * 259;
/* The most a drawn path grows to: past PATH_ROOM, short of what an input's bytes allow. */
const size_t LONGEST_DRAWN = 1100;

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
    /* The script's own variables and the environment's, spelt in a path. */
    "%_uninsepModule%", "%_uninsepTries%", "%SystemRoot%", "%PATH%", "!_uninsepFolder!", "%_uninsep",
    "_uninsepScript%", "SystemRoot=", "\xC3\xA9", "\xE2\x80\x93", "\xF0\x9F\x95\xB0",
};
const size_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];

/*
 * Letters, as each ANSI page spells them: UTF-8, 1252, 932; none where the
 * page lacks the letter, and the A calls give '?' for it. Letters of two,
 * three and four bytes of UTF-8, of one page only or of none of the legacy
 * ones; letters that fold alike; 932's with a trail byte '\'; letters that
 * look like the interpreter's own characters; and the ASCII ones the
 * interpreter reads, for long runs of them.
 */
struct Letter {
    const char *utf8, *ansi1252, *ansi932;
};
const Letter LETTERS[] = {
    {"x", "x", "x"}, {"%", "%", "%"}, {"&", "&", "&"}, {"^", "^", "^"}, {"!", "!", "!"}, {" ", " ", " "},
    {"(", "(", "("},
    {"\xC3\xA9", "\xE9", nullptr},          /* U+00E9 e acute */
    {"\xC3\x89", "\xC9", nullptr},          /* U+00C9 E acute */
    {"\xC3\x9F", "\xDF", nullptr},          /* U+00DF sharp s */
    {"\xC3\xB8", "\xF8", nullptr},          /* U+00F8 o slash */
    {"\xC3\xA4", "\xE4", nullptr},          /* U+00E4 a umlaut */
    {"\xC3\x84", "\xC4", nullptr},          /* U+00C4 A umlaut */
    {"\xC5\xA0", "\x8A", nullptr},          /* U+0160 S caron */
    {"\xE2\x80\x93", "\x96", nullptr},      /* U+2013 en dash: 1252's, not 437's */
    {"\xE2\x82\xAC", "\x80", nullptr},      /* U+20AC euro sign */
    {"\xC2\xA0", "\xA0", nullptr},          /* U+00A0 no-break space */
    {"\xC2\xA5", "\xA5", nullptr},          /* U+00A5 yen sign, 932's best fit for '\' */
    {"\xC5\x99", nullptr, nullptr},         /* U+0159 r caron */
    {"\xC4\xB0", nullptr, nullptr},         /* U+0130 I with a dot */
    {"\xD0\xA7", nullptr, "\x84\x58"},      /* U+0427 Che */
    {"\xD1\x87", nullptr, "\x84\x89"},      /* U+0447 che */
    {"\xD0\x96", nullptr, "\x84\x47"},      /* U+0416 Zhe */
    {"\xD0\xB6", nullptr, "\x84\x77"},      /* U+0436 zhe */
    {"\xCE\xA9", nullptr, "\x83\xB6"},      /* U+03A9 Omega */
    {"\xCF\x89", nullptr, "\x83\xD6"},      /* U+03C9 omega */
    {"\xE6\x99\x82", nullptr, "\x8E\x9E"},  /* U+6642 a kanji */
    {"\xE8\xA8\x88", nullptr, "\x8C\x76"},  /* U+8A08 another */
    {"\xE3\x82\xBD", nullptr, "\x83\x5C"},  /* U+30BD katakana so: trail byte '\' in 932 */
    {"\xE8\xA1\xA8", nullptr, "\x95\x5C"},  /* U+8868 a kanji, trail byte '\' too */
    {"\xEF\xBD\xBF", nullptr, "\xBF"},      /* U+FF7F half-width katakana, one byte in 932 */
    {"\xE3\x80\x80", nullptr, "\x81\x40"},  /* U+3000 ideographic space */
    {"\xEF\xBC\x85", nullptr, "\x81\x93"},  /* U+FF05 full-width percent */
    {"\xEF\xBC\x82", nullptr, "\xEE\xFC"},  /* U+FF02 full-width quote */
    {"\xEF\xBC\x86", nullptr, "\x81\x95"},  /* U+FF06 full-width ampersand */
    {"\xEF\xBC\xBE", nullptr, "\x81\x4F"},  /* U+FF3E full-width caret */
    {"\xCC\x81", nullptr, nullptr},         /* U+0301 a combining acute */
    {"\xE2\x80\x8B", nullptr, nullptr},     /* U+200B zero-width space */
    {"\xE2\x80\xA8", nullptr, nullptr},     /* U+2028 line separator */
    {"\xEF\xBB\xBF", nullptr, nullptr},     /* U+FEFF byte-order mark */
    {"\xEF\xBF\xBD", nullptr, nullptr},     /* U+FFFD replacement character */
    {"\xF0\x9F\x95\xB0", nullptr, nullptr}, /* U+1F570 mantelpiece clock: beyond 16 bits */
    {"\xF0\x9D\x84\x9E", nullptr, nullptr}, /* U+1D11E G clef */
    {"\xF0\x9F\x98\x80", nullptr, nullptr}, /* U+1F600 a face */
};
const size_t LETTER_COUNT = sizeof LETTERS / sizeof LETTERS[0];

/* The calls an input may fail; "write limit" instead cuts every write short. */
const char *const OPERATIONS[] = {
    "SHGetFolderPathA", "GetModuleFileNameA", "GetTempPathA", "GetSystemDirectoryA",
    "GetSystemWindowsDirectoryA", "CreateFileA", "WriteFile", "CloseHandle", "DeleteFileA",
    "CreateProcessA", "SystemFunction036", "OpenProcessToken", "GetTokenInformation",
    "CreateWellKnownSid", "InitializeAcl", "AddAccessAllowedAceEx", "InitializeSecurityDescriptor",
    "SetSecurityDescriptorDacl", "SetSecurityDescriptorControl", "write limit",
    "SetSecurityDescriptorOwner", "GetCPInfo", "MultiByteToWideChar",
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
    int ansiPage = 1252, oemPage = 437;
    bool folderCutUnterminated = false;
    bool noWindowsTemp = false, noInterpreter = false, noPause = false, noTemp = false;
    uint32_t seed = 0;
    /* How many of the first draws name something that is there already, and whether folders. */
    int taken = 0;
    bool takenFolders = false;
    PathChoice module, userPrograms, commonPrograms, system, windows, temp;
    std::vector<Fault> faults;
    long writeLimit = -1;
};

/* The letter as the ANSI page spells it; '?' where the page lacks it, as the A calls give it. */
std::string LetterIn(int k, int ansiPage)
{
    const Letter &l = LETTERS[(size_t)std::max(k, 0) % LETTER_COUNT];
    const char *spelt = ansiPage == UTF8 ? l.utf8 : ansiPage == 932 ? l.ansi932 : l.ansi1252;
    return spelt != nullptr ? spelt : "?";
}

/* A length of piece 4 and 6: about the 256..259-byte edge of a folder answer, or a path's capacity. */
size_t PieceLength(int n)
{
    n = std::max(n, 0);
    return n >= 128 ? 1000 + n % 48 : 240 + n % 32;
}

std::string Pieces(Input &in, int ansiPage)
{
    std::string path;
    for (int piece = in.Byte(); piece > 0 && path.size() < LONGEST_DRAWN; piece = in.Byte()) {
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
            size_t length = PieceLength(in.Byte());
            int c = in.Byte();
            if (path.size() < length)
                path.append(length - path.size(), c > 0 ? (char)c : 'x');
            break;
        }
        case 5:
            path += LetterIn(in.Byte(), ansiPage);
            break;
        case 6: {
            size_t length = PieceLength(in.Byte());
            std::string letter = LetterIn(in.Byte(), ansiPage);
            while (path.size() + letter.size() <= length)
                path += letter;
            break;
        }
        default:
            path += (char)piece;
            break;
        }
    }
    path.resize(std::min(path.size(), LONGEST_DRAWN));
    return path;
}

/*
 * What an A call can give for a drawn path: text of the ANSI page. Under
 * 932 a lead byte without a trail the page defines becomes '?'; under UTF-8
 * a byte that begins no sequence becomes U+FFFD (a name holding half a
 * surrogate pair converts so); 1252 gives every byte a character.
 */
std::string AsTheCallsGive(const std::string &path, int ansiPage)
{
    if (ansiPage == 1252)
        return path;
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        size_t length = reader::CharacterAt(path, i, ansiPage);
        if (length != 0) {
            out.append(path, i, length);
            i += length;
        } else {
            out += ansiPage == UTF8 ? "\xEF\xBF\xBD" : "?";
            i++;
        }
    }
    return out;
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

/* capacity: the bytes of the lookup's buffer, terminator included; a cut path gets at least that many. */
PathChoice ChoosePath(Input &in, int ansiPage, size_t capacity)
{
    PathChoice choice;
    int mode = in.Byte();
    if (mode < 0)
        return choice;
    choice.mode = (Mode)(mode % 4);
    if (choice.mode == GIVEN || choice.mode == CUT)
        choice.path = Pieces(in, ansiPage);
    /* A path ends at a NUL, as every string the lookups give does. */
    choice.path = AsTheCallsGive(choice.path.substr(0, choice.path.find('\0')), ansiPage);
    if (choice.mode == CUT && choice.path.size() < capacity + (size_t)((mode >> 2) & 3))
        choice.path.append(capacity + ((mode >> 2) & 3) - choice.path.size(), 'x');
    return choice;
}

Choices Choose(Input &in)
{
    Choices c;
    int settings = std::max(in.Byte(), 0);
    static const int ANSI[] = {1252, 1252, 932, UTF8};
    static const int OEM[] = {437, 850, 932, 437};
    static const int CONSOLE[] = {437, 850, 932, 437};
    c.elevated = !(settings & 1);
    c.ansiPage = ANSI[(settings >> 1) & 3];
    c.oemPage = OEM[(settings >> 1) & 3];
    if (c.ansiPage != 1252) {
        int pages = std::max(in.Byte(), 0);
        if (c.ansiPage == UTF8)
            c.oemPage = CONSOLE[pages & 3];
        c.folderCutUnterminated = pages & 4;
    }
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
    const struct {
        PathChoice *choice;
        Fault fault;
        size_t capacity;
    } paths[] = {{&c.module, {"GetModuleFileNameA", 1, false, 0}, PATH_ROOM + 1},
                 {&c.userPrograms, {"SHGetFolderPathA", 1, false, 0}, MAX_PATH},
                 {&c.commonPrograms, {"SHGetFolderPathA", 2, false, 0}, MAX_PATH},
                 {&c.system, {"GetSystemDirectoryA", 1, false, 0}, PATH_ROOM + 1},
                 {&c.windows, {"GetSystemWindowsDirectoryA", 1, false, 0}, PATH_ROOM + 1},
                 {&c.temp, {"GetTempPathA", 1, false, 0}, PATH_ROOM + 1}};
    for (const auto &p : paths) {
        *p.choice = ChoosePath(in, c.ansiPage, p.capacity);
        if (p.choice == &c.system || p.choice == &c.windows || p.choice == &c.temp)
            p.choice->path = Absolute(p.choice->path);
        if (p.choice->mode == FAILS)
            c.faults.push_back(p.fault);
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

/* Whether any call of operation fails. */
bool Fails(const Choices &c, const std::string &operation)
{
    for (const Fault &f : c.faults)
        if (f.operation == operation)
            return true;
    return false;
}

/* Whether every fault is a lookup's, whose outcome the oracle works out itself. */
bool OnlyLookupsFail(const Choices &c)
{
    for (const Fault &f : c.faults)
        if (f.operation != "GetModuleFileNameA" && f.operation != "SHGetFolderPathA" &&
            f.operation != "GetSystemDirectoryA" && f.operation != "GetSystemWindowsDirectoryA" &&
            f.operation != "GetTempPathA" && f.operation != "GetCPInfo")
            return false;
    return true;
}

bool EndsInBackslash(const std::string &path, int ansiPage)
{
    bool last = false;
    for (size_t i = 0; i < path.size(); i++) {
        last = path[i] == '\\';
        if (reader::IsLeadByte(ansiPage, (unsigned char)path[i]))
            i++;
    }
    return last;
}

/* The path up to its last backslash, read by characters; the path whole when it has none. */
std::string Folder(const std::string &path, int ansiPage)
{
    size_t cut = std::string::npos;
    for (size_t i = 0; i < path.size(); i++) {
        if (reader::IsLeadByte(ansiPage, (unsigned char)path[i]))
            i++;
        else if (path[i] == '\\')
            cut = i;
    }
    return cut == std::string::npos ? path : path.substr(0, cut);
}

/* A bare drive ("D:") or a share's root ("\\server\share"): never a folder to remove. */
bool IsVolumeRoot(const std::string &folder, int ansiPage)
{
    if (folder.size() == 2 && folder[1] == ':' && !reader::IsLeadByte(ansiPage, (unsigned char)folder[0]))
        return true;
    if (folder.compare(0, 2, "\\\\") != 0)
        return false;
    int backslashes = 0;
    for (size_t i = 2; i < folder.size(); i++) {
        if (reader::IsLeadByte(ansiPage, (unsigned char)folder[i]))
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

/* Whether a path may be named, by the reader's knowledge of the interpreter. */
enum Naming { NAMED, EITHER, UNNAMED };

Naming Worst(Naming a, Naming b)
{
    return std::max(a, b);
}

/*
 * A path's letters as Windows counts them, in UTF-16 units (two for a
 * letter beyond 16 bits), read with the reader's own tables; its bytes when
 * they cannot be read, which no A call gives.
 */
size_t Units(const std::string &ansi, int page)
{
    std::string text;
    if (!reader::Decode(ansi, page, &text))
        return ansi.size();
    size_t units = 0;
    for (unsigned char c : text)
        units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
    return units;
}

/* The most letters Windows takes in a path: MAX_PATH less the terminator. */
const size_t MOST_LETTERS = MAX_PATH - 1;

/*
 * A path in the script, quoted: never one that is empty, longer than any
 * lookup gives or than Windows takes (MAX_PATH - 1 letters), holds a wildcard (del and rmdir take '?' and '*' as such;
 * '?' is also what the system gives for a letter the ANSI page lacks), a
 * quote (it ends the quoted path) or a line end. No byte of a letter beyond
 * ASCII is any of these, in 932 or in UTF-8.
 */
Naming CanName(const std::string &ansi, int page)
{
    if (ansi.empty() || ansi.size() > PATH_ROOM || Units(ansi, page) > MOST_LETTERS)
        return UNNAMED;
    Naming naming = NAMED;
    for (unsigned char c : ansi) {
        if (c == '?' || c == '*' || c == '"' || c == '\r' || c == '\n' || c == 0x1A)
            return UNNAMED;
        /* No file name holds these: the program may name such a path or leave it out. */
        if (c < 0x20 || c == '<' || c == '>' || c == '|')
            naming = EITHER;
    }
    return naming;
}

/*
 * The Windows folder as SystemRoot's value, which nothing parses: never
 * one the lookup did not give, nor one holding the '?' of a lost letter;
 * no Windows folder holds a quote, a '*' or a control character, and the
 * program may refuse those.
 */
Naming CanGiveAsSystemRoot(const std::string &ansi)
{
    if (ansi.empty() || ansi.find('?') != std::string::npos)
        return UNNAMED;
    for (unsigned char c : ansi)
        if (c == '*' || c == '"' || c < 0x20)
            return EITHER;
    return NAMED;
}

/* What a lookup of a PATH_ROOM + 1-byte buffer gives: the path, or "" when it failed or does not fit whole. */
std::string Looked(const Choices &c, const std::string &operation, int n, const std::string &path)
{
    if (Fails(c, operation, n) || path.empty() || path.size() > PATH_ROOM)
        return "";
    return path;
}

/*
 * What the n-th SHGetFolderPathA gives the program, which holds at most
 * MAX_PATH bytes whatever the page: the folder whole; nothing when the call
 * failed or the folder did not fit (all MAX_PATH bytes unterminated under
 * 1252 or Wine's way, else cut at a character and terminated, which is no
 * path to name). A whole answer that ends within a character's bytes of
 * MAX_PATH under a page of several bytes a character, or when GetCPInfo
 * (its count in cpInfoCalls) fails on it, cannot be told from a cut one:
 * optional, the program may take it or not.
 */
std::string FolderAnswer(const Choices &c, int n, const std::string &path, int *cpInfoCalls, bool *optional)
{
    *optional = false;
    if (Fails(c, "SHGetFolderPathA", n) || path.empty() || path.size() >= MAX_PATH)
        return "";
    if (path.size() + 4 < MAX_PATH)
        return path;
    (*cpInfoCalls)++;
    size_t most = c.ansiPage == UTF8 ? 4 : c.ansiPage == 932 ? 2 : 1;
    *optional = Fails(c, "GetCPInfo", *cpInfoCalls) || (most > 1 && path.size() + most >= MAX_PATH);
    return path;
}

std::string Below(const std::string &folder, const std::string &name)
{
    return folder.empty() ? "" : folder + "\\" + name;
}

/* What the lookups gave beside what ScriptRun records. */
struct Answers {
    /* The Start-menu folders' answers may or may not be taken (FolderAnswer). */
    bool userOptional = false, commonOptional = false;
    /*
     * The Windows folder as its second lookup gives it: the first is
     * SystemRoot's, the second, when elevated, the script's folder's.
     */
    std::string windowsAgain;
};

/* What the lookups give the program, and its elevation: a token that cannot tell counts as elevated. */
void LookUp(const Choices &c, ScriptRun *run, Answers *answers)
{
    int cpInfoCalls = 0;
    run->module = Looked(c, "GetModuleFileNameA", 1, host::ModulePath());
    run->userPrograms =
        FolderAnswer(c, 1, host::FolderPath(CSIDL_PROGRAMS), &cpInfoCalls, &answers->userOptional);
    run->commonPrograms =
        FolderAnswer(c, 2, host::FolderPath(CSIDL_COMMON_PROGRAMS), &cpInfoCalls, &answers->commonOptional);
    run->systemFolder = Looked(c, "GetSystemDirectoryA", 1, host::SystemFolder());
    run->windowsFolder = Looked(c, "GetSystemWindowsDirectoryA", 1, host::WindowsFolder());
    answers->windowsAgain = Looked(c, "GetSystemWindowsDirectoryA", 2, host::WindowsFolder());
    run->tempPath = Looked(c, "GetTempPathA", 1, host::TempPath());
    run->elevated = c.elevated || Fails(c, "OpenProcessToken", 1) || Fails(c, "GetTokenInformation", 1);
}

/*
 * The folder the script goes into, with its backslash: elevated, the
 * Windows folder's Temp, else the temporary folder; "" when its lookup failed.
 */
std::string ScriptFolder(const ScriptRun &run, const Answers &answers, int ansiPage)
{
    if (!run.elevated)
        return run.tempPath;
    if (answers.windowsAgain.empty())
        return "";
    return answers.windowsAgain + (EndsInBackslash(answers.windowsAgain, ansiPage) ? "" : "\\") + "Temp\\";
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

struct Expected {
    std::string module, installation, userStartMenu, commonStartMenu, interpreter, pause, folder, script;
    Naming installationNaming = UNNAMED, userNaming = UNNAMED, commonNaming = UNNAMED;
    /* Worst of what a script needs: no script unless the paths it must name can be named. */
    Naming required = UNNAMED;
};

/* Makes the input's world, its lookups' answers in run; the paths taken before the run in taken. */
void Build(const Choices &c, ScriptRun *run, std::vector<std::string> *taken, Answers *answers)
{
    std::vector<std::string> names = c.taken > 0 ? FirstNames(c.seed, c.taken) : std::vector<std::string>();
    host::Reset();
    host::SetCallLimit(5000);
    host::SetCodePage(c.ansiPage, c.oemPage);
    host::SetFolderCutUnterminated(c.folderCutUnterminated);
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
        Try(AddFolder, windows + (EndsInBackslash(windows, c.ansiPage) ? "" : "\\") + "Temp");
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
        Exists(FolderThere, Folder(c.module.path, c.ansiPage)))
        Try(AddProgram, c.module.path);
    LookUp(c, run, answers);
    /* Only in a folder that is there: a taken name must not make the folder it lacks. */
    const std::string folder = ScriptFolder(*run, *answers, c.ansiPage);
    for (const std::string &name : names) {
        const std::string path = folder + name;
        if (folder.empty() || !Exists(FolderThere, Folder(path, c.ansiPage)))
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

Expected Expect(const Choices &c, const ScriptRun &run, const Answers &answers)
{
    Expected e;
    int cp = c.ansiPage;
    e.module = run.module;
    e.installation = e.module.empty() ? "" : Folder(e.module, cp);
    e.userStartMenu = Below(run.userPrograms, PRODUCT);
    e.commonStartMenu = Below(run.commonPrograms, PRODUCT);
    e.interpreter = Below(run.systemFolder, "cmd.exe");
    e.pause = Below(run.systemFolder, "PING.EXE");
    /* A count of letters that fails refuses its path: any path may then go. */
    const Naming counted = Fails(c, "MultiByteToWideChar") ? EITHER : NAMED;
    e.userNaming = Worst(Worst(CanName(e.userStartMenu, cp), answers.userOptional ? EITHER : NAMED),
                         counted);
    e.commonNaming = Worst(Worst(CanName(e.commonStartMenu, cp), answers.commonOptional ? EITHER : NAMED),
                           counted);
    e.installationNaming = IsVolumeRoot(e.installation, cp) ? UNNAMED : CanName(e.installation, cp);

    e.folder = ScriptFolder(run, answers, cp);
    /* Any draw's name: the digits are of no concern to the interpreter or the code pages. */
    e.script = e.folder.empty() ? "" : e.folder + ScriptName(std::string(SCRIPT_DIGITS, '0'));
    e.required = Worst(Worst(CanName(e.module, cp), CanName(e.installation, cp)), counted);
    for (const std::string *p : {&e.interpreter, &e.pause, &e.script})
        e.required = Worst(e.required, CanName(*p, cp));
    e.required = Worst(e.required, CanGiveAsSystemRoot(run.windowsFolder));
    /* The script's path stands on the command line after /C, where '%' expands. */
    if (e.script.find('%') != std::string::npos)
        e.required = UNNAMED;
    return e;
}

/* The characters of bytes in the page, in UTF-8, as the reader gives them. */
std::string Text(const std::string &bytes, int page)
{
    std::string text;
    if (!reader::Decode(bytes, page, &text))
        Fail("the oracle cannot read \"" + bytes + "\" in code page " + std::to_string(page));
    return text;
}

bool PrintableAscii(const std::string &bytes)
{
    for (unsigned char c : bytes)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

std::string Upper(std::string name)
{
    for (char &c : name)
        c = (char)toupper((unsigned char)c);
    return name;
}

/* A path the script may name, and the variable of the interpreter's environment that names it. */
struct Place {
    const char *variable;
    const std::string *path; /* in the ANSI page */
};

/*
 * A quoted part of a line, against the path expected there: by its
 * characters exactly the path; and the script's own text when every byte of
 * the path is printable ASCII (a value would be expanded again by Wine's
 * interpreter), else the whole value of the path's variable, since the
 * interpreter reads the script in its console's page.
 */
void CheckPath(const reader::Part &part, const Place &place, int ansiPage, const std::string &what)
{
    const std::string expected = Text(*place.path, ansiPage);
    if (part.text != expected)
        Fail(what + " names \"" + part.text + "\", not \"" + expected + "\"");
    if (PrintableAscii(*place.path)) {
        if (!part.from.empty())
            Fail(what + " takes the path of printable ASCII \"" + expected + "\" from %" + part.from[0] + "%");
    } else if (part.literal || part.from != std::vector<std::string>{place.variable}) {
        Fail(what + " does not name \"" + expected + "\" by %" + place.variable + "% alone");
    }
}

struct LineForm {
    std::string skeleton;
    std::vector<Place> paths; /* one per quoted part */
    std::string what;
};

std::vector<const reader::Part *> QuotedParts(const reader::Line &line)
{
    std::vector<const reader::Part *> quoted;
    for (const reader::Part &part : line.parts)
        if (part.kind == reader::Part::QUOTED)
            quoted.push_back(&part);
    return quoted;
}

void CheckLine(const reader::Line &line, const LineForm &form, int ansiPage)
{
    std::vector<std::string> slots;
    std::string skeleton = reader::Skeleton(line, &slots);
    if (skeleton != form.skeleton)
        Fail("line " + std::to_string(line.number) + " is not " + form.what + ": " + line.raw);
    std::vector<const reader::Part *> quoted = QuotedParts(line);
    for (size_t i = 0; i < quoted.size(); i++)
        CheckPath(*quoted[i], form.paths[i], ansiPage,
                  "line " + std::to_string(line.number) + " (" + form.what + ")");
}

/*
 * The interpreter's environment: its entries "name=value", SystemRoot the
 * Windows folder once, every other one a variable the script reads and
 * whose value is the path it names there, nothing more; in the order
 * Windows keeps a block in, its names compared in upper case. What the
 * script reads and the block lacks the reader has found already.
 */
void CheckEnvironment(const std::vector<std::string> &entries, const reader::Reading &reading,
                      const std::string &windowsFolder, const std::vector<Place> &places)
{
    bool systemRoot = false;
    std::string previous;
    for (size_t i = 0; i < entries.size(); i++) {
        const std::string &entry = entries[i];
        size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            Fail("the interpreter's environment holds \"" + entry + "\", which is no variable");
        const std::string name = entry.substr(0, equals), value = entry.substr(equals + 1);
        const std::string upper = Upper(name);
        if (i > 0 && upper <= previous)
            Fail("the interpreter's environment holds " + name +
                 (upper == previous ? " twice" : " after " + entries[i - 1].substr(0, entries[i - 1].find('=')) +
                                                      ": its names are not in order"));
        previous = upper;
        if (upper == "SYSTEMROOT") {
            if (value != windowsFolder)
                Fail("the interpreter's SystemRoot is \"" + value + "\", not the Windows folder \"" +
                     windowsFolder + "\"");
            systemRoot = true;
            continue;
        }
        if (std::find(reading.read.begin(), reading.read.end(), name) == reading.read.end())
            Fail("the interpreter's environment holds " + name + ", which the script does not read");
        const Place *place = nullptr;
        for (const Place &p : places)
            if (name == p.variable)
                place = &p;
        if (place == nullptr)
            Fail("the interpreter's environment holds " + name + ", which names no path of the script");
        if (value != *place->path)
            Fail("the interpreter's " + name + " is \"" + value + "\", not \"" + *place->path + "\"");
    }
    if (!systemRoot)
        Fail("the interpreter's environment has no SystemRoot, which it and the pause need");
}

/* The script's bytes: plain ASCII lines, which every console page reads alike. */
void CheckPlainAscii(const std::string &script)
{
    for (size_t i = 0; i < script.size(); i++) {
        unsigned char c = (unsigned char)script[i];
        if ((c < 0x20 || c > 0x7E) && c != '\r' && c != '\n') {
            char byte[8];
            snprintf(byte, sizeof byte, "0x%02X", c);
            Fail(std::string("the script holds the byte ") + byte + " at " + std::to_string(i) +
                 ", which the console reads in its own page");
        }
    }
}

/*
 * The script's lines, its optional folder lines as the oracle decides them,
 * its environment, and what they do; self is the script's path as its
 * command line gives it (characters, UTF-8).
 */
void CheckScript(const std::string &script, const Expected &e, const std::string &self, const Choices &c,
                 const std::vector<std::string> &environment, ScriptRun *run)
{
    using reader::Operator;
    using reader::Quoted;
    using reader::Variable;
    CheckPlainAscii(script);
    reader::Environment block;
    block.ansiPage = c.ansiPage;
    block.entries = environment;
    reader::Reading reading = reader::ReadBatch(script, c.oemPage, block);
    if (!reading.finding.empty())
        Fail("the script: " + reading.finding);
    const Place module{"_uninsepModule", &e.module}, pause{"_uninsepPause", &e.pause},
        self_{"_uninsepScript", &run->scriptPath};
    const std::vector<Place> places = {
        {"_uninsepCommonMenu", &e.commonStartMenu}, {"_uninsepFolder", &e.installation}, module, pause, self_,
        {"_uninsepUserMenu", &e.userStartMenu}};
    const std::string tries = Variable("_uninsepTries");
    std::vector<LineForm> head = {
        {"@echo off", {}, "@echo off"},
        {"set _uninsepTries=0", {}, "the count's start"},
        {":Repeat", {}, "the label Repeat"},
        {"del " + Quoted(), {module}, "the module's deletion"},
        {"if not exist " + Quoted() + " goto Removed", {module}, "the module's test"},
        {"set /a _uninsepTries+=1", {}, "the count"},
        {"if " + tries + " geq 110 goto Finish", {}, "the give-up test"},
        {"if " + tries + " geq 50 " + Quoted() + " -n 2 127.0.0.1 " + Operator(">") + "nul", {pause},
         "the pause"},
        {"goto Repeat", {}, "the loop"},
        {":Removed", {}, "the label Removed"},
    };
    const std::vector<reader::Line> &lines = reading.lines;
    size_t at = 0;
    for (const LineForm &form : head) {
        if (at == lines.size())
            Fail("the script ends before " + form.what);
        CheckLine(lines[at++], form, c.ansiPage);
    }
    const std::string folderLine = "if exist " + Quoted() + " rmdir " + Quoted();
    struct Folder {
        Place place;
        Naming naming;
        const char *what;
    } folders[] = {{{"_uninsepFolder", &e.installation}, e.installationNaming, "the installation folder"},
                   {{"_uninsepUserMenu", &e.userStartMenu}, e.userNaming, "the user's Start-menu folder"},
                   {{"_uninsepCommonMenu", &e.commonStartMenu}, e.commonNaming, "the all-users Start-menu folder"}};
    /* Each folder line names the next folder that has one; a folder that must be named has one. */
    std::vector<std::string> removed;
    size_t next = 0;
    auto mustHaveOne = [&](size_t upTo) {
        for (; next < upTo; next++)
            if (folders[next].naming == NAMED)
                Fail(std::string("no line removes ") + folders[next].what + " \"" + *folders[next].place.path + "\"");
    };
    std::vector<std::string> slots;
    while (at < lines.size() && (slots.clear(), reader::Skeleton(lines[at], &slots)) == folderLine) {
        size_t j = next;
        while (j < 3 && (folders[j].place.path->empty() || slots[0] != Text(*folders[j].place.path, c.ansiPage)))
            j++;
        if (j == 3)
            Fail("line " + std::to_string(lines[at].number) + " removes \"" + slots[0] +
                 "\", none of the folders the script may remove in its place");
        mustHaveOne(j);
        const Folder &f = folders[j];
        if (f.naming == UNNAMED)
            Fail("line " + std::to_string(lines[at].number) + " names " + f.what + ", which cannot be named: " +
                 lines[at].raw);
        /* The test and the removal name the same folder, each by itself. */
        CheckLine(lines[at++], {folderLine, {f.place, f.place}, f.what}, c.ansiPage);
        removed.push_back(*f.place.path);
        next = j + 1;
    }
    mustHaveOne(3);
    std::vector<LineForm> tail = {
        {":Finish", {}, "the label Finish"},
        {"del " + Quoted(), {self_}, "the script's deletion of itself"},
    };
    for (const LineForm &form : tail) {
        if (at == lines.size())
            Fail("the script ends before " + form.what);
        CheckLine(lines[at++], form, c.ansiPage);
    }
    if (at != lines.size())
        Fail("line " + std::to_string(lines[at].number) + " stands after the last: " + lines[at].raw);
    CheckEnvironment(environment, reading, run->windowsFolder, places);

    /* The reader's verdict, which ends where the script deletes itself, must be the form's. */
    std::string finding;
    run->actions = reader::Interpret(reading, self, &finding);
    if (!finding.empty())
        Fail("the script's commands: " + finding);
    std::vector<reader::Action> expected = {
        {"delete", e.module, 1}, {"test", e.module, 1}, {"run", e.pause, 1}};
    for (const std::string &folder : removed) {
        expected.push_back({"test", folder, 1});
        expected.push_back({"remove", folder, 1});
    }
    expected.push_back({"delete", run->scriptPath, 1});
    if (run->actions.size() != expected.size())
        Fail("the script does " + std::to_string(run->actions.size()) + " things, not " +
             std::to_string(expected.size()));
    for (size_t i = 0; i < expected.size(); i++) {
        const reader::Action &a = run->actions[i];
        const std::string path = Text(expected[i].path, c.ansiPage);
        if (a.verb != expected[i].verb || a.level != expected[i].level || a.path != path)
            Fail("the script's action " + std::to_string(i + 1) + " is " + a.verb + " \"" + a.path +
                 "\", not " + expected[i].verb + " \"" + path + "\"");
    }
}

/*
 * The interpreter's start: by its path, hidden, in the system folder, with
 * an environment of its own, on the new script alone, by the one command
 * line of its form. The script's path as the command line gives it.
 */
std::string CheckStart(const host::ProcessCall &p, const Expected &e, const std::string &script, int ansiPage,
                       const std::string &systemFolder)
{
    if (p.application != e.interpreter)
        Fail("started " + p.application + ", not " + e.interpreter);
    if (p.currentDirectory != systemFolder)
        Fail("the interpreter's current folder is " + p.currentDirectory);
    if (p.flags != CREATE_NO_WINDOW || p.inheritHandles)
        Fail("the interpreter is started with flags or handles of its own");
    if (!p.environment)
        Fail("the interpreter is given no environment: it inherits the uninstaller's, which the user sets");
    /* Before /C nothing is expanded: the system folder may hold '%' there. */
    const std::string form = "\"" + e.interpreter + "\" /D /E:ON /V:OFF /C \"\"" + script + "\"\"";
    if (p.commandLine != form)
        Fail("the interpreter's command line is " + p.commandLine + ", not " + form);
    /* The command line is ANSI: CreateProcessA reads it in the program's page. */
    reader::InterpreterCall call = reader::ReadInterpreterCommandLine(p.commandLine, ansiPage);
    if (!call.finding.empty())
        Fail("the interpreter's command line: " + call.finding);
    if (call.program != Text(e.interpreter, ansiPage) ||
        call.switches != std::vector<std::string>{"/D", "/E:ON", "/V:OFF"} || call.command.lines.size() != 1)
        Fail("the interpreter's command line is not its form: " + p.commandLine);
    std::vector<std::string> slots;
    if (reader::Skeleton(call.command.lines[0], &slots) != reader::Quoted() || slots[0] != Text(script, ansiPage))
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
    if (!host::RandomDraws().empty() &&
        (e.folder.empty() || e.folder.size() + nameLength > PATH_ROOM ||
         Units(e.folder, host::AnsiCodePage()) + nameLength > MOST_LETTERS))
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

void Check(const Choices &c, const std::vector<std::string> &taken, ScriptRun *run, const Answers &answers)
{
    Expected e = Expect(c, *run, answers);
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
        bool unhindered = OnlyLookupsFail(c) && c.writeLimit < 0 && !c.noInterpreter && !c.noWindowsTemp &&
                          !c.noTemp && c.taken < NAME_TRIES && e.required == NAMED &&
                          Exists(FolderThere, Folder(e.script, c.ansiPage)) && Exists(Holdable, e.script) &&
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
    run->environment = p.environmentEntries;
    auto file = p.files.find(host::Folded(run->scriptPath));
    if (file == p.files.end())
        Fail("the interpreter starts while its script does not exist: " + run->scriptPath);
    run->script = file->second;
    const std::string self = CheckStart(p, e, run->scriptPath, c.ansiPage, run->systemFolder);
    CheckScript(run->script, e, self, c, p.environmentEntries, run);
    if (!Exists(FileThere, run->scriptPath) || host::FileContents(run->scriptPath) != run->script)
        Fail("the script changed or went after the interpreter started");
    CheckDescriptor(host::FileDescriptor(run->scriptPath), run->elevated, "the script");
}

} // namespace

void RunInput(const uint8_t *data, size_t size, ScriptRun *run)
{
    Input in(data, size);
    Choices c = Choose(in);
    run->ansiPage = c.ansiPage;
    run->oemPage = c.oemPage;
    std::vector<std::string> taken;
    Answers answers;
    try {
        Build(c, run, &taken, &answers);
        try {
            LaunchRemovalScript();
        } catch (const host::RunawayError &error) {
            Fail(std::string("the program does not end: ") + error.what());
        } catch (const host::Misuse &misuse) {
            Fail(std::string("a call Windows would refuse: ") + misuse.what());
        }
        Check(c, taken, run, answers);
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
        for (const std::string &entry : run.environment)
            fprintf(stderr, "  environment: %s\n", entry.c_str());
        abort();
    }
    return 0;
}
