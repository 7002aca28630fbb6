#include "selfremove.h"
#include "product/names.h"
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

/*
 * The programs the script runs, each named by its path in the system
 * folder, so that none is looked up in the current folder or along PATH,
 * and none is chosen by a file association.
 */
#define INTERPRETER_NAME "cmd.exe"
#define PAUSE_NAME "PING.EXE"
#define SCRIPT_HOST_NAME "wscript.exe"

/*
 * The script host's VBScript engine, which newer Windows installs only on
 * request: where it is missing, the message goes through JScript, which
 * every script host has. Tested where the script host will look for it,
 * which on 64-bit Windows is the 32-bit system folder that the 32-bit
 * interpreter's view of system32 is redirected to.
 */
#define VBSCRIPT_ENGINE_NAME "vbscript.dll"

/*
 * The interpreter's switches: no AutoRun command, command extensions on
 * (set /a, geq) and delayed expansion off (a '!' in a path stays itself),
 * whatever the user's own settings say.
 */
#define INTERPRETER_SWITCHES " /D /E:ON /V:OFF /C "

#define SUCCESS_MESSAGE PRODUCT_DISPLAY_NAME " Uninstalled Successfully"
#define FIXED_TEXT_ROOM 1024

/* The paths the script is built from, each in a PATH_CAPACITY buffer. */
enum ScriptPath {
    MODULE,
    INSTALLATION,
    LAUNCHER,
    USER_START_MENU,
    COMMON_START_MENU,
    INTERPRETER,
    PAUSE,
    SCRIPT_HOST,
    VBSCRIPT_ENGINE,
    RUN_FOLDER,
    MESSAGE,
    JSCRIPT_MESSAGE,
    REMOVAL,
    PATH_COUNT
};

/*
 * Room for the whole script: the fixed text, and the twenty places where a
 * path of up to PATH_CAPACITY bytes goes in (the module twice, the pause
 * twice, each message script three times and the script host twice, the
 * other eight once), each of which may double in escaping.
 */
#define PATH_PLACES 20
#define SCRIPT_CAPACITY (FIXED_TEXT_ROOM + PATH_PLACES * 2 * PATH_CAPACITY)

/* The interpreter's command line: its own path and the script's, quoted, and the switches. */
#define COMMAND_LINE_CAPACITY (2 * PATH_CAPACITY + 64)

/*
 * Turns an ANSI path into the form the interpreter reads: the OEM code page,
 * and every '%' doubled so that no part of a path is expanded as a variable.
 * 1 and the text in escaped (2 * PATH_CAPACITY bytes), or 0 and an empty
 * escaped when the OEM code page has no faithful form for the path: a letter
 * it lacks becomes '?', a wildcard to del, or a look-alike (S for Š), which
 * names another file. A '?' may also come from the lookup itself, for a
 * letter the ANSI page lacks.
 */
static int EscapePath(const char *path, char *escaped)
{
    char oem[PATH_CAPACITY];
    char back[PATH_CAPACITY];
    int length = 0;

    escaped[0] = '\0';
    CharToOemA(path, oem);
    OemToCharA(oem, back);
    if (strcmp(back, path) != 0)
        return 0;
    for (int i = 0; oem[i] != '\0'; i++) {
        if (oem[i] == '?' || oem[i] == '*') {
            /* Nothing of a path cut short here may stand in the script. */
            escaped[0] = '\0';
            return 0;
        }
        if (oem[i] == '%')
            escaped[length++] = '%';
        escaped[length++] = oem[i];
    }
    escaped[length] = '\0';
    return 1;
}

/* Appends the escaped path, quoted. */
static int AppendQuoted(char *script, int *length, const char *escaped)
{
    return AppendPart(script, SCRIPT_CAPACITY, length, "\"") &&
           AppendPart(script, SCRIPT_CAPACITY, length, escaped) &&
           AppendPart(script, SCRIPT_CAPACITY, length, "\"");
}

/* Appends text, a quoted escaped path and more text: one script line. */
static int AppendLine(char *script, int *length, const char *before, const char *escaped,
                      const char *after)
{
    return AppendPart(script, SCRIPT_CAPACITY, length, before) &&
           AppendQuoted(script, length, escaped) &&
           AppendPart(script, SCRIPT_CAPACITY, length, after);
}

