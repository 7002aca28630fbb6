/*
 * The string calls: lstrlenA, and CharToOemA and OemToCharA between ANSI
 * 1252 and the OEM code page 437 or 850.
 */
#include "platform/host/world.h"

namespace host {
namespace {

#include "oem_tables.inc"

} // namespace

void SetOemCodePage(int codePage)
{
    if (codePage != 437 && codePage != 850)
        throw std::invalid_argument("OEM code page 437 or 850");
    W().oemCodePage = codePage;
}

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

/*
 * The two code-page conversions: ASCII stays, every byte above it goes
 * through table. They take a call count (for the log) but cannot be failed,
 * as the real calls do not fail on valid buffers.
 */
static BOOL ConvertCodePage(const char *op, const unsigned char *table, LPCSTR pSrc, LPSTR pDst)
{
    DWORD error = 0;
    Begin(op, 0, &error);
    if (pSrc == nullptr || pDst == nullptr) {
        Record(op, {Text(pSrc), ""}, FALSE, ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string source(pSrc);
    std::string result;
    for (unsigned char c : source)
        result += (char)(c < 0x80 ? c : table[c - 0x80]);
    memcpy(pDst, result.c_str(), result.size() + 1);
    Record(op, {source, result}, TRUE, 0);
    return TRUE;
}

BOOL WINAPI CharToOemA(LPCSTR pSrc, LPSTR pDst)
{
    return ConvertCodePage("CharToOemA", W().oemCodePage == 850 ? kAnsiToOem850 : kAnsiToOem437,
                           pSrc, pDst);
}

BOOL WINAPI OemToCharA(LPCSTR pSrc, LPSTR pDst)
{
    return ConvertCodePage("OemToCharA", W().oemCodePage == 850 ? kOem850ToAnsi : kOem437ToAnsi,
                           pSrc, pDst);
}

int WINAPI lstrlenA(LPCSTR lpString)
{
    DWORD error = 0;
    Begin("lstrlenA", 0, &error);
    int length = lpString == nullptr ? 0 : (int)strlen(lpString);
    std::string_view text = lpString == nullptr ? std::string_view(NULL_TEXT) : lpString;
    RecordInPlace("lstrlenA", {text}, length, 0);
    return length;
}
