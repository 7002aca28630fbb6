/*
 * Installation cleanup: what is removed while the uninstaller still runs.
 */
#ifndef CLEANUP_H
#define CLEANUP_H

#include "platform/platform.h"
#include "product/names.h"

/* One subkey name: the registry allows 255 letters. */
#define KEY_NAME_CAPACITY (BYTES_PER_LETTER * 255 + 1)

/*
 * Copies source to destination, at most KEY_PATH_CAPACITY bytes counted from
 * destination, always zero-terminated; S_OK, or 0x8007007A when cut short.
 */
HRESULT CopyBounded(char *destination, const char *source);

/*
 * Deletes the key at path below root with its whole subtree, deepest first.
 * path is the start of a KEY_PATH_CAPACITY buffer, extended and cut back in
 * place. 1 when the key is gone (or was never there), 0 otherwise.
 */
int DeleteKeyTree(HKEY root, char *path);

/*
 * Deletes the product's registry keys, shortcuts and launcher, asking the
 * user to close the product while the launcher cannot be deleted.
 */
void RemoveInstalledItems(void);

/*
 * 1 when the launcher beside the uninstaller's file certainly no longer
 * exists: it could be named whole and the system answers that neither it
 * nor its path is found. 0 when it is there or that cannot be told.
 */
int LauncherIsGone(void);

#endif /* CLEANUP_H */
