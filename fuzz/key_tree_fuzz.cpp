/*
 * Fuzzes DeleteKeyTree on the simulated registry. Each input builds a tree
 * below one target key (names of any length, chains deeper than the key
 * path buffer, names the ANSI view cannot show, keys that refuse deletion
 * or opening), decoys beside it (the target's path cut short or extended,
 * other keys under both roots), and optionally Wine's 260-byte key path
 * limit; then deletes the target from an exactly KEY_PATH_CAPACITY-byte heap
 * buffer, so that the address sanitizer sees any byte written past it.
 *
 * Aborts when the call loops (more calls than the tree can need), touches a
 * key outside the subtree, names a key by a path that is not the target or
 * an enumerated subkey of a key it opened, gives 1 while the target remains
 * (or 0 once it is gone), leaves a key handle open, or leaves in the buffer
 * anything but the caller's path (less a trailing backslash if it opened
 * the target).
 */
#include <fuzzer/FuzzedDataProvider.h>

#include "platform/host/control.h"
#include "cleanup/cleanup.h"
#include "product/names.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

std::string StripTrailing(const std::string &path)
{
    return !path.empty() && path.back() == '\\' ? path.substr(0, path.size() - 1) : path;
}

[[noreturn]] void Finding(const char *what, const std::string &detail)
{
    fprintf(stderr, "key tree finding: %s: %s\n", what, detail.c_str());
    abort();
}

/* A key name: no backslash, never empty, lengths around every edge that matters. */
std::string Name(FuzzedDataProvider &in, bool mayBeUnrepresentable)
{
    static const char ALPHABET[] = "abcXYZ?. _\xe9\xc9-0";
    static const size_t EDGES[] = {1, 2, 258, 259, 260, 261, 300, 518, 519, 520, 521, 600};
    size_t length;
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        length = in.ConsumeIntegralInRange<size_t>(1, 8);
        break;
    case 1:
        length = EDGES[in.ConsumeIntegralInRange<size_t>(0, sizeof EDGES / sizeof EDGES[0] - 1)];
        break;
    case 2:
        length = in.ConsumeIntegralInRange<size_t>(240, 280);
        break;
    default:
        length = in.ConsumeIntegralInRange<size_t>(1, 640);
        break;
    }
    std::string name;
    size_t picked = std::min<size_t>(length, 6);
    for (size_t i = 0; i < picked; i++)
        name += ALPHABET[in.ConsumeIntegralInRange<size_t>(0, sizeof ALPHABET - 2)];
    char pad = ALPHABET[in.ConsumeIntegralInRange<size_t>(0, sizeof ALPHABET - 2)];
    name.append(length - picked, pad);
    if (mayBeUnrepresentable && in.ConsumeIntegralInRange(0, 7) == 0) {
        /* The ANSI view shows the lost letter as '?'. */
        name[in.ConsumeIntegralInRange<size_t>(0, name.size() - 1)] = '?';
        name = UNREPRESENTABLE + name;
    }
    return name;
}

struct Tree {
    HKEY root;
    std::string target;   /* as the caller spells it, no trailing backslash */
    bool trailing;        /* the caller's path ends in a backslash */
    bool limit;           /* Wine's 260-byte key path limit */
    bool missing;         /* the target is never created */
};

