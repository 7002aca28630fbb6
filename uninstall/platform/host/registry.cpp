/*
 * The registry: the two predefined roots and their key trees, opened,
 * enumerated and deleted through handles, as the ANSI view shows them.
 */
#include "platform/host/world.h"

#include <algorithm>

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

std::string KeyPath(const KeyNode *node)
{
    std::vector<std::string> parts;
    for (const KeyNode *k = node; k->parent != nullptr; k = k->parent)
        parts.push_back(k->unrepresentable ? UNREPRESENTABLE + k->name : k->name);
    std::reverse(parts.begin(), parts.end());
    return Join(parts);
}

std::string RootName(const KeyNode *node)
{
    const KeyNode *k = node;
    while (k->parent != nullptr)
        k = k->parent;
    return k->name;
}

std::string KeyText(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    auto it = W().keyHandles.find((uintptr_t)key);
    if (it == W().keyHandles.end())
        return "handle:?";
    std::string path = KeyPath(it->second.get());
    return "handle:" + RootName(it->second.get()) + (path.empty() ? "" : "\\" + path);
}

/*
 * The key a handle or root stands for; null when unknown.
 */
std::shared_ptr<KeyNode> Resolve(HKEY key)
{
    std::shared_ptr<KeyNode> root = RootNode(key);
    if (root)
        return root;
    auto it = W().keyHandles.find((uintptr_t)key);
    return it == W().keyHandles.end() ? nullptr : it->second;
}

/*
 * Finds a child by name. The program's calls (control false) never reach a
 * key the ANSI view cannot show; the control API names one with the
 * UNREPRESENTABLE prefix.
 */
std::shared_ptr<KeyNode> Child(const KeyNode *node, const std::string &part, bool control)
{
    bool wantUnrepresentable = control && part.compare(0, 1, UNREPRESENTABLE) == 0;
    std::string name = wantUnrepresentable ? part.substr(1) : part;
    for (const std::shared_ptr<KeyNode> &c : node->children)
        if (c->unrepresentable == wantUnrepresentable && SameName(c->name, name))
            return c;
    return nullptr;
}

/*
 * Splits a key path as the registry reads it: one trailing backslash is allowed.
 */
LONG KeyParts(const char *path, std::vector<std::string> *parts)
{
    parts->clear();
    if (path == nullptr || path[0] == '\0')
        return ERROR_SUCCESS;
    std::vector<std::string> split = Split(path);
    if (split.size() > 1 && split.back().empty())
        split.pop_back();
    for (const std::string &p : split)
        if (p.empty())
            return (LONG)ERROR_BAD_PATHNAME_CODE;
    *parts = split;
    return ERROR_SUCCESS;
}

/*
 * Walks from base along parts; ERROR_SUCCESS and the key, or the error.
 */
LONG Walk(const std::shared_ptr<KeyNode> &base, const std::vector<std::string> &parts, bool control,
          std::shared_ptr<KeyNode> *found)
{
    std::shared_ptr<KeyNode> node = base;
    for (const std::string &p : parts) {
        node = Child(node.get(), p, control);
        if (!node)
            return ERROR_FILE_NOT_FOUND;
    }
    *found = node;
    return ERROR_SUCCESS;
}

void InsertChild(KeyNode *parent, const std::shared_ptr<KeyNode> &child)
{
    child->parent = parent;
    std::string key = Folded(child->name);
    auto at = std::find_if(parent->children.begin(), parent->children.end(),
                           [&](const std::shared_ptr<KeyNode> &c) { return Folded(c->name) > key; });
    parent->children.insert(at, child);
}

std::shared_ptr<KeyNode> ControlKey(HKEY root, const std::string &path)
{
    std::shared_ptr<KeyNode> base = RootNode(root);
    if (!base)
        throw std::invalid_argument("not a predefined root");
    std::vector<std::string> parts;
    if (KeyParts(path.c_str(), &parts) != ERROR_SUCCESS)
        throw std::invalid_argument("bad key path: " + path);
    std::shared_ptr<KeyNode> found;
    if (Walk(base, parts, true, &found) != ERROR_SUCCESS)
        return nullptr;
    return found;
}

void MarkDeleted(KeyNode *node)
{
    node->deleted = true;
    for (const std::shared_ptr<KeyNode> &c : node->children)
        MarkDeleted(c.get());
}

