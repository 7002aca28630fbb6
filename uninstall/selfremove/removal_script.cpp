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

/*
 * The interpreter's switches: no AutoRun command, command extensions on
 * (set /a, geq) and delayed expansion off (a '!' in a path stays itself),
 * whatever the user's own settings say.
 */
#define INTERPRETER_SWITCHES " /D /E:ON /V:OFF /C "

#define FIXED_TEXT_ROOM 1024

/* The paths the script is built from, each in a PATH_CAPACITY buffer. */
enum ScriptPath {
    MODULE,
    INSTALLATION,
    USER_START_MENU,
    COMMON_START_MENU,
    INTERPRETER,
    PAUSE,
    REMOVAL,
    PATH_COUNT
};

/*
 * Room for the whole script: the fixed text, and the seven places where a
 * path of up to PATH_CAPACITY bytes goes in (the module twice, the pause,
 * the three folders and the script itself once), each of which may double
 * in escaping.
 */
#define PATH_PLACES 7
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
 * letter the ANSI page lacks. Nor is a path named that holds a double quote,
 * which would end its quotes and run the rest as commands, or a control
 * character (CR, LF and Ctrl-Z end the interpreter's line): no file name
 * holds either, yet a Programs folder is whatever the user's registry says.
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
        if (oem[i] == '?' || oem[i] == '*' || oem[i] == '"' || (unsigned char)oem[i] < 0x20) {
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
 * The line that removes the folder if it is empty (rmdir without /S never
 * removes anything else, and never asks); none for an empty path.
 */
static int AppendRemoveFolder(char *script, int *length, const char *escaped)
{
    return escaped[0] == '\0' || AppendLine(script, length, "rmdir ", escaped, "\r\n");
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
         AppendPart(script, SCRIPT_CAPACITY, &length, ":Finish\r\n") &&
         /*
          * The script deletes itself last, and nothing follows: Windows'
          * interpreter rereads the file for every line and stops once it is
          * gone; Wine's keeps it open and finds its end.
          */
         AppendLine(script, &length, "del ", escaped[REMOVAL], "\r\n");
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
    int share;

    if (folder[0] != '\0' && folder[1] == ':' && folder[2] == '\0')
        return 1;
    if (folder[0] != '\\' || folder[1] != '\\')
        return 0;
    share = NextBackslash(folder, 2);
    return share >= 0 && NextBackslash(folder, share + 1) < 0;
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
 * the system folder: a working folder that no standard user can write, so
 * that nothing the script names is looked up where a user could put it.
 * 1 when it started.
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
    int scriptLength;
    HANDLE file;
    DWORD written;
    BOOL ok;

    moduleLength = LookUpModulePath(paths[MODULE]);
    if (moduleLength == 0)
        return;
    memcpy(paths[INSTALLATION], paths[MODULE], moduleLength + 1);
    CutToFolder(paths[INSTALLATION], moduleLength);
    LookUpStartMenuFolder(CSIDL_PROGRAMS, paths[USER_START_MENU]);
    LookUpStartMenuFolder(CSIDL_COMMON_PROGRAMS, paths[COMMON_START_MENU]);

    systemLength = LookUpSystemFolder(systemFolder);
    if (systemLength == 0 ||
        !PathBelow(paths[INTERPRETER], systemFolder, systemLength, INTERPRETER_NAME) ||
        !PathBelow(paths[PAUSE], systemFolder, systemLength, PAUSE_NAME))
        return;

    /*
     * A path the script could not name faithfully is never named: a
     * Start-menu folder loses its line, any other path means no script.
     */
    for (int i = MODULE; i < REMOVAL; i++) {
        if (paths[i][0] != '\0')
            EscapePath(paths[i], escaped[i]);
        else
            escaped[i][0] = '\0';
        if (escaped[i][0] == '\0' && i != USER_START_MENU && i != COMMON_START_MENU)
            return;
    }
    if (IsVolumeRoot(paths[INSTALLATION]))
        escaped[INSTALLATION][0] = '\0';

    /* A new file that nobody else can know, write or replace: nothing of an earlier run is reused. */
    if (CreateScriptFile(paths[REMOVAL], &file) == 0)
        return;
    ok = EscapePath(paths[REMOVAL], escaped[REMOVAL]) &&
         BuildCommandLine(commandLine, paths[INTERPRETER], paths[REMOVAL]);
    scriptLength = ok ? BuildScript(script, escaped) : 0;
    written = 0;
    ok = scriptLength != 0 && WriteFile(file, script, (DWORD)scriptLength, &written, NULL) &&
         written == (DWORD)scriptLength;
    /* Closed before it starts, so the interpreter never reads a file still being written. */
    CloseHandle(file);
    /*
     * A script cut short could end inside a path and name another file; one
     * that did not start would stay behind. Neither is left in place.
     */
    if (!ok || !StartInterpreter(paths[INTERPRETER], commandLine, systemFolder))
        DeleteFileA(paths[REMOVAL]);
}
