/*
 * Starts a program as the uninstaller starts its removal script's
 * interpreter: CreateProcessA with the program's path, a command line and a
 * current folder, and CREATE_NO_WINDOW; never waits for it.
 *
 * "launch.exe FILE" reads FILE, three strings each ended by a zero byte (the
 * program, the command line, the current folder), in the ANSI code page:
 * the bytes go to CreateProcessA as they are. Exit code 0 once started, 1
 * for bad arguments or a file it cannot read, 2 when the start failed.
 */
#include <windows.h>

int main(int argc, char **argv)
{
    static char text[4096];
    char *program, *commandLine, *folder;
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    HANDLE file;
    DWORD got = 0;

    if (argc != 2)
        return 1;
    file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    if (!ReadFile(file, text, sizeof text - 1, &got, NULL)) {
        CloseHandle(file);
        return 1;
    }
    CloseHandle(file);
    text[got] = '\0';
    program = text;
    commandLine = program + lstrlenA(program) + 1;
    folder = commandLine + lstrlenA(commandLine) + 1;
    if (folder >= text + got)
        return 1;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(program, commandLine, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, folder,
                        &startup, &process))
        return 2;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
