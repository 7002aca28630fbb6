/*
 * A program that must never run: copied under the name of a program the
 * removal script starts (ping.exe, ping.com), it leaves a mark if it is run
 * all the same. Run under any name, it creates a file named after its own
 * path with ".ran" appended, beside itself, and ends with exit code 0; 1
 * when the mark could not be made.
 */
#include <windows.h>

int main(void)
{
    char mark[MAX_PATH + 8];
    DWORD length = GetModuleFileNameA(NULL, mark, MAX_PATH);
    HANDLE file;

    if (length == 0 || length >= MAX_PATH)
        return 1;
    lstrcpyA(mark + length, ".ran");
    file = CreateFileA(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(file);
    return 0;
}
