/*
 * Fuzzes DeleteKeyTree on the simulated registry. Each input chooses the
 * ANSI code page the names are spelt in (1252; 932, whose trail bytes may
 * be '\'; or UTF-8, letters of two to four bytes, some of which fold
 * alike), builds a tree below one target key (names of any length, about
 * the name buffer's KEY_NAME_CAPACITY bytes too, chains deeper than the key
 * path buffer, names the ANSI view cannot show, keys that refuse deletion
 * or opening), decoys beside it (the target's path cut short at a letter or
 * extended, other keys under both roots), and optionally Wine's 260-unit
 * key path limit; then deletes the target from an exactly
 * KEY_PATH_CAPACITY-byte heap buffer, so that the address sanitizer sees
 * any byte written past it.
 *
 * Aborts when the call loops (more calls than the tree can need), touches a
 * key outside the subtree, names a key by a path that is not the target or
 * an enumerated subkey of a key it opened, gives 1 while the target remains
 * (or 0 once it is gone), misuses a key handle (closed twice, never opened)
 * or leaves one open, or leaves in the buffer
 * anything but the caller's path (less a trailing backslash if it opened
 * the target).
 */
#include <fuzzer/FuzzedDataProvider.h>

#include "platform/host/control.h"
#include "cleanup/cleanup.h"
#include "product/names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {


[[noreturn]] void Finding(const char *what, const std::string &detail)
{
    fprintf(stderr, "key tree finding: %s: %s\n", what, detail.c_str());
    abort();
}

const int UTF8 = 65001;

/*
 * The letters names are made of, as each ANSI page spells them: ASCII,
 * '?' (the lost letter's stand-in) and the blank; 1252's Latin-1 letters;
 * 932's with a trail byte '\' or '|' and a half-width one; UTF-8's letters
 * of two bytes that fold alike (e and E acute, zhe and Zhe), of three and of
 * four bytes (two UTF-16 units). An alphabet's first letter is ASCII.
 */
const char *const LETTERS_1252[] = {"a", "b", "c", "X", "Y", "Z", "?", ".", " ", "_", "\xe9", "\xc9", "-", "0"};
const char *const LETTERS_932[] = {"a", "Z", "?", ".", " ", "_", "0", "\x83\x5c", "\x95\x5c", "\x83\x7c",
                                   "\x82\xa0", "\xb1", "\x81\x5c"};
const char *const LETTERS_UTF8[] = {"a", "Z", "?", ".", " ", "_", "0", "\xc3\xa9", "\xc3\x89", "\xd0\xb6",
                                    "\xd0\x96", "\xc3\x9f", "\xe6\x99\x82", "\xe2\x80\x93",
                                    "\xf0\x9f\x95\xb0"};

struct Alphabet {
    const char *const *letters;
    size_t count;
};

Alphabet AlphabetOf(int page)
{
    if (page == UTF8)
        return {LETTERS_UTF8, sizeof LETTERS_UTF8 / sizeof LETTERS_UTF8[0]};
    if (page == 932)
        return {LETTERS_932, sizeof LETTERS_932 / sizeof LETTERS_932[0]};
    return {LETTERS_1252, sizeof LETTERS_1252 / sizeof LETTERS_1252[0]};
}

bool IsLead932(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
}

/* How many bytes the character at text[at] takes in the page: 2 for a 932 lead byte, 1 to 4 in UTF-8. */
size_t CharacterLength(const std::string &text, size_t at, int page)
{
    unsigned char c = (unsigned char)text[at];
    if (page == 932)
        return IsLead932(c) && at + 1 < text.size() ? 2 : 1;
    if (page == UTF8)
        return c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    return 1;
}

/* Whether path ends in a backslash of its own, not in a 932 trail byte 0x5C. */
bool EndsInBackslash(std::string_view path, int page)
{
    if (path.empty() || path.back() != '\\')
        return false;
    if (page != 932)
        return true;
    bool last = false;
    for (size_t i = 0; i < path.size(); i++) {
        last = path[i] == '\\';
        if (page == 932 && IsLead932((unsigned char)path[i]))
            i++;
    }
    return last;
}

std::string StripTrailing(const std::string &path, int page)
{
    return EndsInBackslash(path, page) ? path.substr(0, path.size() - 1) : path;
}

/* The longest start of text of at most length bytes that ends at a character's end. */
size_t Boundary(const std::string &text, size_t length, int page)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t next = at + CharacterLength(text, at, page);
        if (next > length)
            break;
        at = next;
    }
    return at;
}

