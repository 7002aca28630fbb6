/*
 * The registry: the two predefined roots and their key trees, opened,
 * enumerated and deleted through handles, as the ANSI view shows them.
 */
#include "platform/host/world.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace host {
namespace {

std::shared_ptr<KeyNode> RootNode(HKEY root)
{
    if (root == HKEY_LOCAL_MACHINE)
        return W().machine;
    if (root == HKEY_CURRENT_USER)
        return W().user;
    return nullptr;
}

/*
 * A key's own spelling as a path component: the control API's form.
 */
void AppendComponent(std::string *path, const KeyNode *node)
{
    if (node->unrepresentable)
        *path += UNREPRESENTABLE;
    *path += node->name;
}

/*
 * "handle:<root>\<path>" for a key that is there ("handle:<root>" for a
 * root), kept in the key once worked out.
 */
const std::string &AttachedText(const KeyNode *node)
{
    if (node->text.empty()) {
        if (node->parent == nullptr) {
            node->text = "handle:" + node->name;
        } else {
            const std::string &above = AttachedText(node->parent);
            node->text.reserve(above.size() + 2 + node->name.size());
            node->text = above;
            node->text += '\\';
            AppendComponent(&node->text, node);
        }
    }
    return node->text;
}

/*
 * The key's path below its root; "" for a root or a deleted key. Valid
 * while the key lives.
 */
std::string_view KeyPath(const KeyNode *node)
{
    if (node->parent == nullptr)
        return std::string_view();
    const std::string &text = AttachedText(node);
    return std::string_view(text).substr(text.find('\\') + 1);
}

/*
 * How the log names an open key: "handle:<root>\<path>", or
 * "handle:<name>" once the key is deleted (a deleted key has no subkeys:
 * RegDeleteKeyA refuses those). Valid while the key lives and, for a
 * deleted one, until the next such text.
 */
std::string_view HandleText(const KeyNode *node)
{
    if (!node->deleted)
        return AttachedText(node);
    std::string &text = W().deletedKeyText;
    text = "handle:" + node->name;
    return text;
}

/*
 * How the log names a root or an open key, which Resolve() has found
 * to be one.
 */
std::string_view KeyText(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    return HandleText(W().keyHandles.find((uintptr_t)key)->second.key.get());
}

/*
 * A string argument as the log records it, without copying it.
 */
std::string_view Spelt(const char *s)
{
    return s == nullptr ? std::string_view(NULL_TEXT) : std::string_view(s);
}

/*
 * The key a root or an open key handle stands for. Any other value, a
 * key closed already or never opened, is the caller's fault, as
 * Application Verifier's handle checks take it: HandleMisuse.
 */
std::shared_ptr<KeyNode> Resolve(const char *op, HKEY key)
{
    std::shared_ptr<KeyNode> root = RootNode(key);
    if (root)
        return root;
    auto it = W().keyHandles.find((uintptr_t)key);
    if (it == W().keyHandles.end())
        MisusedHandle(op, (uintptr_t)key, "an open key");
    return it->second.key;
}

/*
 * Finds a child by name: its entry in the parent's list, or null. The
 * program's calls (control false) never reach a key the ANSI view cannot
 * show; the control API names one with the UNREPRESENTABLE prefix.
 */
const std::shared_ptr<KeyNode> *Child(const KeyNode *node, std::string_view part, bool control)
{
    bool wantUnrepresentable = control && part.compare(0, 1, UNREPRESENTABLE) == 0;
    std::string_view name = wantUnrepresentable ? part.substr(1) : part;
    /*
     * The list is sorted: only the names that fold alike need a look, out
     * of hundreds. Most keys have one subkey or none.
     */
    auto at = node->children.begin();
    if (node->children.size() > 1)
        at = std::lower_bound(node->children.begin(), node->children.end(), name,
                              [](const std::shared_ptr<KeyNode> &c, std::string_view n) {
                                  return CompareFolded(c->name, n) < 0;
                              });
    for (; at != node->children.end() && (*at)->name.size() == name.size() &&
           CompareFolded((*at)->name, name) == 0;
         ++at)
        if ((*at)->unrepresentable == wantUnrepresentable)
            return &*at;
    return nullptr;
}

/*
 * Checks a key path as the registry reads it, by characters (the system
 * has it in UTF-16: under 932 a trail byte 0x5C is no backslash): one
 * trailing backslash is allowed, no other empty component. ERROR_SUCCESS
 * and the path less that backslash ("" for the key itself), or
 * ERROR_BAD_PATHNAME. The path is walked in place: a fuzzer's paths hold
 * hundreds of components, and copying them out would cost more than the
 * walk.
 */
LONG CheckKeyPath(const char *path, std::string_view *checked)
{
    *checked = std::string_view();
    if (path == nullptr || path[0] == '\0')
        return ERROR_SUCCESS;
    std::string_view p(path);
    /* Whether a separator stood just before, or nothing at all: then another one is an empty component. */
    bool empty = true;
    bool doubled = false;
    if (W().ansiCodePage != 932) {
        /* Every 0x5C is a backslash: the bytes may be searched, as a long path needs. */
        empty = p.back() == '\\';
        doubled = p.front() == '\\' || strstr(path, "\\\\") != nullptr;
    } else {
        for (size_t i = 0; i < p.size(); i++) {
            if (p[i] == '\\') {
                doubled = doubled || empty;
                empty = true;
                continue;
            }
            empty = false;
            if (IsLeadByte932((unsigned char)p[i]) && i + 1 < p.size())
                i++;
        }
    }
    if (empty)
        p.remove_suffix(1);
    /* A doubled backslash anywhere, the one taken off included, is an empty component. */
    if (p.empty() || doubled)
        return (LONG)ERROR_BAD_PATHNAME_CODE;
    *checked = p;
    return ERROR_SUCCESS;
}

/*
 * Takes the first component off a checked path, by characters.
 */
std::string_view NextPart(std::string_view *path)
{
    const bool doubleByte = W().ansiCodePage == 932;
    size_t end = 0;
    while (end < path->size() && (*path)[end] != '\\')
        end += doubleByte && IsLeadByte932((unsigned char)(*path)[end]) && end + 1 < path->size() ? 2 : 1;
    std::string_view part = path->substr(0, end);
    path->remove_prefix(end < path->size() ? end + 1 : end);
    return part;
}

/*
 * A key as nothing has set it, a spare one when there is one.
 */
std::shared_ptr<KeyNode> NewKey()
{
    std::vector<std::shared_ptr<KeyNode>> &spare = W().spareKeys;
    if (spare.empty())
        return std::make_shared<KeyNode>();
    std::shared_ptr<KeyNode> key = std::move(spare.back());
    spare.pop_back();
    return key;
}

void InsertChild(KeyNode *parent, const std::shared_ptr<KeyNode> &child)
{
    child->parent = parent;
    /* After every name that folds alike, as a walk from the front would put it. */
    auto at = std::upper_bound(
        parent->children.begin(), parent->children.end(), child,
        [](const std::shared_ptr<KeyNode> &added, const std::shared_ptr<KeyNode> &c) {
            return CompareFolded(added->name, c->name) < 0;
        });
    parent->children.insert(at, child);
}

/*
 * Adds the key named part (in the control API's spelling) below parent.
 */
KeyNode *AddChild(KeyNode *parent, std::string_view part)
{
    std::shared_ptr<KeyNode> key = NewKey();
    key->unrepresentable = part.compare(0, 1, UNREPRESENTABLE) == 0;
    key->name = std::string(key->unrepresentable ? part.substr(1) : part);
    InsertChild(parent, key);
    return key.get();
}

/*
 * How many steps of the memo path also starts with: the keys they reach
 * are the ones path reaches by the same names.
 */
size_t SharedSteps(const WalkMemo &memo, std::string_view path)
{
    if (memo.steps.empty())
        return 0;
    /* The usual cases, a level deeper or the same key, or a level up. */
    size_t memoEnd = memo.steps.back().end;
    if (path.size() >= memoEnd && (path.size() == memoEnd || path[memoEnd] == '\\') &&
        memcmp(path.data(), memo.path.data(), memoEnd) == 0)
        return memo.steps.size();
    if (path.size() < memoEnd && memo.path[path.size()] == '\\' &&
        memcmp(path.data(), memo.path.data(), path.size()) == 0) {
        auto at = std::lower_bound(memo.steps.begin(), memo.steps.end(), path.size(),
                                   [](const WalkStep &s, size_t end) { return s.end < end; });
        if (at != memo.steps.end() && at->end == path.size())
            return (size_t)(at - memo.steps.begin()) + 1;
    }
    size_t low = 0, high = memo.steps.size();
    while (low < high) {
        size_t middle = (low + high + 1) / 2;
        size_t end = memo.steps[middle - 1].end;
        if (end <= path.size() && memcmp(path.data(), memo.path.data(), end) == 0)
            low = middle;
        else
            high = middle - 1;
    }
    /* Only the last shared name can be cut short in path ("ab" shares "a"). */
    if (low != 0 && memo.steps[low - 1].end != path.size() && path[memo.steps[low - 1].end] != '\\')
        low--;
    return low;
}

/*
 * Walks from base along a checked path, from where the last walk below
 * base got to when they share a start, adding the keys that are missing
 * when create is set (for AddKey); ERROR_SUCCESS and the key, or the error.
 */
LONG Walk(const std::shared_ptr<KeyNode> &base, std::string_view path, bool control, bool create,
          std::shared_ptr<KeyNode> *found)
{
    WalkMemo &memo = W().walked;
    if (memo.base != base.get() || memo.control != control) {
        memo.base = base.get();
        memo.control = control;
        memo.steps.clear();
    }
    memo.steps.resize(SharedSteps(memo, path));
    memo.path.assign(path.data(), path.size());
    KeyNode *node = base.get();
    std::string_view rest = path;
    if (!memo.steps.empty()) {
        node = memo.steps.back().key;
        rest.remove_prefix(std::min(path.size(), memo.steps.back().end + 1));
    }
    while (!rest.empty()) {
        std::string_view part = NextPart(&rest);
        const std::shared_ptr<KeyNode> *child = Child(node, part, control);
        if (child != nullptr)
            node = child->get();
        else if (create)
            node = AddChild(node, part);
        else
            return ERROR_FILE_NOT_FOUND;
        memo.steps.push_back(WalkStep{path.size() - rest.size() - (rest.empty() ? 0 : 1), node});
    }
    *found = node == base.get() ? base : node->shared_from_this();
    return ERROR_SUCCESS;
}

/*
 * A deleted key leaves the memo, and with it every walk through it.
 */
void ForgetWalksThrough(const KeyNode *key)
{
    WalkMemo &memo = W().walked;
    if (memo.base == key) {
        memo.base = nullptr;
        memo.steps.clear();
        return;
    }
    for (size_t i = 0; i < memo.steps.size(); i++)
        if (memo.steps[i].key == key) {
            memo.steps.resize(i);
            return;
        }
}

std::shared_ptr<KeyNode> ControlKey(HKEY root, const std::string &path)
{
    std::shared_ptr<KeyNode> base = RootNode(root);
    if (!base)
        throw std::invalid_argument("not a predefined root");
    std::string_view checked;
    if (CheckKeyPath(path.c_str(), &checked) != ERROR_SUCCESS)
        throw std::invalid_argument("bad key path: " + path);
    std::shared_ptr<KeyNode> found;
    if (Walk(base, checked, true, false, &found) != ERROR_SUCCESS)
        return nullptr;
    return found;
}

void MarkDeleted(KeyNode *node)
{
    node->deleted = true;
    for (const std::shared_ptr<KeyNode> &c : node->children)
        MarkDeleted(c.get());
}

/*
 * Extends path by each subkey in turn and cuts it back, so the listing
 * writes each path once however deep the tree.
 */
void ListBelow(const KeyNode *node, const KeyNode *without, std::string *path,
               std::vector<std::string> *out)
{
    size_t length = path->size();
    for (const std::shared_ptr<KeyNode> &c : node->children) {
        if (c.get() == without)
            continue;
        if (length != 0)
            *path += '\\';
        AppendComponent(path, c.get());
        out->push_back(*path);
        ListBelow(c.get(), without, path, out);
        path->resize(length);
    }
}

size_t CountBelow(const KeyNode *node)
{
    size_t count = node->children.size();
    for (const std::shared_ptr<KeyNode> &c : node->children)
        count += CountBelow(c.get());
    return count;
}

} // namespace

