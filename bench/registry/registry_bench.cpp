/*
 * Registry deletion benchmark: builds the same trees under
 * HKEY_CURRENT_USER\Software\TessavineBench again and again and deletes them
 * in turn with the program's DeleteKeyTree, advapi32's RegDeleteTreeA and
 * shlwapi's SHDeleteKeyA, timing only the deletion. Then deletes each tree
 * once more with a counted copy of DeleteKeyTree and checks the platform
 * calls made for every key against the cost that the design promises.
 *
 * Usage: registry_bench.exe [repetition factor, default 1]
 */
#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cleanup/cleanup.h"
#include "product/names.h"

int CountedDeleteKeyTree(HKEY root, char *path);
HRESULT CountedCopyBounded(char *destination, const char *source);

#define BENCH_ROOT "Software\\TessavineBench"

struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<Node> children;
};

struct Case {
    const char *name;
    int repetitions;
    std::vector<std::string> parents; /* made once, kept: where the roots hang */
    std::vector<std::pair<std::string, Node>> roots; /* parent-relative path, tree */
};

/* ---- building ---- */

static bool Build(HKEY parent, const Node &node)
{
    HKEY key;
    DWORD disposition;

    if (RegCreateKeyExA(parent, node.name.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                        &disposition) != ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const auto &value : node.values)
        ok = ok && RegSetValueExA(key, value.first.c_str(), 0, REG_SZ,
                                  (const BYTE *)value.second.c_str(),
                                  (DWORD)value.second.size() + 1) == ERROR_SUCCESS;
    for (const auto &child : node.children)
        ok = ok && Build(key, child);
    RegCloseKey(key);
    return ok;
}

static std::string FullPath(const Case &c, size_t root)
{
    return BENCH_ROOT "\\" + c.roots[root].first + "\\" + c.roots[root].second.name;
}

static bool BuildCase(const Case &c)
{
    for (const auto &root : c.roots) {
        HKEY parent;
        std::string parentPath = BENCH_ROOT "\\" + root.first;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, parentPath.c_str(), 0, NULL, 0, KEY_ALL_ACCESS,
                            NULL, &parent, NULL) != ERROR_SUCCESS)
            return false;
        bool ok = Build(parent, root.second);
        RegCloseKey(parent);
        if (!ok)
            return false;
    }
    return true;
}

static bool IsGone(const std::string &path)
{
    HKEY key;
    LONG result = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    if (result == ERROR_SUCCESS)
        RegCloseKey(key);
    return result == ERROR_FILE_NOT_FOUND;
}

/* ---- the three methods ---- */

enum { BY_DELETE_KEY_TREE, BY_REG_DELETE_TREE, BY_SH_DELETE_KEY, BY_RELATIVE, METHOD_COUNT };
static const char *const METHOD_NAMES[METHOD_COUNT] = {"DeleteKeyTree", "RegDeleteTreeA",
                                                       "SHDeleteKeyA", "relative"};
static int methodCount = BY_RELATIVE; /* the comparison variant only when asked for */

/*
 * Not the program: the same steps (direct attempt, open, enumerate index 0,
 * recurse, close, final attempt), but each key is named by its parent's
 * handle and its own name instead of its full path from the root, to show
 * what the long paths cost.
 */
static bool DeleteRelative(HKEY parent, const char *name)
{
    char child[KEY_NAME_CAPACITY];
    HKEY key;
    DWORD childLength;
    FILETIME lastWriteTime;

    if (RegDeleteKeyA(parent, name) == ERROR_SUCCESS)
        return true;
    LONG opened = RegOpenKeyExA(parent, name, 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS)
        return opened == ERROR_FILE_NOT_FOUND;
    bool ok = true;
    for (;;) {
        childLength = KEY_NAME_CAPACITY;
        if (RegEnumKeyExA(key, 0, child, &childLength, NULL, NULL, NULL, &lastWriteTime) !=
            ERROR_SUCCESS)
            break;
        if (!DeleteRelative(key, child)) {
            ok = false;
            break;
        }
    }
    RegCloseKey(key);
    return RegDeleteKeyA(parent, name) == ERROR_SUCCESS && ok;
}

