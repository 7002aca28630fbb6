#include "selfremove.h"
#include "driver/names.h"
#include "platform/lookup.h"
#include "platform/platform.h"

/*
 * The script's wait for this process to end: the first attempts follow each
 * other at once, since the process normally ends within milliseconds; later
 * ones are a second apart (ping is the one pause that both Windows' and
 * Wine's interpreters have), and the script gives up after about a minute,
 * deleting only itself, when the file can never be deleted. Measured under
 * Wine: a tight attempt costs about 7 ms of CPU, so 50 of them stay well
 * within a tenth of a core over ten seconds of waiting. Echo is off so the
 * hidden console does not redraw every command of the loop.
 */
#define TIGHT_ATTEMPTS "50"
#define LAST_ATTEMPT "110"

/* Fixed text of the script; the paths go in between, quoted. */
#define SUCCESS_MESSAGE PRODUCT_DISPLAY_NAME " Uninstalled Successfully"
#define FIXED_TEXT_ROOM 1024

/*
 * Room for the whole script: the fixed text, and nine inserted paths of up
 * to PATH_CAPACITY bytes that may all double in escaping.
 */
#define SCRIPT_CAPACITY (FIXED_TEXT_ROOM + 9 * 2 * PATH_CAPACITY)

/*
 * Turns an ANSI path into the form the interpreter reads: the OEM code page,
 * and every '%' doubled so that no part of a path is expanded as a variable.
 * 1 and the text in escaped (2 * PATH_CAPACITY bytes), or 0 when the OEM
 * code page has no faithful form for the path: a letter it lacks becomes '?',
 * a wildcard to del, or a look-alike (S for Š), which names another file.
 */
static int EscapePath(const char *path, char *escaped)
{
    char oem[PATH_CAPACITY];
    char back[PATH_CAPACITY];
    int length = 0;

    CharToOemA(path, oem);
    OemToCharA(oem, back);
    if (strcmp(back, path) != 0)
        return 0;
    for (int i = 0; oem[i] != '\0'; i++) {
        if (oem[i] == '?' || oem[i] == '*')
            return 0;
        if (oem[i] == '%')
            escaped[length++] = '%';
        escaped[length++] = oem[i];
    }
    escaped[length] = '\0';
    return 1;
}

/* Appends text, a quoted escaped path and more text: one script line. */
static int AppendLine(char *script, int *length, const char *before, const char *escaped,
                      const char *after)
{
    return AppendPart(script, SCRIPT_CAPACITY, length, before) &&
           AppendPart(script, SCRIPT_CAPACITY, length, "\"") &&
           AppendPart(script, SCRIPT_CAPACITY, length, escaped) &&
           AppendPart(script, SCRIPT_CAPACITY, length, "\"") &&
           AppendPart(script, SCRIPT_CAPACITY, length, after);
}

/*
 * Looks up folder and appends "\Tessavine": the product's folder in that
 * Start menu, escaped. 0 when it could not be had whole.
 */
static int LookUpStartMenuFolder(int folder, char *path, char *escaped)
{
    int length = LookUpFolder(folder, path);

    return length != 0 && AppendPart(path, PATH_CAPACITY, &length, "\\" PRODUCT_DISPLAY_NAME) &&
           EscapePath(path, escaped);
}

/*
 * Builds the removal script's text from the escaped paths; a Start-menu
 * folder given as NULL gets no line. The length of the text, or 0.
 */