void ListBelow(const KeyNode *node, const KeyNode *without, std::vector<std::string> *out)
{
    for (const std::shared_ptr<KeyNode> &c : node->children) {
        if (c.get() == without)
            continue;
        out->push_back(KeyPath(c.get()));
        ListBelow(c.get(), without, out);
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
    std::shared_ptr<KeyNode> node = RootNode(root);
    if (!node)
        throw std::invalid_argument("not a predefined root");
    std::vector<std::string> parts;
    if (KeyParts(path.c_str(), &parts) != ERROR_SUCCESS || parts.empty())
        throw std::invalid_argument("bad key path: " + path);
    for (const std::string &p : parts) {
        std::shared_ptr<KeyNode> next = Child(node.get(), p, true);
        if (!next) {
            next = std::make_shared<KeyNode>();
            next->unrepresentable = p.compare(0, 1, UNREPRESENTABLE) == 0;
            next->name = next->unrepresentable ? p.substr(1) : p;
            InsertChild(node.get(), next);
        }
        node = next;
    }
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
    ListBelow(node.get(), left.get(), &out);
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

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    World &w = W();
    DWORD error = 0;
    std::vector<std::string> args = {KeyText(hKey), Text(lpSubKey)};
    if (Begin("RegDeleteKeyA", ERROR_ACCESS_DENIED, &error)) {
        Record("RegDeleteKeyA", args, (LONG)error, error);
        return (LONG)error;
    }
    LONG result = ERROR_SUCCESS;
    std::shared_ptr<KeyNode> base = Resolve(hKey);
    std::shared_ptr<KeyNode> node;
    std::vector<std::string> parts;
    if (lpSubKey == nullptr)
        result = ERROR_INVALID_PARAMETER;
    else if (!base)
        result = ERROR_INVALID_HANDLE;
    else if (base->deleted)
        result = (LONG)ERROR_KEY_DELETED_CODE;
    else if (w.keyPathLimit && strlen(lpSubKey) > 260)
        result = ERROR_MORE_DATA;
    else if ((result = KeyParts(lpSubKey, &parts)) == ERROR_SUCCESS &&
             (result = Walk(base, parts, false, &node)) == ERROR_SUCCESS) {
        if (node->parent == nullptr || !node->children.empty() || (node->flags & DENY_DELETE))
            result = ERROR_ACCESS_DENIED;
    }
    std::string detail;
    if (result == ERROR_SUCCESS) {
        detail = KeyPath(node.get());
        KeyNode *parent = node->parent;
        auto &siblings = parent->children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), node));
        MarkDeleted(node.get());
        node->parent = nullptr;
    }
    Record("RegDeleteKeyA", args, result, (DWORD)result, detail);
    return result;
}

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult)
{
    World &w = W();
    DWORD error = 0;
    (void)samDesired;
    std::vector<std::string> args = {KeyText(hKey), Text(lpSubKey)};
    if (phkResult != nullptr)
        *phkResult = nullptr;
    if (Begin("RegOpenKeyExA", ERROR_ACCESS_DENIED, &error)) {
        Record("RegOpenKeyExA", args, (LONG)error, error);
        return (LONG)error;
    }
    LONG result = ERROR_SUCCESS;
    std::shared_ptr<KeyNode> base = Resolve(hKey);
    std::shared_ptr<KeyNode> node;
    std::vector<std::string> parts;
    if (phkResult == nullptr || ulOptions != 0)
        result = ERROR_INVALID_PARAMETER;
    else if (!base)
        result = ERROR_INVALID_HANDLE;
    else if (base->deleted)
        result = (LONG)ERROR_KEY_DELETED_CODE;
    else if (w.keyPathLimit && lpSubKey != nullptr && strlen(lpSubKey) > 260)
        result = ERROR_MORE_DATA;
    else if ((result = KeyParts(lpSubKey, &parts)) == ERROR_SUCCESS &&
             (result = Walk(base, parts, false, &node)) == ERROR_SUCCESS) {
        if (node->flags & DENY_OPEN)
            result = ERROR_ACCESS_DENIED;
    }
    std::string detail;
    if (result == ERROR_SUCCESS) {
        uintptr_t handle = NewHandle();
        w.keyHandles[handle] = node;
        *phkResult = (HKEY)handle;
        detail = KeyPath(node.get());
    }
    Record("RegOpenKeyExA", args, result, (DWORD)result, detail);
    return result;
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                          LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                          PFILETIME lpftLastWriteTime)
{
    DWORD error = 0;
    std::vector<std::string> args = {KeyText(hKey), std::to_string(dwIndex), ""};
    if (Begin("RegEnumKeyExA", ERROR_ACCESS_DENIED, &error)) {
        Record("RegEnumKeyExA", args, (LONG)error, error);
        return (LONG)error;
    }
    LONG result = ERROR_SUCCESS;
    std::shared_ptr<KeyNode> node = Resolve(hKey);
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr ||
        (lpClass != nullptr && lpcchClass == nullptr))
        result = ERROR_INVALID_PARAMETER;
    else if (!node)
        result = ERROR_INVALID_HANDLE;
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
            args[2] = name;
        }
    }
    Record("RegEnumKeyExA", args, result, (DWORD)result);
    return result;
}

LONG WINAPI RegCloseKey(HKEY hKey)
{
    World &w = W();
    DWORD error = 0;
    std::vector<std::string> args = {KeyText(hKey)};
    bool failed = Begin("RegCloseKey", ERROR_ACCESS_DENIED, &error);
    LONG result = ERROR_SUCCESS;
    if (RootNode(hKey)) {
        /* Closing a predefined root is allowed and does nothing. */
    } else if (w.keyHandles.erase((uintptr_t)hKey) == 0) {
        result = ERROR_INVALID_HANDLE;
    }
    if (failed)
        result = (LONG)error;
    Record("RegCloseKey", args, result, (DWORD)result);
    return result;
}