static bool DeleteWith(int method, const std::string &path)
{
    char buffer[KEY_PATH_CAPACITY];

    switch (method) {
    case BY_DELETE_KEY_TREE:
        CopyBounded(buffer, path.c_str());
        return DeleteKeyTree(HKEY_CURRENT_USER, buffer) == 1;
    case BY_REG_DELETE_TREE:
        return RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str()) == ERROR_SUCCESS;
    case BY_SH_DELETE_KEY:
        return SHDeleteKeyA(HKEY_CURRENT_USER, path.c_str()) == ERROR_SUCCESS;
    default:
        return DeleteRelative(HKEY_CURRENT_USER, path.c_str());
    }
}

static double Now()
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER counter;

    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

/* Builds the case, deletes every root with method; seconds spent deleting, or -1. */
static double TimeOnce(const Case &c, int method)
{
    if (!BuildCase(c)) {
        printf("error: could not build tree %s\n", c.name);
        return -1;
    }
    double spent = 0;
    for (size_t root = 0; root < c.roots.size(); root++) {
        std::string path = FullPath(c, root);
        double start = Now();
        bool ok = DeleteWith(method, path);
        spent += Now() - start;
        if (!ok || !IsGone(path)) {
            printf("error: %s did not delete %s (reported %s)\n", METHOD_NAMES[method],
                   path.c_str(), ok ? "success" : "failure");
            return -1;
        }
    }
    return spent;
}

/* ---- counting the program's calls ---- */

struct Calls {
    int deleteKey, openKey, length, enumKey, closeKey;
    bool operator==(const Calls &o) const
    {
        return deleteKey == o.deleteKey && openKey == o.openKey && length == o.length &&
               enumKey == o.enumKey && closeKey == o.closeKey;
    }
};

static std::map<std::string, Calls> calls;
static std::map<HKEY, std::string> openedPaths;
static long unmatchedHandles;

static std::string WithoutTrailingBackslash(std::string path)
{
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

LONG WINAPI CountedRegDeleteKeyA(HKEY root, LPCSTR path)
{
    calls[WithoutTrailingBackslash(path)].deleteKey++;
    return RegDeleteKeyA(root, path);
}

LONG WINAPI CountedRegOpenKeyExA(HKEY root, LPCSTR path, DWORD options, REGSAM access,
                                 PHKEY key)
{
    calls[WithoutTrailingBackslash(path)].openKey++;
    LONG result = RegOpenKeyExA(root, path, options, access, key);
    if (result == ERROR_SUCCESS)
        openedPaths[*key] = WithoutTrailingBackslash(path);
    return result;
}

LONG WINAPI CountedRegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength,
                                 LPDWORD reserved, LPSTR className, LPDWORD classLength,
                                 PFILETIME lastWriteTime)
{
    auto found = openedPaths.find(key);
    if (found == openedPaths.end())
        unmatchedHandles++;
    else
        calls[found->second].enumKey++;
    return RegEnumKeyExA(key, index, name, nameLength, reserved, className, classLength,
                         lastWriteTime);
}

LONG WINAPI CountedRegCloseKey(HKEY key)
{
    auto found = openedPaths.find(key);
    if (found == openedPaths.end()) {
        unmatchedHandles++;
    } else {
        calls[found->second].closeKey++;
        openedPaths.erase(found);
    }
    return RegCloseKey(key);
}

int WINAPI CountedlstrlenA(LPCSTR text)
{
    calls[WithoutTrailingBackslash(text)].length++;
    return lstrlenA(text);
}

/* What the design says a key costs: a leaf one deletion; a key with n subkeys
   two deletions, an open, a length, n + 1 enumerations and a close. */
static void AddExpected(const std::string &path, const Node &node,
                        std::map<std::string, Calls> &expected)
{
    int n = (int)node.children.size();
    Calls &c = expected[path];
    if (n == 0) {
        c = Calls{1, 0, 0, 0, 0};
        return;
    }
    c = Calls{2, 1, 1, n + 1, 1};
    for (const auto &child : node.children)
        AddExpected(path + "\\" + child.name, child, expected);
}

static std::string Describe(const Calls &c)
{
    char text[128];
    snprintf(text, sizeof text, "del %d open %d len %d enum %d close %d", c.deleteKey,
             c.openKey, c.length, c.enumKey, c.closeKey);
    return text;
}