/*
 * The last line. Wine's interpreter keeps the script open until it ends, so
 * the script's own folder cannot be removed by the script itself: a second
 * interpreter, started in the background, waits a second for this one to end
 * and removes the folder, which by then is empty. Every path stands inside
 * quotes for this interpreter; the second one's '>' and '&' are escaped here
 * so that they reach it, and its command begins with '@' so that it keeps
 * its quotes. The script deletes itself last: nothing after that is read.
 */
static int AppendLastLine(char *script, int *length, char escaped[][2 * PATH_CAPACITY])
{
    return AppendLine(script, length, "start \"\" /b ", escaped[INTERPRETER],
                      INTERPRETER_SWITCHES "@") &&
           AppendLine(script, length, "", escaped[PAUSE], " -n 2 127.0.0.1 ^>nul ^& rmdir /Q ") &&
           AppendLine(script, length, "", escaped[RUN_FOLDER], " & del ") &&
           AppendLine(script, length, "", escaped[REMOVAL], "\r\n");
}

/* The line that removes the folder if it is empty; none for an empty path. */
static int AppendRemoveFolder(char *script, int *length, const char *escaped)
{
    return escaped[0] == '\0' || AppendLine(script, length, "rmdir /Q ", escaped, "\r\n");
}

/*
 * The lines that write the one-line message script at message with echo's
 * text (echo ends in the '>' that sends its line there), run it by the
 * script host and delete it.
 */
static int AppendMessageScript(char *script, int *length, const char *echo, const char *message,
                               const char *scriptHost)
{
    return AppendLine(script, length, echo, message, "\r\n") &&
           AppendLine(script, length, "", scriptHost, " ") &&
           AppendLine(script, length, "", message, "\r\n") &&
           AppendLine(script, length, "del ", message, "\r\n");
}

/*
 * The success message, only once the product is gone: while its launcher
 * is still there (the user kept it at the prompt, or it could not be
 * deleted) the script says nothing. A launcher path that could not be had
 * whole cannot be tested, so it gets no message either. The engine is
 * chosen when the message is due, by what is installed then.
 */
static int AppendMessageLines(char *script, int *length, char escaped[][2 * PATH_CAPACITY])
{
    if (escaped[LAUNCHER][0] == '\0')
        return 1;
    return AppendLine(script, length, "if exist ", escaped[LAUNCHER], " goto Finish\r\n") &&
           AppendLine(script, length, "if not exist ", escaped[VBSCRIPT_ENGINE], " goto JScript\r\n") &&
           AppendMessageScript(script, length, "echo msgbox\"" SUCCESS_MESSAGE "\">", escaped[MESSAGE],
                               escaped[SCRIPT_HOST]) &&
           AppendPart(script, SCRIPT_CAPACITY, length, "goto Finish\r\n:JScript\r\n") &&
           AppendMessageScript(script, length, "echo WScript.Echo(\"" SUCCESS_MESSAGE "\")>",
                               escaped[JSCRIPT_MESSAGE], escaped[SCRIPT_HOST]);
}

/*
 * Builds the removal script's text from the escaped paths; a folder whose
 * escaped path is empty gets no line. The length of the text, or 0.
 */
static int BuildScript(char *script, char escaped[][2 * PATH_CAPACITY])
{
    int length = 0;
    int ok = AppendPart(script, SCRIPT_CAPACITY, &length, "@echo off\r\nset _uninsepTries=0\r\n:Repeat\r\n") &&
             AppendLine(script, &length, "del ", escaped[MODULE], "\r\n") &&
             AppendLine(script, &length, "if not exist ", escaped[MODULE], " goto Removed\r\n") &&
             AppendLine(script, &length,
                        "set /a _uninsepTries+=1\r\n"
                        "if %_uninsepTries% geq " LAST_ATTEMPT " goto Finish\r\n"
                        "if %_uninsepTries% geq " TIGHT_ATTEMPTS " ",
                        escaped[PAUSE],
                        " -n 2 127.0.0.1 >nul\r\n"
                        "goto Repeat\r\n"
                        ":Removed\r\n");
    ok = ok && AppendRemoveFolder(script, &length, escaped[INSTALLATION]) &&
         AppendRemoveFolder(script, &length, escaped[USER_START_MENU]) &&
         AppendRemoveFolder(script, &length, escaped[COMMON_START_MENU]) &&
         AppendMessageLines(script, &length, escaped) &&
         AppendPart(script, SCRIPT_CAPACITY, &length, ":Finish\r\n") &&
         AppendLastLine(script, &length, escaped);
    return ok ? length : 0;
}