/* Builds the world from the input; the target's subtree as control paths in nodes. */
Tree Build(FuzzedDataProvider &in)
{
    Tree t;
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
        std::string part = Name(in, false);
        size_t need = (t.target.empty() ? 0 : 1) + part.size();
        if (t.target.size() + need > room) {
            if (t.target.empty())
                part.resize(room);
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
            std::string path = base + "\\" + Name(in, true);
            host::AddKey(t.root, path);
            nodes.push_back(path);
            keys++;
            break;
        }
        case 2: {
            /* A chain: depth past what the buffer can hold. */
            int depth = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 8)
                                         : in.ConsumeIntegralInRange(1, 300);
            size_t length = in.ConsumeIntegralInRange<size_t>(1, 3);
            char letter = in.ConsumeBool() ? 'k' : 'Q';
            std::string path = base;
            for (int i = 0; i < depth; i++)
                path += "\\" + std::string(length, letter);
            host::AddKey(t.root, path);
            nodes.push_back(path);
            keys += depth;
            break;
        }
        case 3: {
            /* Decoys: the target cut short anywhere, or extended, or any key elsewhere. */
            std::string decoy;
            switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0:
                decoy = StripTrailing(
                    t.target.substr(0, in.ConsumeIntegralInRange<size_t>(1, t.target.size())));
                break;
            case 1:
                decoy = t.target + Name(in, false);
                break;
            default:
                decoy = Name(in, true) + "\\" + Name(in, false);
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
    host::Reset();
    Tree t = Build(in);
    const std::string rootName = t.root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";

    std::vector<std::string> before = host::ListKeys(t.root);
    std::vector<std::string> otherBefore =
        host::ListKeys(t.root == HKEY_LOCAL_MACHINE ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
    std::set<std::string> subtree;
    for (const std::string &k : before)
        if (host::InSubtree(k, t.target))
            subtree.insert(k);
    /*
     * Each key costs at most two deletions, one open, one measurement, one
     * close and one enumeration more than it has subkeys; anything beyond
     * that bound is a loop.
     */
    host::SetCallLimit(8 * (subtree.size() + 1) + 16);

    std::string callerPath = t.target + (t.trailing ? "\\" : "");
    char *buffer = new char[KEY_PATH_CAPACITY];
    memset(buffer, 0xBD, KEY_PATH_CAPACITY);
    memcpy(buffer, callerPath.c_str(), callerPath.size() + 1);

    int result = 0;
    try {
        result = DeleteKeyTree(t.root, buffer);
    } catch (const host::RunawayError &e) {
        Finding("the deletion does not end", e.what());
    }

    /* The result says whether the target is gone. */
    bool remains = host::KeyExists(t.root, t.target);
    if (result != (remains ? 0 : 1))
        Finding(remains ? "1 while the target remains" : "0 though the target is gone", t.target);

    /* Nothing outside the subtree went, under either root. */
    std::vector<std::string> after = host::ListKeys(t.root);
    std::set<std::string> left(after.begin(), after.end());
    for (const std::string &k : before)
        if (!subtree.count(k) && !left.count(k))
            Finding("deleted outside the subtree", k);
    if (host::ListKeys(t.root == HKEY_LOCAL_MACHINE ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE) !=
        otherBefore)
        Finding("the other root changed", t.target);

    /*
     * Every key it deleted or opened is in the subtree, and every path it
     * named is the target or an enumerated subkey of a key it had open: a
     * path cut short would be neither.
     */
    std::set<std::string> named = {host::Folded(t.target)};
    for (const host::Call &c : host::CallsOf("RegEnumKeyExA"))
        if (c.result == ERROR_SUCCESS) {
            std::string handle = c.args[0].substr(std::string("handle:").size() + rootName.size() + 1);
            named.insert(host::Folded(handle + "\\" + c.args[2]));
        }
    long firstOpen = -1;
    const std::vector<host::Call> &log = host::Log();
    for (size_t i = 0; i < log.size(); i++) {
        const host::Call &c = log[i];
        if (c.operation != "RegDeleteKeyA" && c.operation != "RegOpenKeyExA")
            continue;
        if (c.args[0] != rootName)
            Finding("a key reached through another root or a handle", c.args[0]);
        if (!named.count(host::Folded(StripTrailing(c.args[1]))))
            Finding("a path that names no enumerated subkey", c.args[1]);
        if (c.result == ERROR_SUCCESS && !subtree.count(c.detail))
            Finding("touched outside the subtree", c.detail);
        if (c.operation == "RegOpenKeyExA" && firstOpen < 0)
            firstOpen = (long)i;
    }
    if (host::OpenKeyCount() != 0)
        Finding("key handles left open", t.target);

    /* The buffer holds the caller's path, less a trailing backslash if the target was opened. */
    bool opened = firstOpen >= 0 && log[firstOpen].result == ERROR_SUCCESS;
    std::string expected = opened ? StripTrailing(callerPath) : callerPath;
    if (memchr(buffer, '\0', KEY_PATH_CAPACITY) == nullptr)
        Finding("no terminator left in the buffer", t.target);
    if (expected != buffer)
        Finding("the buffer does not hold the caller's path", std::string(buffer) + " vs " + expected);
    delete[] buffer;
    return 0;
}