/* Deletes the case once with the counted copy; the number of keys whose calls differ. */
static int CheckCalls(const Case &c, long *keyCount, long *callCount)
{
    std::map<std::string, Calls> expected;
    int mismatches = 0;

    calls.clear();
    openedPaths.clear();
    unmatchedHandles = 0;
    if (!BuildCase(c)) {
        printf("error: could not build tree %s\n", c.name);
        return 1;
    }
    for (size_t root = 0; root < c.roots.size(); root++) {
        std::string path = FullPath(c, root);
        char buffer[KEY_PATH_CAPACITY];
        AddExpected(path, c.roots[root].second, expected);
        CountedCopyBounded(buffer, path.c_str());
        if (CountedDeleteKeyTree(HKEY_CURRENT_USER, buffer) != 1 || !IsGone(path)) {
            printf("error: counted DeleteKeyTree did not delete %s\n", path.c_str());
            mismatches++;
        }
    }
    *keyCount = (long)expected.size();
    *callCount = 0;
    for (const auto &entry : calls) {
        const Calls &got = entry.second;
        *callCount += got.deleteKey + got.openKey + got.length + got.enumKey + got.closeKey;
        auto want = expected.find(entry.first);
        if (want == expected.end()) {
            if (mismatches++ < 5)
                printf("  %s: calls for a key not in the tree: %s\n", entry.first.c_str(),
                       Describe(got).c_str());
        } else if (!(got == want->second)) {
            if (mismatches++ < 5)
                printf("  %s: got %s, formula %s\n", entry.first.c_str(), Describe(got).c_str(),
                       Describe(want->second).c_str());
        }
    }
    for (const auto &entry : expected)
        if (calls.find(entry.first) == calls.end() && mismatches++ < 5)
            printf("  %s: no calls at all\n", entry.first.c_str());
    if (unmatchedHandles != 0 || !openedPaths.empty()) {
        printf("  %ld calls on handles never opened, %d handles left open\n", unmatchedHandles,
               (int)openedPaths.size());
        mismatches++;
    }
    return mismatches;
}

/* ---- the trees ---- */

static Node Uniform(const std::string &name, const std::vector<int> &fanout, size_t level,
                    bool oneLetterNames)
{
    Node node;
    node.name = name;
    if (level < fanout.size()) {
        for (int i = 0; i < fanout[level]; i++) {
            char childName[16];
            if (oneLetterNames)
                snprintf(childName, sizeof childName, "%c", 'a' + i % 26);
            else
                snprintf(childName, sizeof childName, "k%05d", i);
            node.children.push_back(Uniform(childName, fanout, level + 1, oneLetterNames));
        }
    }
    return node;
}

static Node Key(const char *name, std::vector<std::pair<std::string, std::string>> values,
                std::vector<Node> children = {})
{
    return Node{name, values, children};
}

static std::vector<Case> MakeCases(int factor)
{
    std::vector<Case> cases;

    cases.push_back(Case{"wide", 3 * factor, {"w"}, {{"w", Uniform("t", {10000}, 0, false)}}});
    cases.push_back(Case{"deep", 21 * factor, {"d"},
                         {{"d", Uniform("t", std::vector<int>(100, 1), 0, true)}}});
    cases.push_back(
        Case{"bushy", 3 * factor, {"b"}, {{"b", Uniform("t", {10, 10, 10, 10}, 0, false)}}});
    /* The product's own two keys, at their real depths below the bench root. */
    Node entry = Key(PRODUCT_KEY_NAME, {{"DisplayName", "Tessavine: revoded Avired"},
                                        {"DisplayIcon", "C:\\Program Files\\Tessavine\\Starter.exe"},
                                        {"UninstallString", "C:\\Program Files\\Tessavine\\uninstall.exe"},
                                        {"Publisher", "Tessavine"},
                                        {"DisplayVersion", "2.4.1"},
                                        {"URLInfoAbout", "https://example.org/tessavine"}});
    Node settings = Key(PRODUCT_KEY_NAME, {{"Version", "2.4.1"}, {"Language", "en"}},
                        {Key("Clock", {{"Face", "analog"}, {"Seconds", "1"}},
                             {Key("Alarms", {{"Morning", "07:00"}}), Key("Colours", {{"Hands", "black"}})}),
                         Key("Window", {{"Left", "100"}, {"Top", "80"}, {"OnTop", "1"}})});
    cases.push_back(Case{"small",
                         101 * factor,
                         {"Microsoft\\Windows\\CurrentVersion\\Uninstall", "Settings"},
                         {{"Microsoft\\Windows\\CurrentVersion\\Uninstall", entry},
                          {"Settings", settings}}});
    return cases;
}

static double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static long CountKeys(const Node &node)
{
    long n = 1;
    for (const auto &child : node.children)
        n += CountKeys(child);
    return n;
}

