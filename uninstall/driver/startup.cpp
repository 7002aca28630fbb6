#include "driver.h"
#include "platform/platform.h"

/*
 * The process's entry point, in place of the runtime's own start-up, which
 * brings threads, locale, argument and exception support this program never
 * uses (13 KB of its file, measured). It hands WinMain what the runtime
 * would: the module, no previous instance, the command line after the
 * program's own name and the blanks behind it, and the show command of the
 * start-up information; then gives the result to exit, which flushes
 * standard output. Built for Windows only: the tests call WinMain directly.
 */
extern "C" __attribute__((force_align_arg_pointer)) void WinMainCRTStartup(void)
{
    STARTUPINFOA startup;
    const char *commandLine = GetCommandLineA();
    int showCommand = SW_SHOWDEFAULT;

    /* A quoted name ends at the next quote, else at the first blank. */
    if (*commandLine == '"') {
        commandLine++;
        while (*commandLine != '\0' && *commandLine != '"')
            commandLine++;
        if (*commandLine == '"')
            commandLine++;
    } else {
        while (*commandLine != '\0' && *commandLine != ' ' && *commandLine != '\t')
            commandLine++;
    }
    while (*commandLine == ' ' || *commandLine == '\t')
        commandLine++;

    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    if (startup.dwFlags & STARTF_USESHOWWINDOW)
        showCommand = startup.wShowWindow;
    exit(WinMain(GetModuleHandleA(NULL), NULL, (LPSTR)commandLine, showCommand));
}
