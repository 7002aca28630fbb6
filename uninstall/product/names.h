/*
 * The fixed names by which the uninstaller finds what the product installed,
 * and the capacities of the buffers that paths are built in. String literals,
 * so that sizeof gives each one's room, terminator included.
 */
#ifndef NAMES_H
#define NAMES_H

#define PRODUCT_DISPLAY_NAME "Tessavine"
#define PRODUCT_KEY_NAME "Tessavine"

#define UNINSTALL_KEY_PATH \
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" PRODUCT_KEY_NAME
#define SETTINGS_KEY_PATH "Software\\" PRODUCT_KEY_NAME

#define PRODUCT_SHORTCUT_NAME PRODUCT_DISPLAY_NAME ".lnk"
#define UNINSTALL_SHORTCUT_NAME "Uninstall.lnk"
#define LAUNCHER_FILE_NAME "Starter.exe"
#define QUICK_LAUNCH_SUBPATH "\\Microsoft\\Internet Explorer\\Quick Launch"

/* The removal script of one run: the prefix, random hex digits and the suffix. */
#define SCRIPT_NAME_PREFIX PRODUCT_DISPLAY_NAME "-"
#define SCRIPT_NAME_SUFFIX ".bat"

/*
 * Paths and names are limited in characters, the buffers are counted in
 * bytes: the ANSI code page is UTF-8 where Windows honours the manifest,
 * and UTF-8 takes up to 4 bytes for a letter (a legacy page up to 2). So
 * each buffer holds its limit in letters at 4 bytes each, and the
 * terminator: a path of 259 letters (MAX_PATH less the terminator), and a
 * key path of 519 (as deep as the 520 bytes the key buffer had when one
 * byte was one letter).
 */
#define BYTES_PER_LETTER 4
#define PATH_CAPACITY (BYTES_PER_LETTER * 259 + 1)
#define KEY_PATH_CAPACITY (BYTES_PER_LETTER * 519 + 1)

static_assert(sizeof(UNINSTALL_KEY_PATH) <= KEY_PATH_CAPACITY, "uninstall key path fits");
static_assert(sizeof(SETTINGS_KEY_PATH) <= KEY_PATH_CAPACITY, "settings key path fits");

#endif /* NAMES_H */
