/*
 * holder.exe FILE MARKER RELEASE: opens FILE for reading (others may read,
 * not delete), creates MARKER once it holds it, and keeps it open until the
 * file RELEASE exists; it looks every 10 ms. Exit code 1 when FILE could not
 * be opened.
 */
#include <windows.h>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (held == INVALID_HANDLE_VALUE)
        return 1;
    HANDLE marker = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (marker != INVALID_HANDLE_VALUE)
        CloseHandle(marker);
    while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES)
        Sleep(10);
    CloseHandle(held);
    return 0;
}
