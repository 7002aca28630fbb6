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

#define PATH_CAPACITY 260
#define KEY_PATH_CAPACITY 520

static_assert(PATH_CAPACITY == 260, "a path buffer is MAX_PATH bytes");
static_assert(sizeof(UNINSTALL_KEY_PATH) <= KEY_PATH_CAPACITY, "uninstall key path fits");
static_assert(sizeof(SETTINGS_KEY_PATH) <= KEY_PATH_CAPACITY, "settings key path fits");

#endif /* NAMES_H */
