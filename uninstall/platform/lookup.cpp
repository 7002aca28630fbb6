#include "lookup.h"
#include "product/names.h"

int AppendPart(char *buffer, int capacity, int *length, const char *part)
{
    int partLength = 0;

    while (part[partLength] != '\0')
        partLength++;
    if (*length + partLength + 1 > capacity)
        return 0;
    for (int i = 0; i <= partLength; i++)
        buffer[*length + i] = part[i];
    *length += partLength;
    return 1;
}

int NextBackslash(const char *path, int from)
{
    for (int i = from; path[i] != '\0'; i++) {
        if (path[i] == '\\')
            return i;
        if (IsDBCSLeadByte((BYTE)path[i]) && path[i + 1] != '\0')
            i++;
    }
    return -1;
}

int LastBackslash(const char *path)
{
    int last = -1;
    for (int at = NextBackslash(path, 0); at >= 0; at = NextBackslash(path, at + 1))
        last = at;
    return last;
}

int CutToFolder(char *path, int length)
{
    int lastBackslash = LastBackslash(path);

    if (lastBackslash < 0)
        return length;
    path[lastBackslash] = '\0';
    return lastBackslash;
}

int FitsMaxPath(const char *path, int more)
{
    int bytes = 0;
    int units;

    /*
     * No letter takes fewer bytes than UTF-16 units, in any code page: a
     * path of few enough bytes fits without a count.
     */
    while (bytes + more < MAX_PATH && path[bytes] != '\0')
        bytes++;
    if (bytes + more < MAX_PATH)
        return 1;
    /* The units it needs with the terminator; 0 when it cannot convert. */
    units = MultiByteToWideChar(CP_ACP, 0, path, -1, NULL, 0);
    return units > 0 && units + more <= MAX_PATH;
}

/*
 * The one test of a looked-up path: a length the call reported (or that was
 * measured) is usable when it is non-zero, below the capacity, and the
 * terminator stands there. GetModuleFileNameA reports exactly the capacity
 * when it had to cut the path; GetTempPathA and the system folders' calls
 * report more than it, the room they would need.
 */
static int UsableLength(DWORD reported, DWORD capacity, const char *path)
{
    if (reported == 0 || reported >= capacity)
        return 0;
    if (path[reported] != '\0')
        return 0;
    return (int)reported;
}

/*
 * Whether a terminated folder answer of length bytes may be one cut short.
 * The call has the folder in UTF-16, at most MAX_PATH - 1 units, and
 * converts it into MAX_PATH bytes; the shell's conversion may cut what does
 * not fit at a character and terminate the rest, without a word (Wine's
 * leaves all MAX_PATH bytes unterminated instead). A cut answer ends within
 * one character's bytes of the end: under a page of one byte a character
 * none is cut, under UTF-8 (up to 4) one of 256 bytes or more may be.
 */
static int MayBeCut(DWORD length)
{
    CPINFO codePage;

    if (length + BYTES_PER_LETTER < MAX_PATH)
        return 0;
    if (!GetCPInfo(CP_ACP, &codePage))
        return 1;
    return codePage.MaxCharSize > 1 && length + codePage.MaxCharSize >= MAX_PATH;
}

int LookUpFolder(int folder, char *path)
{
    DWORD length = 0;

    if (SHGetFolderPathA(NULL, folder, NULL, SHGFP_TYPE_CURRENT, path) != S_OK)
        return 0;
    while (length < MAX_PATH && path[length] != '\0')
        length++;
    if (UsableLength(length, MAX_PATH, path) == 0 || MayBeCut(length))
        return 0;
    return (int)length;
}

int LookUpModulePath(char *path)
{
    int length = UsableLength(GetModuleFileNameA(NULL, path, PATH_CAPACITY), PATH_CAPACITY, path);

    return length != 0 && FitsMaxPath(path, 0) ? length : 0;
}

int LookUpTempPath(char *path)
{
    return UsableLength(GetTempPathA(PATH_CAPACITY, path), PATH_CAPACITY, path);
}

int LookUpSystemFolder(char *path)
{
    return UsableLength(GetSystemDirectoryA(path, PATH_CAPACITY), PATH_CAPACITY, path);
}

int LookUpWindowsFolder(char *path)
{
    return UsableLength(GetSystemWindowsDirectoryA(path, PATH_CAPACITY), PATH_CAPACITY, path);
}