void AddKey(HKEY root, const std::string &path, unsigned flags)
{
    std::shared_ptr<KeyNode> base = RootNode(root);
    if (!base)
        throw std::invalid_argument("not a predefined root");
    std::string_view checked;
    if (CheckKeyPath(path.c_str(), &checked) != ERROR_SUCCESS || checked.empty())
        throw std::invalid_argument("bad key path: " + path);
    std::shared_ptr<KeyNode> node;
    Walk(base, checked, true, true, &node);
    node->flags = flags;
}

void SetKeyFlags(HKEY root, const std::string &path, unsigned flags)
{
    std::shared_ptr<KeyNode> node = ControlKey(root, path);
    if (!node)
        throw std::out_of_range("no such key: " + path);
    node->flags = flags;
}

bool KeyExists(HKEY root, const std::string &path)
{
    return ControlKey(root, path) != nullptr;
}

std::vector<std::string> ListKeys(HKEY root, const std::string &without)
{
    std::vector<std::string> out;
    std::shared_ptr<KeyNode> node = RootNode(root);
    if (!node)
        throw std::invalid_argument("not a predefined root");
    std::shared_ptr<KeyNode> left = without.empty() ? nullptr : ControlKey(root, without);
    std::string path;
    ListBelow(node.get(), left.get(), &path, &out);
    return out;
}

