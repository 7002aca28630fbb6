/*
 * Bounded building of paths: the one append helper, and the lookups of the
 * folders and files that paths are built on.
 */
#ifndef LOOKUP_H
#define LOOKUP_H

#include "platform.h"

/*
 * Appends part behind the first *length bytes of buffer. 1 when the whole
 * part and its terminator fit in capacity bytes; else 0, with buffer and
 * *length untouched.
 */
int AppendPart(char *buffer, int capacity, int *length, const char *part);

/*
 * The index of the first backslash in path at or after from, or of the last
 * one, read by characters: under a double-byte code page (932) the trail
 * byte of a character may be 0x5C, which is no backslash. -1 when there is
 * none.
 */
int NextBackslash(const char *path, int from);
int LastBackslash(const char *path);

/*
 * Cuts path, of length bytes, at its last backslash: a file's path becomes
 * its folder's. A path without one stays whole. The new length.
 */
int CutToFolder(char *path, int length);

/*
 * Whether path, in the ANSI code page, and more letters of ASCII behind it
 * have at most MAX_PATH - 1 letters as Windows counts them (UTF-16 units,
 * two for a letter beyond 16 bits): Windows refuses a longer path, whatever
 * room its bytes had in a buffer. 0 too when the letters cannot be counted.
 */
int FitsMaxPath(const char *path, int more);

/*
 * Each lookup fills a PATH_CAPACITY buffer and returns the length of the
 * path, or 0 when the call failed or the path was empty or cut short: then
 * the buffer holds no path and nothing may be built on it. The module path
 * must also fit MAX_PATH in letters, or no call would take it. LookUpFolder's
 * call writes at most MAX_PATH bytes whatever the code page, so a folder
 * whose ANSI form is longer cannot be had. LookUpSystemFolder and
 * LookUpWindowsFolder give the system's own folders (the latter the shared
 * one, also for a session with a private Windows folder).
 */
int LookUpFolder(int folder, char *path);
int LookUpModulePath(char *path);
int LookUpTempPath(char *path);
int LookUpSystemFolder(char *path);
int LookUpWindowsFolder(char *path);

#endif /* LOOKUP_H */
