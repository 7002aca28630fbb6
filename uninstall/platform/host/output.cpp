/*
 * Standard output: what the program prints through HostPrintf is kept, in
 * order, for Output().
 */
#include "platform/host/world.h"

#include <cstdarg>
#include <cstdio>

namespace host {

std::string Output()
{
    return W().output;
}

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

int HostPrintf(const char *format, ...)
{
    DWORD error = 0;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(needed > 0 ? (size_t)needed : 0, '\0');
    if (needed > 0)
        vsnprintf(&text[0], text.size() + 1, format, args);
    va_end(args);
    if (Begin("HostPrintf", 0, &error)) {
        Record("HostPrintf", {text}, -1, 0);
        return -1;
    }
    W().output += text;
    Record("HostPrintf", {text}, needed, 0);
    return needed;
}
