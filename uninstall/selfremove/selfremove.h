/*
 * Self-removal: the batch script that finishes the uninstall once this
 * process has ended, and the folder of its own that it runs from.
 */
#ifndef SELFREMOVE_H
#define SELFREMOVE_H

/*
 * Writes the removal script into a new folder of this run and starts it,
 * hidden, through the system's command interpreter; never waits for it.
 */
void LaunchRemovalScript(void);

/*
 * Creates a new folder for this run's scripts, named at random, in a
 * PATH_CAPACITY buffer: elevated, below the shared Windows folder's Temp,
 * open to SYSTEM and Administrators only; else in the user's temporary
 * folder. The length of its path (no trailing backslash), or 0 when no
 * folder was made: then the buffer holds no path.
 */
int CreateRunFolder(char *folder);

#endif /* SELFREMOVE_H */
