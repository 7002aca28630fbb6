/*
 * The probe: the program's removal script launcher and nothing else, so the
 * benchmark sees the script wait for exactly this process to end.
 */
#include "selfremove/selfremove.h"
#include "platform/platform.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    LaunchRemovalScript();
    return 0;
}