/*
 * A key name: no backslash, never empty, its bytes around every edge that
 * matters (Wine's limit of 260, the old 260- and 520-byte buffers, the name
 * buffer's KEY_NAME_CAPACITY), spelt in the page's letters.
 */
std::string Name(FuzzedDataProvider &in, int page, bool mayBeUnrepresentable)
{
    static const size_t EDGES[] = {1, 2, 258, 259, 260, 261, 300, 518, 519, 520, 521, 600,
                                   KEY_NAME_CAPACITY - 3, KEY_NAME_CAPACITY - 2, KEY_NAME_CAPACITY - 1,
                                   KEY_NAME_CAPACITY, KEY_NAME_CAPACITY + 1, 1100};
    const Alphabet alphabet = AlphabetOf(page);
    size_t length;
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        length = in.ConsumeIntegralInRange<size_t>(1, 8);
        break;
    case 1:
        length = EDGES[in.ConsumeIntegralInRange<size_t>(0, sizeof EDGES / sizeof EDGES[0] - 1)];
        break;
    case 2:
        length = in.ConsumeIntegralInRange<size_t>(240, 280);
        break;
    case 3:
        length = in.ConsumeIntegralInRange<size_t>(KEY_NAME_CAPACITY - 24, KEY_NAME_CAPACITY + 8);
        break;
    default:
        length = in.ConsumeIntegralInRange<size_t>(1, 1200);
        break;
    }
    std::string name;
    auto letter = [&]() { return alphabet.letters[in.ConsumeIntegralInRange<size_t>(0, alphabet.count - 1)]; };
    for (int i = 0; i < 6 && name.size() < length; i++) {
        std::string l = letter();
        name += name.size() + l.size() <= length ? l : std::string(alphabet.letters[0]);
    }
    const std::string pad = letter();
    while (name.size() + pad.size() <= length)
        name += pad;
    /* The last bytes in ASCII, so that the name has exactly its length. */
    name.append(length - name.size(), alphabet.letters[0][0]);
    if (mayBeUnrepresentable && in.ConsumeIntegralInRange(0, 7) == 0) {
        /* The ANSI view shows the lost letter as the page's default: '?', or U+FFFD in UTF-8. */
        size_t at = Boundary(name, in.ConsumeIntegralInRange<size_t>(0, name.size() - 1), page);
        if (at == name.size())
            at = 0;
        name.replace(at, CharacterLength(name, at, page), page == UTF8 ? "\xef\xbf\xbd" : "?");
        name = UNREPRESENTABLE + name;
    }
    return name;
}

struct Tree {
    int page;             /* the ANSI code page */
    HKEY root;
    std::string target;   /* as the caller spells it, no trailing backslash */
    bool trailing;        /* the caller's path ends in a backslash */
    bool limit;           /* Wine's 260-byte key path limit */
    bool missing;         /* the target is never created */
};

