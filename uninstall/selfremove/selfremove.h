/*
 * Self-removal: the batch script that finishes the uninstall once this
 * process has ended.
 */
#ifndef SELFREMOVE_H
#define SELFREMOVE_H

/*
 * Writes the removal script into the temporary folder and starts it hidden;
 * never waits for it.
 */
void LaunchRemovalScript(void);

#endif /* SELFREMOVE_H */
