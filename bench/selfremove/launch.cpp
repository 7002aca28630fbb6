/*
 * launch.exe SCRIPT: starts a batch script the way the program starts its
 * removal script and exits at once: the system's interpreter by its path,
 * with /D /E:ON /V:OFF, its console without a window, in the system folder.
 */
#include <windows.h>
#include <string.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR script, int)
{
    char system[MAX_PATH];
    char interpreter[MAX_PATH + 16];
    char commandLine[2 * MAX_PATH + 64];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    UINT length = GetSystemDirectoryA(system, MAX_PATH);

    if (length == 0 || length >= MAX_PATH || strlen(script) >= MAX_PATH)
        return 2;
    strcpy(interpreter, system);
    strcat(interpreter, "\\cmd.exe");
    /* With more than two quotes after /C, the interpreter drops the first and the last. */
    strcpy(commandLine, "\"");
    strcat(commandLine, interpreter);
    strcat(commandLine, "\" /D /E:ON /V:OFF /C \"\"");
    strcat(commandLine, script);
    strcat(commandLine, "\"\"");
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(interpreter, commandLine, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL,
                        system, &startup, &process))
        return 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