/* Builds the world from the input; the target's subtree as control paths in nodes. */
Tree Build(FuzzedDataProvider &in)
{
    static const int PAGES[] = {1252, 932, UTF8};
    Tree t;
    t.page = PAGES[in.ConsumeIntegralInRange(0, 2)];
    /* Only the ANSI page shapes names; the console's plays no part here. */
    host::SetCodePage(t.page, t.page == 932 ? 932 : 437);
    t.root = in.ConsumeBool() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY other = t.root == HKEY_LOCAL_MACHINE ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    t.limit = in.ConsumeBool();
    t.trailing = in.ConsumeIntegralInRange(0, 3) == 0;
    t.missing = in.ConsumeIntegralInRange(0, 7) == 0;

    /* The caller's path must leave room for its terminator (and a trailing backslash). */
    size_t room = KEY_PATH_CAPACITY - 1 - (t.trailing ? 1 : 0);
    /*
     * Under the path limit a longer target could not even be looked at, so
     * its absence could not be told; only its subkeys go past the limit.
     */
    if (t.limit)
        room = 260 - (t.trailing ? 1 : 0);
    int components = in.ConsumeIntegralInRange(1, 5);
    for (int i = 0; i < components; i++) {
        std::string part = Name(in, t.page, false);
        size_t need = (t.target.empty() ? 0 : 1) + part.size();
        if (t.target.size() + need > room) {
            if (t.target.empty())
                part.resize(Boundary(part, room, t.page));
            else
                break;
        }
        t.target += (t.target.empty() ? "" : "\\") + part;
    }

    std::vector<std::string> nodes = {t.target};
    if (!t.missing)
        host::AddKey(t.root, t.target);
    host::AddKey(other, t.target);
    size_t keys = 0;
    while (in.remaining_bytes() > 0 && keys < 400) {
        const std::string &base = nodes[in.ConsumeIntegralInRange<size_t>(0, nodes.size() - 1)];
        int op = in.ConsumeIntegralInRange(0, 4);
        if (t.missing && op <= 2)
            op = 3;
        switch (op) {
        case 0:
        case 1: {
            std::string path = base + "\\" + Name(in, t.page, true);
            host::AddKey(t.root, path);
            nodes.push_back(std::move(path));
            keys++;
            break;
        }
        case 2: {
            /* A chain: depth past what the buffer can hold, in letters of one to four bytes. */
            int depth = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 8)
                                         : in.ConsumeIntegralInRange(1, 300);
            size_t length = in.ConsumeIntegralInRange<size_t>(1, 8);
            const Alphabet alphabet = AlphabetOf(t.page);
            std::string letter = in.ConsumeBool() ? "k" : alphabet.letters[alphabet.count - 1];
            std::string step;
            for (size_t i = 0; i < length; i++)
                step += letter;
            std::string path = base;
            path.reserve(base.size() + depth * (step.size() + 1));
            for (int i = 0; i < depth; i++)
                path.append(1, '\\').append(step);
            host::AddKey(t.root, path);
            nodes.push_back(std::move(path));
            keys += depth;
            break;
        }
        case 3: {
            /* Decoys: the target cut short anywhere, or extended, or any key elsewhere. */
            std::string decoy;
            switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0:
                /* Cut at a letter: no key's name holds half of one. */
                decoy = StripTrailing(t.target.substr(
                    0, Boundary(t.target, in.ConsumeIntegralInRange<size_t>(1, t.target.size()), t.page)), t.page);
                break;
            case 1:
                decoy = t.target + Name(in, t.page, false);
                break;
            default:
                decoy = Name(in, t.page, true) + "\\" + Name(in, t.page, false);
                break;
            }
            if (decoy.empty() || decoy.find("\\\\") != std::string::npos ||
                host::InSubtree(decoy, t.target))
                break;
            host::AddKey(t.root, decoy);
            keys++;
            break;
        }
        default: {
            unsigned flags = in.ConsumeIntegralInRange(1, 3);
            if (base != t.target || !t.missing)
                host::SetKeyFlags(t.root, base, flags);
            break;
        }
        }
    }
    host::SetKeyPathLimit(t.limit);
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    /* Only the registry's part of the world changes from one input to the next. */
    host::ResetRegistry();
    Tree t = Build(in);
    const std::string rootName = t.root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";

    /*
     * The subtree: the target and every key below it. Nothing adds a key,
     * so a key the call reaches was there before, and it is in the subtree
     * when it lies below the target; only the few keys outside are listed.
     */
    std::vector<std::string> outside = host::ListKeys(t.root, t.target);
    std::vector<std::string> otherBefore =
        host::ListKeys(t.root == HKEY_LOCAL_MACHINE ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
    size_t subtreeSize = host::CountKeys(t.root, t.target);
    /*
     * Each key costs at most two deletions, one open, one measurement, one
     * close and one enumeration more than it has subkeys, and a look at
     * the bytes before a last 0x5C that may lead a letter: one under 1252
     * and UTF-8, which have none, under 932 up to the whole path. Anything
     * beyond that bound is a loop.
     */
    size_t leads = t.page == 932 ? KEY_PATH_CAPACITY : 1;
    host::SetCallLimit((8 + leads) * (subtreeSize + 1) + 16);

    std::string callerPath = t.target + (t.trailing ? "\\" : "");
    char *buffer = new char[KEY_PATH_CAPACITY];
    memset(buffer, 0xBD, KEY_PATH_CAPACITY);
    memcpy(buffer, callerPath.c_str(), callerPath.size() + 1);

    int result = 0;
    try {
        result = DeleteKeyTree(t.root, buffer);
    } catch (const host::RunawayError &e) {
        Finding("the deletion does not end", e.what());
    } catch (const host::Misuse &e) {
        Finding("a call Windows would refuse", e.what());
    }

    /* The result says whether the target is gone. */
    bool remains = host::KeyExists(t.root, t.target);
    if (result != (remains ? 0 : 1))
        Finding(remains ? "1 while the target remains" : "0 though the target is gone", t.target);

    /* Nothing outside the subtree went, under either root. */
    for (const std::string &k : outside)
        if (!host::KeyExists(t.root, k))
            Finding("deleted outside the subtree", k);
    if (host::ListKeys(t.root == HKEY_LOCAL_MACHINE ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE) !=
        otherBefore)
        Finding("the other root changed", t.target);

    /*
     * Every key it deleted or opened is in the subtree, and every path it
     * named is the target or an enumerated subkey of a key it had open: a
     * path cut short would be neither.
     */
    static const std::string ENUMERATE = "RegEnumKeyExA", DELETE = "RegDeleteKeyA",
                             OPEN = "RegOpenKeyExA";
    const std::vector<host::Call> &log = host::Log();
    const size_t handlePrefix = std::string("handle:").size() + rootName.size() + 1;
    /*
     * Each name an enumeration gave, after the path of the key it was read
     * from, names a key the call may delete or open. They are found by a
     * hash of that path with the call that gave it, to build nothing per
     * name: sets of those paths cost more than the rest of the check.
     */
    static std::vector<std::pair<size_t, size_t>> enumerated; /* hash, index in the log */
    static std::string joined;
    enumerated.clear();
    for (size_t i = 0; i < log.size(); i++) {
        const host::Call &c = log[i];
        if (c.operation == ENUMERATE && c.result == ERROR_SUCCESS) {
            joined.assign(c.args[0], handlePrefix).append(1, '\\').append(c.args[2]);
            enumerated.emplace_back(std::hash<std::string>()(joined), i);
        }
    }
    std::sort(enumerated.begin(), enumerated.end());
    auto spelt = [&](std::string_view path) {
        if (path == t.target)
            return true;
        size_t hash = std::hash<std::string_view>()(path);
        auto at = std::lower_bound(enumerated.begin(), enumerated.end(),
                                   std::make_pair(hash, (size_t)0));
        for (; at != enumerated.end() && at->first == hash; ++at) {
            const host::Call &c = log[at->second];
            std::string_view key = std::string_view(c.args[0]).substr(handlePrefix);
            if (path.size() == key.size() + 1 + c.args[2].size() &&
                path.substr(0, key.size()) == key && path[key.size()] == '\\' &&
                path.substr(key.size() + 1) == c.args[2])
                return true;
        }
        return false;
    };
    /*
     * Named as the enumeration spelt it, or as it folds. The program
     * passes the names it was given, so folding (which costs more than the
     * rest of the check on long paths) is only needed for a path that
     * differs, and then once for all.
     */
    std::unordered_set<std::string> folded;
    auto named = [&](std::string_view path) {
        if (spelt(path))
            return true;
        if (folded.empty()) {
            folded.insert(host::Folded(t.target));
            for (const auto &e : enumerated) {
                const host::Call &c = log[e.second];
                folded.insert(host::Folded(c.args[0].substr(handlePrefix) + "\\" + c.args[2]));
            }
        }
        return folded.count(host::Folded(std::string(path))) != 0;
    };
    long firstOpen = -1;
    for (size_t i = 0; i < log.size(); i++) {
        const host::Call &c = log[i];
        if (c.operation != DELETE && c.operation != OPEN)
            continue;
        if (c.args[0] != rootName)
            Finding("a key reached through another root or a handle", c.args[0]);
        std::string_view path = c.args[1];
        if (EndsInBackslash(path, t.page))
            path.remove_suffix(1);
        if (!named(path))
            Finding("a path that names no enumerated subkey", c.args[1]);
        if (c.result == ERROR_SUCCESS && !host::InSubtree(c.detail, t.target))
            Finding("touched outside the subtree", c.detail);
        if (c.operation == OPEN && firstOpen < 0)
            firstOpen = (long)i;
    }
    if (host::OpenKeyCount() != 0)
        Finding("key handles left open", host::OpenHandles()[0]);

    /* The buffer holds the caller's path, less a trailing backslash if the target was opened. */
    bool opened = firstOpen >= 0 && log[firstOpen].result == ERROR_SUCCESS;
    std::string expected = opened ? StripTrailing(callerPath, t.page) : callerPath;
    if (memchr(buffer, '\0', KEY_PATH_CAPACITY) == nullptr)
        Finding("no terminator left in the buffer", t.target);
    if (expected != buffer)
        Finding("the buffer does not hold the caller's path", std::string(buffer) + " vs " + expected);
    delete[] buffer;
    return 0;
}