static int BuildScript(char *script, const char *module, const char *installation,
                       const char *userStartMenu, const char *commonStartMenu,
                       const char *message, const char *removal)
{
    int length = 0;
    int ok = AppendPart(script, SCRIPT_CAPACITY, &length, "@echo off\r\nset _uninsepTries=0\r\n:Repeat\r\n") &&
             AppendLine(script, &length, "del ", module, "\r\n") &&
             AppendLine(script, &length, "if not exist ", module, " goto Removed\r\n") &&
             AppendPart(script, SCRIPT_CAPACITY, &length,
                        "set /a _uninsepTries+=1\r\n"
                        "if %_uninsepTries% geq " LAST_ATTEMPT " goto Finish\r\n"
                        "if %_uninsepTries% geq " TIGHT_ATTEMPTS " ping -n 2 127.0.0.1 >nul\r\n"
                        "goto Repeat\r\n"
                        ":Removed\r\n") &&
             AppendLine(script, &length, "rmdir /Q ", installation, "\r\n");
    if (ok && userStartMenu != NULL)
        ok = AppendLine(script, &length, "rmdir /Q ", userStartMenu, "\r\n");
    if (ok && commonStartMenu != NULL)
        ok = AppendLine(script, &length, "rmdir /Q ", commonStartMenu, "\r\n");
    ok = ok && AppendLine(script, &length, "echo msgbox\"" SUCCESS_MESSAGE "\">", message, "\r\n") &&
         AppendLine(script, &length, "", message, "\r\n") &&
         AppendLine(script, &length, "del ", message, "\r\n") &&
         AppendPart(script, SCRIPT_CAPACITY, &length, ":Finish\r\n") &&
         AppendLine(script, &length, "del ", removal, "\r\n");
    return ok ? length : 0;
}

void LaunchRemovalScript(void)
{
    char removalPath[PATH_CAPACITY];
    char messagePath[PATH_CAPACITY];
    char modulePath[PATH_CAPACITY];
    char installationFolder[PATH_CAPACITY];
    char userStartMenu[PATH_CAPACITY];
    char commonStartMenu[PATH_CAPACITY];
    char escapedRemoval[2 * PATH_CAPACITY];
    char escapedMessage[2 * PATH_CAPACITY];
    char escapedModule[2 * PATH_CAPACITY];
    char escapedInstallation[2 * PATH_CAPACITY];
    char escapedUserStartMenu[2 * PATH_CAPACITY];
    char escapedCommonStartMenu[2 * PATH_CAPACITY];
    char script[SCRIPT_CAPACITY];
    int tempLength;
    int removalLength;
    int messageLength;
    int moduleLength;
    int haveUserStartMenu;
    int haveCommonStartMenu;
    int scriptLength;
    char *lastBackslash;
    HANDLE file;
    DWORD written;
    BOOL ok;

    /* The temporary folder's path ends in a backslash: the names go on directly. */
    tempLength = LookUpTempPath(removalPath);
    if (tempLength == 0)
        return;
    memcpy(messagePath, removalPath, tempLength + 1);
    removalLength = messageLength = tempLength;
    if (!AppendPart(removalPath, PATH_CAPACITY, &removalLength, SCRIPT_FILE_NAME) ||
        !AppendPart(messagePath, PATH_CAPACITY, &messageLength, MESSAGE_SCRIPT_FILE_NAME))
        return;

    moduleLength = LookUpModulePath(modulePath);
    if (moduleLength == 0)
        return;
    memcpy(installationFolder, modulePath, moduleLength + 1);
    lastBackslash = strrchr(installationFolder, '\\');
    if (lastBackslash != NULL)
        *lastBackslash = '\0';

    haveUserStartMenu = LookUpStartMenuFolder(CSIDL_PROGRAMS, userStartMenu, escapedUserStartMenu);
    haveCommonStartMenu =
        LookUpStartMenuFolder(CSIDL_COMMON_PROGRAMS, commonStartMenu, escapedCommonStartMenu);

    /* A path the script could not name faithfully is never named. */
    if (!EscapePath(removalPath, escapedRemoval) || !EscapePath(messagePath, escapedMessage) ||
        !EscapePath(modulePath, escapedModule) ||
        !EscapePath(installationFolder, escapedInstallation))
        return;
    scriptLength = BuildScript(script, escapedModule, escapedInstallation,
                               haveUserStartMenu ? escapedUserStartMenu : NULL,
                               haveCommonStartMenu ? escapedCommonStartMenu : NULL,
                               escapedMessage, escapedRemoval);
    if (scriptLength == 0)
        return;

    file = CreateFileA(removalPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    written = 0;
    ok = WriteFile(file, script, (DWORD)scriptLength, &written, NULL) &&
         written == (DWORD)scriptLength;
    /* Closed before it starts, so the interpreter never reads a file still being written. */
    CloseHandle(file);
    /*
     * A script cut short could end inside a path and name another file; one
     * that did not start would stay behind. Neither is left in place.
     */
    if (!ok || (INT_PTR)ShellExecuteA(NULL, "open", removalPath, NULL, NULL, SW_HIDE) <= 32)
        DeleteFileA(removalPath);
}
