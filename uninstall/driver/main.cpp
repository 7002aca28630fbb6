#include "driver.h"
#include "platform/platform.h"
#include "cleanup/cleanup.h"
#include "selfremove/selfremove.h"

/*
 * Asks once whether to uninstall; on Yes removes what can go while this
 * process runs, says so once the product is gone, then hands the rest to the
 * removal script. The arguments are never read, and the exit code is 0
 * whatever happened.
 */
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine,
                   int showCommand)
{
    (void)instance;
    (void)previousInstance;
    (void)commandLine;
    (void)showCommand;

    /* Only Yes proceeds: No, Escape and a box that could not be shown (0) all decline. */
    if (MessageBoxA(NULL, CONFIRMATION_TEXT, CONFIRMATION_CAPTION, MB_YESNO | MB_ICONWARNING) ==
        IDYES) {
        RemoveInstalledItems();
        /*
         * The launcher is the product: while it may still be there (kept at
         * the prompt, or not to be looked at) nothing is claimed. The box
         * comes before the script starts, so the script's wait for this
         * file never runs out while the user reads it.
         */
        if (LauncherIsGone())
            MessageBoxA(NULL, SUCCESS_TEXT, CONFIRMATION_CAPTION, MB_OK | MB_ICONINFORMATION);
        LaunchRemovalScript();
    }
    return 0;
}
