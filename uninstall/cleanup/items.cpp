#include "cleanup.h"
#include "product/names.h"
#include "platform/lookup.h"

#define LAUNCHER_PROMPT_TEXT \
    PRODUCT_DISPLAY_NAME " are probably running.\nPlease close " PRODUCT_DISPLAY_NAME \
    " to proceed."
#define LAUNCHER_PROMPT_CAPTION "Access violation"

/*
 * Deletes the key at keyPath below root with its subtree, from the start of
 * the KEY_PATH_CAPACITY buffer keyBuffer.
 */
static void DeleteProductKey(HKEY root, char *keyBuffer, const char *keyPath)
{
    CopyBounded(keyBuffer, keyPath);
    DeleteKeyTree(root, keyBuffer);
}

/*
 * Deletes folder\[subfolder\]name. Nothing is deleted when the folder lookup
 * failed or the whole path would not fit in PATH_CAPACITY bytes or MAX_PATH
 * letters.
 */
static BOOL DeleteInFolder(int folder, const char *subfolder, const char *name)
{
    char path[PATH_CAPACITY];
    int length = LookUpFolder(folder, path);

    if (length == 0)
        return FALSE;
    if (subfolder != NULL &&
        !(AppendPart(path, PATH_CAPACITY, &length, "\\") &&
          AppendPart(path, PATH_CAPACITY, &length, subfolder)))
        return FALSE;
    if (!AppendPart(path, PATH_CAPACITY, &length, "\\") ||
        !AppendPart(path, PATH_CAPACITY, &length, name) || !FitsMaxPath(path, 0))
        return FALSE;
    return DeleteFileA(path);
}

/*
 * Names the launcher beside the uninstaller's own file in path, a
 * PATH_CAPACITY buffer: its length, or 0 when the module path was cut short
 * or the launcher's path would not fit (in bytes, or in MAX_PATH letters,
 * beyond which no call takes it and the prompt would ask in vain), and
 * then path names nothing.
 */
static int LookUpLauncherPath(char *path)
{
    int length = LookUpModulePath(path);

    if (length == 0)
        return 0;
    length = CutToFolder(path, length);
    if (!AppendPart(path, PATH_CAPACITY, &length, "\\" LAUNCHER_FILE_NAME) || !FitsMaxPath(path, 0))
        return 0;
    return length;
}

/*
 * Deletes the launcher, asking the user to close the product for as long as
 * that fails and the answer is Retry. A launcher that cannot be named is
 * not tried.
 */
static void DeleteLauncher(void)
{
    char path[PATH_CAPACITY];

    if (LookUpLauncherPath(path) == 0)
        return;
    /* The error is not told apart: in use, protected and missing all ask. */
    while (!DeleteFileA(path)) {
        if (MessageBoxA(NULL, LAUNCHER_PROMPT_TEXT, LAUNCHER_PROMPT_CAPTION,
                        MB_RETRYCANCEL | MB_ICONWARNING) != IDRETRY)
            break;
    }
}

int LauncherIsGone(void)
{
    char path[PATH_CAPACITY];
    DWORD error;

    if (LookUpLauncherPath(path) == 0)
        return 0;
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
        return 0;
    /* Only "not there" counts: a denied or failed look says nothing of the file. */
    error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

/*
 * Deletes the product shortcut in the quick-launch folder, only when that
 * folder exists as a folder.
 */
static void DeleteQuickLaunchShortcut(void)
{
    char path[PATH_CAPACITY];
    int length = LookUpFolder(CSIDL_APPDATA, path);
    DWORD attributes;

    if (length == 0 || !AppendPart(path, PATH_CAPACITY, &length, QUICK_LAUNCH_SUBPATH) ||
        !FitsMaxPath(path, 0))
        return;
    attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    if (!AppendPart(path, PATH_CAPACITY, &length, "\\") ||
        !AppendPart(path, PATH_CAPACITY, &length, PRODUCT_SHORTCUT_NAME) || !FitsMaxPath(path, 0))
        return;
    DeleteFileA(path);
}

void RemoveInstalledItems(void)
{
    char keyPath[KEY_PATH_CAPACITY];

    DeleteProductKey(HKEY_LOCAL_MACHINE, keyPath, UNINSTALL_KEY_PATH);
    DeleteProductKey(HKEY_CURRENT_USER, keyPath, SETTINGS_KEY_PATH);
    DeleteInFolder(CSIDL_DESKTOP, NULL, PRODUCT_SHORTCUT_NAME);
    DeleteInFolder(CSIDL_PROGRAMS, PRODUCT_DISPLAY_NAME, PRODUCT_SHORTCUT_NAME);
    DeleteInFolder(CSIDL_PROGRAMS, PRODUCT_DISPLAY_NAME, UNINSTALL_SHORTCUT_NAME);
    DeleteLauncher();
    DeleteQuickLaunchShortcut();
}
