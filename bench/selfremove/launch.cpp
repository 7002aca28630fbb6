/*
 * launch.exe SCRIPT: starts a batch script the way the program starts its
 * removal script (the shell's "open", window hidden) and exits at once.
 */
#include <windows.h>
#include <shellapi.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    return (INT_PTR)ShellExecuteA(NULL, "open", commandLine, NULL, NULL, SW_HIDE) > 32 ? 0 : 1;
}
