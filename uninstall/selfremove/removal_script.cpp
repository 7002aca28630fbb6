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
 * Wine: a tight attempt costs under 2 ms of CPU, so 50 of them stay well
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

/*
 * The paths the script is built from, each in a PATH_CAPACITY buffer, in
 * the order of their variables' names below: the order of the environment
 * block, whose entries go in case-insensitive order of their names.
 */
enum ScriptPath {
    COMMON_START_MENU,
    INSTALLATION,
    MODULE,
    PAUSE,
    REMOVAL,
    USER_START_MENU,
    INTERPRETER,
    PATH_COUNT
};

/* The variable that names each path the script may name so; none for the interpreter. */
static const char *const VARIABLE_NAMES[PATH_COUNT] = {
    "_uninsepCommonMenu", "_uninsepFolder", "_uninsepModule", "_uninsepPause",
    "_uninsepScript",     "_uninsepUserMenu", NULL,
};

/*
 * Room for the whole script: the fixed text, and the ten places where a
 * path goes in (the module twice, the pause and the script once, each
 * folder twice), each as its variable or as the path with every '%'
 * doubled, which is at most twice its bytes.
 */
#define PATH_PLACES 10
#define FORM_CAPACITY (2 * PATH_CAPACITY)
#define SCRIPT_CAPACITY (FIXED_TEXT_ROOM + PATH_PLACES * FORM_CAPACITY)

/* The interpreter's command line: its own path and the script's, quoted, and the switches. */
#define COMMAND_LINE_CAPACITY (2 * PATH_CAPACITY + 64)

/*
 * The interpreter's environment: SystemRoot and the six variables, each a
 * name of at most 18 bytes, '=', a path and the entry's zero; then the
 * block's own zero.
 */
#define ENTRY_ROOM (PATH_CAPACITY + 32)
#define ENVIRONMENT_CAPACITY ((1 + PATH_COUNT - 1) * ENTRY_ROOM + 1)

/*
 * Whether path may be named at all: not a '?', a wildcard to del and what
 * the system puts for a letter the ANSI code page lacks, nor a '*'; not a
 * double quote, which would end its quotes and run the rest as commands,
 * nor a control character (CR, LF and Ctrl-Z end the interpreter's line):
 * no file name holds one, yet a Programs folder is whatever the user's
 * registry says. The bytes are looked at one by one: no byte of a letter
 * beyond ASCII is one of these, in UTF-8 or in 932.
 */
static int IsNameable(const char *path)
{
    for (int i = 0; path[i] != '\0'; i++) {
        unsigned char c = (unsigned char)path[i];
        if (c == '?' || c == '*' || c == '"' || c < 0x20)
            return 0;
    }
    return 1;
}

/*
 * Makes form (FORM_CAPACITY bytes) the text that names path between quotes
 * in the script. The interpreter reads the script in its console's code
 * page, which holds few letters and never UTF-8, so the script is plain
 * ASCII: a path of printable ASCII stands in it as it is, each '%' doubled
 * so that no part of it is expanded; any other path is named by its
 * variable, "%name%", and given to the interpreter in its environment,
 * which the system converts from this process's code page whole, and
 * *throughVariable is set. 1 when named; 0 and an empty form when the path
 * may not be named.
 */
static int NamePath(const char *path, const char *variable, char *form, int *throughVariable)
{
    int length = 0;

    form[0] = '\0';
    if (!IsNameable(path))
        return 0;
    for (int i = 0; path[i] != '\0'; i++) {
        if ((unsigned char)path[i] > 0x7E) {
            *throughVariable = 1;
            return AppendPart(form, FORM_CAPACITY, &length, "%") &&
                   AppendPart(form, FORM_CAPACITY, &length, variable) &&
                   AppendPart(form, FORM_CAPACITY, &length, "%");
        }
    }
    for (int i = 0; path[i] != '\0'; i++) {
        if (path[i] == '%')
            form[length++] = '%';
        form[length++] = path[i];
    }
    form[length] = '\0';
    return 1;
}

