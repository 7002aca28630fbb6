/*
 * Stands in for a program that the removal script starts (its pause), to
 * show the environment the script's interpreter gave it, which no trace of
 * Wine's shows: writes its whole environment block as GetEnvironmentStringsW
 * gives it (UTF-16, each NAME=value ended by a zero unit, the block by one
 * more) to a new file beside itself, named after its own path and ".N.env"
 * (N the first number from 1 not taken, so each start leaves its own), then
 * sleeps a second, as the pause it replaces waits, and ends with exit code
 * 0; 1 when the file could not be written. Wide calls throughout, so that no
 * letter of any path or value depends on a code page.
 */
#include <windows.h>

#define MOST_FILES 99

int main(void)
{
    WCHAR path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    HANDLE file = INVALID_HANDLE_VALUE;
    WCHAR *block;
    WCHAR *end;
    DWORD written;
    BOOL ok;

    if (length == 0 || length >= MAX_PATH)
        return 1;
    for (int n = 1; n <= MOST_FILES && file == INVALID_HANDLE_VALUE; n++) {
        wsprintfW(path + length, L".%d.env", n);
        file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return 1;
    }
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    block = GetEnvironmentStringsW();
    if (block == NULL) {
        CloseHandle(file);
        return 1;
    }
    for (end = block; *end != L'\0'; end += lstrlenW(end) + 1)
        ;
    /* The block's own final zero too: the file ends as the block does. */
    ok = WriteFile(file, block, (DWORD)((end + 1 - block) * sizeof *block), &written, NULL);
    FreeEnvironmentStringsW(block);
    CloseHandle(file);
    if (!ok)
        return 1;
    Sleep(1000);
    return 0;
}
