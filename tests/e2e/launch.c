/*
 * Starts a program as the uninstaller starts its removal script's
 * interpreter: with the program's path, a command line, a current folder,
 * an environment block of its own and CREATE_NO_WINDOW; never waits for it.
 *
 * "launch.exe FILE" reads FILE: the code page the rest is in, as decimal
 * digits, then the program, the command line and the current folder, each
 * ended by a zero byte, then the environment block ("name=value" entries,
 * each ended by a zero byte, and one more zero byte), or nothing for none.
 * The texts are converted from that code page as CreateProcessA converts
 * them from the caller's, and given to CreateProcessW: this helper has no
 * manifest of its own, and so takes UTF-8 text as a program whose manifest
 * asks for it would. Exit code 0 once started, 1 for bad arguments or a
 * file it cannot read, 2 when the start failed, 3 for a text too long.
 */
#include <stdlib.h>
#include <windows.h>

#define TEXT_CAPACITY 32768

static WCHAR wide[TEXT_CAPACITY];

/*
 * Converts count bytes of text (zeros included) into wide from *used on, as
 * CreateProcessA converts: a byte the page lacks becomes its default
 * character. The start there, or NULL when it does not fit.
 */
static WCHAR *Widen(UINT codePage, const char *text, int count, int *used)
{
    WCHAR *start = wide + *used;
    int made = MultiByteToWideChar(codePage, 0, text, count, start, TEXT_CAPACITY - *used);

    if (made == 0)
        return NULL;
    *used += made;
    return start;
}

int main(int argc, char **argv)
{
    static char text[TEXT_CAPACITY];
    char *program, *commandLine, *folder, *environment, *end;
    WCHAR *wideProgram, *wideCommandLine, *wideFolder, *wideEnvironment = NULL;
    UINT codePage;
    int used = 0;
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    HANDLE file;
    DWORD got = 0;

    if (argc != 2)
        return 1;
    file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    if (!ReadFile(file, text, sizeof text - 2, &got, NULL)) {
        CloseHandle(file);
        return 1;
    }
    CloseHandle(file);
    text[got] = '\0';
    text[got + 1] = '\0';
    end = text + got;
    codePage = (UINT)atoi(text);
    program = text + lstrlenA(text) + 1;
    commandLine = program + lstrlenA(program) + 1;
    folder = commandLine + lstrlenA(commandLine) + 1;
    environment = folder + lstrlenA(folder) + 1;
    if (environment > end)
        return 1;
    wideProgram = Widen(codePage, program, lstrlenA(program) + 1, &used);
    wideCommandLine = Widen(codePage, commandLine, lstrlenA(commandLine) + 1, &used);
    wideFolder = Widen(codePage, folder, lstrlenA(folder) + 1, &used);
    if (wideProgram == NULL || wideCommandLine == NULL || wideFolder == NULL)
        return 3;
    if (environment < end) {
        char *last = environment;
        /* The block ends at its first empty entry. */
        while (*last != '\0')
            last += lstrlenA(last) + 1;
        wideEnvironment = Widen(codePage, environment, (int)(last - environment) + 1, &used);
        if (wideEnvironment == NULL)
            return 3;
    }
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(wideProgram, wideCommandLine, NULL, NULL, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, wideEnvironment, wideFolder,
                        &startup, &process))
        return 2;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