/* Appends the form, quoted. */
static int AppendQuoted(char *script, int *length, const char *form)
{
    return AppendPart(script, SCRIPT_CAPACITY, length, "\"") &&
           AppendPart(script, SCRIPT_CAPACITY, length, form) &&
           AppendPart(script, SCRIPT_CAPACITY, length, "\"");
}

/* Appends text, a quoted form and more text: one script line. */
static int AppendLine(char *script, int *length, const char *before, const char *form,
                      const char *after)
{
    return AppendPart(script, SCRIPT_CAPACITY, length, before) &&
           AppendQuoted(script, length, form) &&
           AppendPart(script, SCRIPT_CAPACITY, length, after);
}

/*
 * The line that removes the folder if it is empty (rmdir without /S never
 * removes anything else, and never asks); only when it exists, so that the
 * hidden console writes nothing for one that does not. None for an empty
 * form.
 */
static int AppendRemoveFolder(char *script, int *length, const char *form)
{
    return form[0] == '\0' || (AppendLine(script, length, "if exist ", form, " ") &&
                               AppendLine(script, length, "rmdir ", form, "\r\n"));
}

/*
 * Builds the removal script's text from the paths' forms; a folder whose
 * form is empty gets no line. The length of the text, or 0.
 */
static int BuildScript(char *script, char forms[][FORM_CAPACITY])
{
    int length = 0;
    int ok = AppendPart(script, SCRIPT_CAPACITY, &length, "@echo off\r\nset _uninsepTries=0\r\n:Repeat\r\n") &&
             AppendLine(script, &length, "del ", forms[MODULE], "\r\n") &&
             AppendLine(script, &length, "if not exist ", forms[MODULE], " goto Removed\r\n") &&
             AppendLine(script, &length,
                        "set /a _uninsepTries+=1\r\n"
                        "if %_uninsepTries% geq " LAST_ATTEMPT " goto Finish\r\n"
                        "if %_uninsepTries% geq " TIGHT_ATTEMPTS " ",
                        forms[PAUSE],
                        " -n 2 127.0.0.1 >nul\r\n"
                        "goto Repeat\r\n"
                        ":Removed\r\n");
    ok = ok && AppendRemoveFolder(script, &length, forms[INSTALLATION]) &&
         AppendRemoveFolder(script, &length, forms[USER_START_MENU]) &&
         AppendRemoveFolder(script, &length, forms[COMMON_START_MENU]) &&
         AppendPart(script, SCRIPT_CAPACITY, &length, ":Finish\r\n") &&
         /*
          * The script deletes itself last, and nothing follows: Windows'
          * interpreter rereads the file for every line and stops once it is
          * gone; Wine's keeps it open and finds its end.
          */
         AppendLine(script, &length, "del ", forms[REMOVAL], "\r\n");
    return ok ? length : 0;
}

/* Appends the entry name=value and its zero to the environment block. */
static int AppendEntry(char *block, int *length, const char *name, const char *value)
{
    if (!AppendPart(block, ENVIRONMENT_CAPACITY, length, name) ||
        !AppendPart(block, ENVIRONMENT_CAPACITY, length, "=") ||
        !AppendPart(block, ENVIRONMENT_CAPACITY, length, value))
        return 0;
    /* The entry's zero stays; the next entry begins behind it. */
    (*length)++;
    return 1;
}

/*
 * Builds the interpreter's whole environment: the Windows folder as
 * SystemRoot, which the interpreter and the pause's network stack look
 * for, and a variable for each path the script names through one. Nothing
 * of this process's own environment goes in: an elevated interpreter must
 * not take PATH, ComSpec, SystemRoot or anything else from the user's side,
 * where any program of the user's may set it. 1 when all of it fit.
 */