size_t CountKeys(HKEY root, const std::string &path)
{
    std::shared_ptr<KeyNode> node = ControlKey(root, path);
    if (!node)
        return 0;
    return (path.empty() ? 0 : 1) + CountBelow(node.get());
}

std::vector<std::string> DeletedKeys(HKEY root)
{
    std::string rootText = root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    std::vector<std::string> out;
    for (const Call &c : W().log)
        if (c.operation == "RegDeleteKeyA" && c.result == ERROR_SUCCESS &&
            (c.args[0] == rootText || c.args[0].compare(0, 7 + rootText.size(), "handle:" + rootText) == 0))
            out.push_back(c.detail);
    return out;
}

void SetKeyPathLimit(bool on)
{
    W().keyPathLimit = on;
}

int OpenKeyCount()
{
    return (int)W().keyHandles.size();
}

std::string OpenKeyText(const OpenKey &open)
{
    std::string_view text = HandleText(open.key.get());
    return "key:" + std::string(text.substr(text.find(':') + 1)) +
           (open.key->deleted ? " (deleted)" : "");
}

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    World &w = W();
    DWORD error = 0;
    std::shared_ptr<KeyNode> base = Resolve("RegDeleteKeyA", hKey);
    std::string_view key = KeyText(hKey);
    if (Begin("RegDeleteKeyA", ERROR_ACCESS_DENIED, &error)) {
        RecordInPlace("RegDeleteKeyA", {key, Spelt(lpSubKey)}, (LONG)error, error);
        return (LONG)error;
    }
    LONG result = ERROR_SUCCESS;
    std::shared_ptr<KeyNode> node;
    std::string_view checked;
    if (lpSubKey == nullptr)
        result = ERROR_INVALID_PARAMETER;
    else if (base->deleted)
        result = (LONG)ERROR_KEY_DELETED_CODE;
    else if (w.keyPathLimit && Utf16Units(lpSubKey) > 260)
        result = ERROR_MORE_DATA;
    else if ((result = CheckKeyPath(lpSubKey, &checked)) == ERROR_SUCCESS &&
             (result = Walk(base, checked, false, false, &node)) == ERROR_SUCCESS) {
        if (node->parent == nullptr || !node->children.empty() || (node->flags & DENY_DELETE))
            result = ERROR_ACCESS_DENIED;
    }
    std::string_view detail;
    if (result == ERROR_SUCCESS) {
        detail = KeyPath(node.get());
        KeyNode *parent = node->parent;
        auto &siblings = parent->children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), node));
        ForgetWalksThrough(node.get());
        MarkDeleted(node.get());
        node->parent = nullptr;
    }
    RecordInPlace("RegDeleteKeyA", {key, Spelt(lpSubKey)}, result, (DWORD)result, detail);
    return result;
}

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult)
{
    World &w = W();
    DWORD error = 0;
    std::shared_ptr<KeyNode> base = Resolve("RegOpenKeyExA", hKey);
    std::string_view key = KeyText(hKey);
    if (phkResult != nullptr)
        *phkResult = nullptr;
    if (Begin("RegOpenKeyExA", ERROR_ACCESS_DENIED, &error)) {
        RecordInPlace("RegOpenKeyExA", {key, Spelt(lpSubKey)}, (LONG)error, error);
        return (LONG)error;
    }
    LONG result = ERROR_SUCCESS;
    std::shared_ptr<KeyNode> node;
    std::string_view checked;
    if (phkResult == nullptr || ulOptions != 0)
        result = ERROR_INVALID_PARAMETER;
    else if (base->deleted)
        result = (LONG)ERROR_KEY_DELETED_CODE;
    else if (w.keyPathLimit && lpSubKey != nullptr && Utf16Units(lpSubKey) > 260)
        result = ERROR_MORE_DATA;
    else if ((result = CheckKeyPath(lpSubKey, &checked)) == ERROR_SUCCESS &&
             (result = Walk(base, checked, false, false, &node)) == ERROR_SUCCESS) {
        if (node->flags & DENY_OPEN)
            result = ERROR_ACCESS_DENIED;
    }
    std::string_view detail;
    if (result == ERROR_SUCCESS) {
        uintptr_t handle = NewHandle();
        w.keyHandles[handle] = OpenKey{node, samDesired};
        *phkResult = (HKEY)handle;
        detail = KeyPath(node.get());
    }
    RecordInPlace("RegOpenKeyExA", {key, Spelt(lpSubKey)}, result, (DWORD)result, detail);
    return result;
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                          LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                          PFILETIME lpftLastWriteTime)
{
    DWORD error = 0;
    std::shared_ptr<KeyNode> node = Resolve("RegEnumKeyExA", hKey);
    std::string_view key = KeyText(hKey);
    /* "The key must have been opened with the KEY_ENUMERATE_SUB_KEYS access right"; a root has all. */
    auto open = W().keyHandles.find((uintptr_t)hKey);
    bool mayEnumerate = open == W().keyHandles.end() ||
                        (open->second.access & KEY_ENUMERATE_SUB_KEYS_CODE) != 0;
    char index[16];
    int indexLength = snprintf(index, sizeof index, "%u", (unsigned)dwIndex);
    std::string_view indexText(index, (size_t)indexLength);
    std::string_view returned;
    if (Begin("RegEnumKeyExA", ERROR_ACCESS_DENIED, &error)) {
        RecordInPlace("RegEnumKeyExA", {key, indexText, returned}, (LONG)error, error);
        return (LONG)error;
    }
    LONG result = ERROR_SUCCESS;
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr ||
        (lpClass != nullptr && lpcchClass == nullptr))
        result = ERROR_INVALID_PARAMETER;
    else if (!mayEnumerate)
        result = ERROR_ACCESS_DENIED;
    else if (node->deleted)
        result = (LONG)ERROR_KEY_DELETED_CODE;
    else if (dwIndex >= node->children.size())
        result = ERROR_NO_MORE_ITEMS;
    else {
        const std::string &name = node->children[dwIndex]->name;
        if (name.size() + 1 > *lpcchName) {
            result = ERROR_MORE_DATA;
        } else {
            memcpy(lpName, name.c_str(), name.size() + 1);
            *lpcchName = (DWORD)name.size();
            if (lpClass != nullptr && *lpcchClass > 0) {
                lpClass[0] = '\0';
                *lpcchClass = 0;
            }
            if (lpftLastWriteTime != nullptr) {
                lpftLastWriteTime->dwLowDateTime = 0xD53E8000;
                lpftLastWriteTime->dwHighDateTime = 0x01D9F000;
            }
            returned = name;
        }
    }
    RecordInPlace("RegEnumKeyExA", {key, indexText, returned}, result, (DWORD)result);
    return result;
}

LONG WINAPI RegCloseKey(HKEY hKey)
{
    World &w = W();
    DWORD error = 0;
    /* The text may live in the key, which the handle alone may be keeping. */
    std::shared_ptr<KeyNode> open = Resolve("RegCloseKey", hKey);
    std::string_view key = KeyText(hKey);
    bool failed = Begin("RegCloseKey", ERROR_ACCESS_DENIED, &error);
    LONG result = failed ? (LONG)error : ERROR_SUCCESS;
    /* Closing a predefined root is allowed and does nothing. */
    if (!RootNode(hKey))
        w.keyHandles.erase((uintptr_t)hKey);
    RecordInPlace("RegCloseKey", {key}, result, (DWORD)result);
    return result;
}
