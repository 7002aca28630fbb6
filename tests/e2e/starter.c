/*
 * Stand-in for the product's launcher, Starter.exe. Run without arguments it
 * ends at once, as a launcher that was installed but never used.
 *
 * "Starter.exe hold FILE READY RELEASE" plays the running product: it opens
 * FILE for reading (sharing only reading, so deleting FILE fails with a
 * sharing violation), creates READY once FILE is open, and closes FILE and
 * ends when RELEASE exists. It gives up after about two minutes so that a
 * test that forgot it cannot leave it running. Exit code 0 after a release,
 * 2 when FILE could not be opened, 3 when READY could not be made, 4 on the
 * time limit, 1 for bad arguments. The wide calls take the paths in any
 * letters, whatever the code page.
 */
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine,
                    int showCommand)
{
    HANDLE held;
    HANDLE ready;
    int waited;

    (void)instance;
    (void)previousInstance;
    (void)commandLine;
    (void)showCommand;

    if (__argc == 1)
        return 0;
    if (__argc != 5 || lstrcmpW(__wargv[1], L"hold") != 0)
        return 1;

    held = CreateFileW(__wargv[2], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (held == INVALID_HANDLE_VALUE)
        return 2;
    ready = CreateFileW(__wargv[3], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (ready == INVALID_HANDLE_VALUE) {
        CloseHandle(held);
        return 3;
    }
    CloseHandle(ready);

    for (waited = 0; GetFileAttributesW(__wargv[4]) == INVALID_FILE_ATTRIBUTES; waited += 50) {
        if (waited >= 120000) {
            CloseHandle(held);
            return 4;
        }
        Sleep(50);
    }
    CloseHandle(held);
    return 0;
}
