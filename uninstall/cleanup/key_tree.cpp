#include "cleanup.h"
#include "product/names.h"

#define COPY_CUT_SHORT ((HRESULT)0x8007007AL)

/* What one level of the deletion found; only the failure reaches DeleteKeyTree's result. */
enum { BRANCH_FAILED, BRANCH_DELETED, BRANCH_MISSING };

HRESULT CopyBounded(char *destination, const char *source)
{
    for (int i = 0; i < KEY_PATH_CAPACITY; i++) {
        destination[i] = source[i];
        if (source[i] == '\0')
            return S_OK;
    }
    destination[KEY_PATH_CAPACITY - 1] = '\0';
    return COPY_CUT_SHORT;
}

/*
 * Length of an enumerated name; the name buffer always holds its terminator
 * within KEY_NAME_CAPACITY bytes when the enumeration succeeded.
 */
static int MeasureName(const char *name)
{
    int length = 0;

    while (length < KEY_NAME_CAPACITY && name[length] != '\0')
        length++;
    return length;
}

/*
 * Whether path, of length bytes, ends in a backslash of its own: under a
 * double-byte code page 0x5C may be a letter's trail byte. The bytes before
 * it that may lead a letter pair up from the last one that cannot, so an odd
 * count of them makes the 0x5C a trail. Only those bytes are looked at: the
 * path may be thousands of bytes long, the name at its end a few.
 */
static int EndsInBackslash(const char *path, int length)
{
    int leads = 0;

    if (length == 0 || path[length - 1] != '\\')
        return 0;
    while (leads < length - 1 && IsDBCSLeadByte((BYTE)path[length - 2 - leads]))
        leads++;
    return leads % 2 == 0;
}

/*
 * Deletes path below root with its subtree. The buffer comes back holding
 * the caller's path, less a trailing backslash if the key was opened.
 */
static int DeleteBranch(HKEY root, char *path)
{
    char name[KEY_NAME_CAPACITY];
    HKEY key;
    DWORD nameLength;
    FILETIME lastWriteTime;
    LONG opened;
    int pathLength;
    int insertion;
    int prepared = 1;
    int failed = 0;

    if (RegDeleteKeyA(root, path) == ERROR_SUCCESS)
        return BRANCH_DELETED;

    opened = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
    if (opened == ERROR_FILE_NOT_FOUND) {
        printf("Key not found.\n");
        return BRANCH_MISSING;
    }
    if (opened != ERROR_SUCCESS) {
        printf("Error opening key.\n");
        return BRANCH_FAILED;
    }

    pathLength = lstrlenA(path);
    insertion = pathLength;
    if (!EndsInBackslash(path, pathLength)) {
        if (pathLength + 2 <= KEY_PATH_CAPACITY) {
            path[pathLength] = '\\';
            path[pathLength + 1] = '\0';
            insertion = pathLength + 1;
        } else {
            prepared = 0;
        }
    }

    while (prepared && !failed) {
        nameLength = KEY_NAME_CAPACITY;
        if (RegEnumKeyExA(key, 0, name, &nameLength, NULL, NULL, NULL, &lastWriteTime) !=
            ERROR_SUCCESS)
            break;
        /*
         * The whole branch must fit the buffer: a cut-short path could name
         * another key, which would be deleted in this one's place.
         */
        if (insertion + MeasureName(name) + 1 > KEY_PATH_CAPACITY) {
            failed = 1;
            break;
        }
        CopyBounded(path + insertion, name);
        /*
         * A subkey that its own call cannot find (a name the ANSI view shows
         * with '?') would come back at index 0 on every pass: stop there too.
         */
        if (DeleteBranch(root, path) != BRANCH_DELETED)
            failed = 1;
    }

    if (prepared)
        path[insertion - 1] = '\0';
    RegCloseKey(key);

    if (RegDeleteKeyA(root, path) != ERROR_SUCCESS)
        return BRANCH_FAILED;
    return BRANCH_DELETED;
}

int DeleteKeyTree(HKEY root, char *path)
{
    return DeleteBranch(root, path) == BRANCH_FAILED ? 0 : 1;
}