/*
 * For Wine's server trace: each small tree deleted once by each method between
 * two debug-string marks, so the requests per method can be counted.
 */
static int Trace()
{
    std::vector<Case> cases;
    cases.push_back(Case{"wide10", 1, {"w"}, {{"w", Uniform("t", {10}, 0, false)}}});
    cases.push_back(Case{"deep10", 1, {"d"}, {{"d", Uniform("t", std::vector<int>(10, 1), 0, true)}}});
    cases.push_back(Case{"bushy3x3", 1, {"b"}, {{"b", Uniform("t", {3, 3}, 0, false)}}});
    cases.push_back(MakeCases(1).back());
    for (const Case &c : cases)
        for (int method = 0; method < METHOD_COUNT; method++) {
            char mark[128];
            if (!BuildCase(c))
                return 1;
            snprintf(mark, sizeof mark, "BENCH BEGIN %s %s", c.name, METHOD_NAMES[method]);
            OutputDebugStringA(mark);
            for (size_t root = 0; root < c.roots.size(); root++)
                DeleteWith(method, FullPath(c, root));
            OutputDebugStringA("BENCH END");
        }
    SHDeleteKeyA(HKEY_CURRENT_USER, BENCH_ROOT);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "trace") == 0)
        return Trace();
    int factor = argc > 1 ? atoi(argv[1]) : 1;
    if (argc > 2 && strcmp(argv[2], "variants") == 0)
        methodCount = METHOD_COUNT;
    if (factor < 1)
        factor = 1;
    std::vector<Case> cases = MakeCases(factor);
    int failures = 0;
    int mismatches = 0;

    setvbuf(stdout, NULL, _IONBF, 0);
    /* A run cut short earlier may have left trees behind. */
    SHDeleteKeyA(HKEY_CURRENT_USER, BENCH_ROOT);

    printf("%-6s %6s %5s | %12s %12s %12s | %8s %8s\n", "tree", "keys", "reps",
           "DeleteKeyTree", "RegDeleteTreeA", "SHDeleteKeyA", "DKT/RDT", "DKT/SHD");
    printf("%-6s %6s %5s | %12s %12s %12s | %8s %8s\n", "", "", "", "median us", "median us",
           "median us", "", "");
    for (const Case &c : cases) {
        std::vector<double> times[METHOD_COUNT];
        long keys = 0;
        for (const auto &root : c.roots)
            keys += CountKeys(root.second);
        /* One untimed round first, so each method meets a warm server and cache. */
        for (int round = -1; round < c.repetitions; round++) {
            for (int method = 0; method < methodCount; method++) {
                double spent = TimeOnce(c, method);
                if (spent < 0) {
                    failures++;
                    continue;
                }
                if (round >= 0)
                    times[method].push_back(spent * 1e6);
            }
        }
        if (times[0].empty() || times[1].empty() || times[2].empty() ||
            (methodCount > BY_RELATIVE && times[BY_RELATIVE].empty())) {
            printf("%-6s: no complete measurement\n", c.name);
            continue;
        }
        double dkt = Median(times[0]), rdt = Median(times[1]), shd = Median(times[2]);
        printf("%-6s %6ld %5d | %12.1f %12.1f %12.1f | %8.2f %8.2f", c.name, keys,
               c.repetitions, dkt, rdt, shd, dkt / rdt, dkt / shd);
        if (methodCount > BY_RELATIVE) {
            double relative = Median(times[BY_RELATIVE]);
            printf(" | relative %.1f us, /RDT %.2f", relative, relative / rdt);
        }
        printf("\n");
    }

    printf("\ncalls of DeleteKeyTree, counted per key against the formula\n");
    for (const Case &c : cases) {
        long keyCount = 0, callCount = 0;
        int bad = CheckCalls(c, &keyCount, &callCount);
        mismatches += bad;
        printf("%-6s %6ld keys %7ld calls (%.2f per key): %s\n", c.name, keyCount, callCount,
               keyCount ? (double)callCount / keyCount : 0.0, bad ? "MISMATCH" : "as formula");
    }
    printf("calls per key: %s\n", mismatches ? "MISMATCH (see above)" : "matches formula");

    SHDeleteKeyA(HKEY_CURRENT_USER, BENCH_ROOT);
    if (failures)
        printf("%d deletions failed or left the tree behind\n", failures);
    return failures || mismatches ? 1 : 0;
}