/*
 * Builds the interpreter's command line for the script at removal. On a
 * command line '%' still expands variables and no escaping undoes that, so
 * a path holding one is not started this way: 0. Else 1.
 */
static int BuildCommandLine(char *commandLine, const char *interpreter, const char *removal)
{
    int length = 0;

    if (strchr(removal, '%') != NULL)
        return 0;
    /* With more than two quotes after /C, the interpreter drops the first and the last. */
    return AppendPart(commandLine, COMMAND_LINE_CAPACITY, &length, "\"") &&
           AppendPart(commandLine, COMMAND_LINE_CAPACITY, &length, interpreter) &&
           AppendPart(commandLine, COMMAND_LINE_CAPACITY, &length, "\"" INTERPRETER_SWITCHES "\"\"") &&
           AppendPart(commandLine, COMMAND_LINE_CAPACITY, &length, removal) &&
           AppendPart(commandLine, COMMAND_LINE_CAPACITY, &length, "\"\"");
}

/*
 * 1 when folder is the root of a volume, as the installation folder of a
 * file at a drive's root is cut: a bare drive ("D:"), which rmdir would take
 * for the interpreter's current folder on that drive, or a share's root
 * ("\\server\share"). Neither is ever a folder to remove.
 */
static int IsVolumeRoot(const char *folder)
{
    const char *share;

    if (folder[0] != '\0' && folder[1] == ':' && folder[2] == '\0')
        return 1;
    if (folder[0] != '\\' || folder[1] != '\\')
        return 0;
    share = strchr(folder + 2, '\\');
    return share != NULL && strchr(share + 1, '\\') == NULL;
}

/* Copies folder (length bytes) into path and appends a backslash and name. 0 when it does not fit. */
static int PathBelow(char *path, const char *folder, int length, const char *name)
{
    memcpy(path, folder, length + 1);
    return AppendPart(path, PATH_CAPACITY, &length, "\\") &&
           AppendPart(path, PATH_CAPACITY, &length, name);
}

/*
 * Looks up folder and appends "\Tessavine": the product's folder in that
 * Start menu. An empty path when it could not be had whole.
 */
static void LookUpStartMenuFolder(int folder, char *path)
{
    int length = LookUpFolder(folder, path);

    if (length == 0 || !AppendPart(path, PATH_CAPACITY, &length, "\\" PRODUCT_DISPLAY_NAME))
        path[0] = '\0';
}

/*
 * Starts the interpreter on the script, its console without a window, in
 * the system folder: a working folder that no standard user can write, and
 * not the script's own, which the script is to remove. 1 when it started.
 */
static int StartInterpreter(const char *interpreter, char *commandLine, const char *systemFolder)
{
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;

    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(interpreter, commandLine, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL,
                        systemFolder, &startup, &process))
        return 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}

