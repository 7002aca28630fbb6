/*
 * The probe: the program's removal script launcher and nothing else, so the
 * benchmark sees the script wait for exactly this process to end. Linked
 * with the program's own entry point (driver/startup.cpp), so it starts and
 * ends as the shipped exe does.
 */
#include "selfremove/selfremove.h"
#include "platform/platform.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    LaunchRemovalScript();
    return 0;
}
