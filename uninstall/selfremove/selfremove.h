/*
 * Self-removal: the batch script that finishes the uninstall once this
 * process has ended, and the protected file of its own that it runs from.
 */
#ifndef SELFREMOVE_H
#define SELFREMOVE_H

#include "platform/platform.h"

/*
 * Writes the removal script into a new file of this run and starts it,
 * hidden, through the system's command interpreter; never waits for it.
 */
void LaunchRemovalScript(void);

/*
 * Creates this run's script as a new, empty file named at random, its path
 * in a PATH_CAPACITY buffer: elevated, in the shared Windows folder's Temp,
 * open to SYSTEM and Administrators only; else in the user's temporary
 * folder. The length of its path, with *file open for writing it; or 0 and
 * INVALID_HANDLE_VALUE when no file was made: then the buffer holds no path.
 */
int CreateScriptFile(char *path, HANDLE *file);

#endif /* SELFREMOVE_H */
