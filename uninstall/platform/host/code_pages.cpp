/*
 * The code pages: the ANSI page the A calls take and give (1252, 932 or
 * UTF-8), set with the console's OEM page that belongs with it, and the
 * string calls: lstrlenA, IsDBCSLeadByte, GetCPInfo and
 * MultiByteToWideChar.
 */
#include "platform/host/world.h"

namespace host {
namespace {

int LeadIndex(unsigned char c)
{
    if (c >= 0x81 && c <= 0x9F)
        return c - 0x81;
    if (c >= 0xE0 && c <= 0xFC)
        return c - 0xE0 + 0x1F;
    return -1;
}

} // namespace

void SetCodePage(int ansi, int oem)
{
    bool legacy = (ansi == 1252 && (oem == 437 || oem == 850)) || (ansi == 932 && oem == 932);
    bool utf8 = ansi == CP_UTF8_CODE && (oem == 437 || oem == 850 || oem == 932);
    if (!legacy && !utf8)
        throw std::invalid_argument("ANSI/OEM code pages 1252/437, 1252/850, 932/932 or 65001/any");
    W().ansiCodePage = ansi;
}

int AnsiCodePage()
{
    return W().ansiCodePage;
}

bool IsLeadByte932(unsigned char c)
{
    /* The byte first: names and paths are walked a byte at a time, mostly ASCII. */
    return LeadIndex(c) >= 0 && W().ansiCodePage == 932;
}

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

int WINAPI lstrlenA(LPCSTR lpString)
{
    DWORD error = 0;
    Begin("lstrlenA", 0, &error);
    int length = lpString == nullptr ? 0 : (int)strlen(lpString);
    std::string_view text = lpString == nullptr ? std::string_view(NULL_TEXT) : lpString;
    /* Wine's catches the fault of reading a null string and sets ERROR_INVALID_PARAMETER. */
    RecordInPlace("lstrlenA", {text}, length, lpString == nullptr ? ERROR_INVALID_PARAMETER : 0);
    return length;
}

/* Under 932 the lead bytes of its two-byte characters; no byte of 1252 or of UTF-8 is one. */
BOOL WINAPI IsDBCSLeadByte(BYTE TestChar)
{
    DWORD error = 0;
    Begin("IsDBCSLeadByte", 0, &error);
    BOOL lead = IsLeadByte932(TestChar) ? TRUE : FALSE;
    Record("IsDBCSLeadByte", {std::to_string(TestChar)}, lead, 0);
    return lead;
}

/*
 * The ANSI page's facts, for CP_ACP or the page's own number: the most
 * bytes a character takes (1, 2, or 4 for UTF-8), the default character
 * '?', and under 932 its lead-byte ranges. Another page, or no buffer:
 * ERROR_INVALID_PARAMETER, as Wine's.
 */
BOOL WINAPI GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo)
{
    World &w = W();
    DWORD error = 0;
    bool failed = Begin("GetCPInfo", ERROR_INVALID_PARAMETER, &error);
    if (!failed && (lpCPInfo == nullptr || (CodePage != 0 && CodePage != (UINT)w.ansiCodePage)))
        error = ERROR_INVALID_PARAMETER;
    if (error == ERROR_SUCCESS) {
        memset(lpCPInfo, 0, sizeof *lpCPInfo);
        lpCPInfo->MaxCharSize = w.ansiCodePage == CP_UTF8_CODE ? 4 : w.ansiCodePage == 932 ? 2 : 1;
        lpCPInfo->DefaultChar[0] = '?';
        if (w.ansiCodePage == 932) {
            const BYTE ranges[] = {0x81, 0x9F, 0xE0, 0xFC};
            memcpy(lpCPInfo->LeadByte, ranges, sizeof ranges);
        }
    }
    Record("GetCPInfo", {std::to_string(CodePage)}, error == ERROR_SUCCESS ? TRUE : FALSE, error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

/*
 * Counts the UTF-16 units of an ANSI string, as Windows converts it: a
 * letter beyond 16 bits of UTF-8 is two, any other letter (a 932 pair, a
 * UTF-8 sequence, a byte that is none, which becomes U+FFFD) one; with
 * cbMultiByte -1 the terminator counts too. The simulation only counts:
 * a buffer to convert into is a test's mistake (std::logic_error). Another
 * page, flags, a null string or a length of 0 or below -1:
 * ERROR_INVALID_PARAMETER, as Wine's.
 */
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr,
                               int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar)
{
    World &w = W();
    DWORD error = 0;
    int units = 0;
    bool failed = Begin("MultiByteToWideChar", ERROR_INVALID_PARAMETER, &error);
    std::string text = lpMultiByteStr == nullptr ? NULL_TEXT
                       : cbMultiByte < 0        ? std::string(lpMultiByteStr)
                                                : std::string(lpMultiByteStr, (size_t)cbMultiByte);
    if (lpWideCharStr != nullptr || cchWideChar != 0)
        throw std::logic_error("MultiByteToWideChar: the simulation only counts");
    if (!failed && (lpMultiByteStr == nullptr || dwFlags != 0 || cbMultiByte == 0 ||
                    cbMultiByte < -1 || (CodePage != 0 && CodePage != (UINT)w.ansiCodePage)))
        error = ERROR_INVALID_PARAMETER;
    if (error == ERROR_SUCCESS)
        units = (int)Utf16Units(text) + (cbMultiByte < 0 ? 1 : 0);
    Record("MultiByteToWideChar", {text, std::to_string(CodePage)}, units, error);
    return units;
}