static int BuildEnvironment(char *block, const char *windowsFolder, char paths[][PATH_CAPACITY],
                            const int *throughVariable)
{
    int length = 0;

    if (!AppendEntry(block, &length, "SystemRoot", windowsFolder))
        return 0;
    for (int i = 0; i < PATH_COUNT; i++) {
        if (throughVariable[i] && !AppendEntry(block, &length, VARIABLE_NAMES[i], paths[i]))
            return 0;
    }
    return AppendPart(block, ENVIRONMENT_CAPACITY, &length, "");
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

/*
 * Copies folder (length bytes) into path and appends a backslash and name.
 * 0 when it does not fit, in bytes or in MAX_PATH letters.
 */
static int PathBelow(char *path, const char *folder, int length, const char *name)
{
    memcpy(path, folder, length + 1);
    return AppendPart(path, PATH_CAPACITY, &length, "\\") &&
           AppendPart(path, PATH_CAPACITY, &length, name) && FitsMaxPath(path, 0);
}

/*
 * Looks up folder and appends "\Tessavine": the product's folder in that
 * Start menu. An empty path when it could not be had whole, or is longer
 * than MAX_PATH letters.
 */
static void LookUpStartMenuFolder(int folder, char *path)
{
    int length = LookUpFolder(folder, path);

    if (length == 0 || !AppendPart(path, PATH_CAPACITY, &length, "\\" PRODUCT_DISPLAY_NAME) ||
        !FitsMaxPath(path, 0))
        path[0] = '\0';
}

/*
 * Starts the interpreter on the script, its console without a window, with
 * the environment given, in the system folder: a working folder that no
 * standard user can write, so that nothing the script names is looked up
 * where a user could put it. 1 when it started.
 */
static int StartInterpreter(const char *interpreter, char *commandLine, char *environment,
                            const char *systemFolder)
{
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;

    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(interpreter, commandLine, NULL, NULL, FALSE, CREATE_NO_WINDOW, environment,
                        systemFolder, &startup, &process))
        return 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}

void LaunchRemovalScript(void)
{
    char paths[PATH_COUNT][PATH_CAPACITY];
    char forms[PATH_COUNT][FORM_CAPACITY];
    /* Which paths the script names through their variables; set by NamePath. */
    int throughVariable[PATH_COUNT] = {0};
    char systemFolder[PATH_CAPACITY];
    char windowsFolder[PATH_CAPACITY];
    char commandLine[COMMAND_LINE_CAPACITY];
    char environment[ENVIRONMENT_CAPACITY];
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
    if (LookUpWindowsFolder(windowsFolder) == 0 || !IsNameable(windowsFolder))
        return;

    /*
     * A path the script could not name faithfully is never named: a
     * Start-menu folder loses its line, any other path means no script.
     */
    for (int i = 0; i < INTERPRETER; i++) {
        if (i == REMOVAL)
            continue;
        if (paths[i][0] != '\0')
            NamePath(paths[i], VARIABLE_NAMES[i], forms[i], &throughVariable[i]);
        else
            forms[i][0] = '\0';
        if (forms[i][0] == '\0' && i != USER_START_MENU && i != COMMON_START_MENU)
            return;
    }
    if (IsVolumeRoot(paths[INSTALLATION])) {
        forms[INSTALLATION][0] = '\0';
        throughVariable[INSTALLATION] = 0;
    }

    /* A new file that nobody else can know, write or replace: nothing of an earlier run is reused. */
    if (CreateScriptFile(paths[REMOVAL], &file) == 0)
        return;
    ok = NamePath(paths[REMOVAL], VARIABLE_NAMES[REMOVAL], forms[REMOVAL],
                  &throughVariable[REMOVAL]) &&
         BuildCommandLine(commandLine, paths[INTERPRETER], paths[REMOVAL]) &&
         BuildEnvironment(environment, windowsFolder, paths, throughVariable);
    scriptLength = ok ? BuildScript(script, forms) : 0;
    written = 0;
    ok = scriptLength != 0 && WriteFile(file, script, (DWORD)scriptLength, &written, NULL) &&
         written == (DWORD)scriptLength;
    /* Closed before it starts, so the interpreter never reads a file still being written. */
    CloseHandle(file);
    /*
     * A script cut short could end inside a path and name another file; one
     * that did not start would stay behind. Neither is left in place.
     */
    if (!ok || !StartInterpreter(paths[INTERPRETER], commandLine, environment, systemFolder))
        DeleteFileA(paths[REMOVAL]);
}