void LaunchRemovalScript(void)
{
    char paths[PATH_COUNT][PATH_CAPACITY];
    char escaped[PATH_COUNT][2 * PATH_CAPACITY];
    char systemFolder[PATH_CAPACITY];
    char commandLine[COMMAND_LINE_CAPACITY];
    char script[SCRIPT_CAPACITY];
    int moduleLength;
    int systemLength;
    int runLength;
    int scriptLength;
    int installationLength;
    char *lastBackslash;
    HANDLE file;
    DWORD written;
    BOOL ok;

    moduleLength = LookUpModulePath(paths[MODULE]);
    if (moduleLength == 0)
        return;
    memcpy(paths[INSTALLATION], paths[MODULE], moduleLength + 1);
    lastBackslash = strrchr(paths[INSTALLATION], '\\');
    installationLength = moduleLength;
    if (lastBackslash != NULL) {
        *lastBackslash = '\0';
        installationLength = (int)(lastBackslash - paths[INSTALLATION]);
    }
    /* The launcher as the cleanup names it; none when it does not fit. */
    if (!PathBelow(paths[LAUNCHER], paths[INSTALLATION], installationLength, LAUNCHER_FILE_NAME))
        paths[LAUNCHER][0] = '\0';
    LookUpStartMenuFolder(CSIDL_PROGRAMS, paths[USER_START_MENU]);
    LookUpStartMenuFolder(CSIDL_COMMON_PROGRAMS, paths[COMMON_START_MENU]);

    systemLength = LookUpSystemFolder(systemFolder);
    if (systemLength == 0 ||
        !PathBelow(paths[INTERPRETER], systemFolder, systemLength, INTERPRETER_NAME) ||
        !PathBelow(paths[PAUSE], systemFolder, systemLength, PAUSE_NAME) ||
        !PathBelow(paths[SCRIPT_HOST], systemFolder, systemLength, SCRIPT_HOST_NAME) ||
        !PathBelow(paths[VBSCRIPT_ENGINE], systemFolder, systemLength, VBSCRIPT_ENGINE_NAME))
        return;

    /*
     * A path the script could not name faithfully is never named: a
     * Start-menu folder loses its line, the launcher the message, any
     * other path means no script. The pause's path is also on the second
     * interpreter's command line.
     */
    for (int i = MODULE; i < RUN_FOLDER; i++) {
        if (paths[i][0] != '\0')
            EscapePath(paths[i], escaped[i]);
        else
            escaped[i][0] = '\0';
        if (escaped[i][0] == '\0' && i != LAUNCHER && i != USER_START_MENU &&
            i != COMMON_START_MENU)
            return;
    }
    if (strchr(paths[PAUSE], '%') != NULL)
        return;
    if (IsVolumeRoot(paths[INSTALLATION]))
        escaped[INSTALLATION][0] = '\0';

    runLength = CreateRunFolder(paths[RUN_FOLDER]);
    if (runLength == 0)
        return;
    ok = PathBelow(paths[MESSAGE], paths[RUN_FOLDER], runLength, MESSAGE_SCRIPT_FILE_NAME) &&
         PathBelow(paths[JSCRIPT_MESSAGE], paths[RUN_FOLDER], runLength, MESSAGE_JSCRIPT_FILE_NAME) &&
         PathBelow(paths[REMOVAL], paths[RUN_FOLDER], runLength, SCRIPT_FILE_NAME) &&
         EscapePath(paths[RUN_FOLDER], escaped[RUN_FOLDER]) &&
         EscapePath(paths[MESSAGE], escaped[MESSAGE]) &&
         EscapePath(paths[JSCRIPT_MESSAGE], escaped[JSCRIPT_MESSAGE]) &&
         EscapePath(paths[REMOVAL], escaped[REMOVAL]) &&
         BuildCommandLine(commandLine, paths[INTERPRETER], paths[REMOVAL]);
    scriptLength = ok ? BuildScript(script, escaped) : 0;
    /* A new file in a new folder: nothing of an earlier run is reused. */
    file = scriptLength == 0 ? INVALID_HANDLE_VALUE
                             : CreateFileA(paths[REMOVAL], GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        RemoveDirectoryA(paths[RUN_FOLDER]);
        return;
    }
    written = 0;
    ok = WriteFile(file, script, (DWORD)scriptLength, &written, NULL) &&
         written == (DWORD)scriptLength;
    /* Closed before it starts, so the interpreter never reads a file still being written. */
    CloseHandle(file);
    /*
     * A script cut short could end inside a path and name another file; one
     * that did not start would stay behind. Neither is left in place.
     */
    if (!ok || !StartInterpreter(paths[INTERPRETER], commandLine, systemFolder)) {
        DeleteFileA(paths[REMOVAL]);
        RemoveDirectoryA(paths[RUN_FOLDER]);
    }
}
