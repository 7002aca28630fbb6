/*
 * The string calls: lstrlenA, and CharToOemA and OemToCharA between ANSI
 * 1252 and the OEM code page 437 or 850, or within 932, the ANSI and OEM
 * page of a Japanese system.
 */
#include "platform/host/world.h"

namespace host {
namespace {

#include "oem_tables.inc"

const int CP932_TRAILS = 188;

/* The index of a trail byte of 932 among the 188 a lead may take, or -1. */
int TrailIndex(unsigned char c)
{
    if (c >= 0x40 && c <= 0x7E)
        return c - 0x40;
    if (c >= 0x80 && c <= 0xFC)
        return c - 0x80 + 0x3F;
    return -1;
}

int LeadIndex(unsigned char c)
{
    if (c >= 0x81 && c <= 0x9F)
        return c - 0x81;
    if (c >= 0xE0 && c <= 0xFC)
        return c - 0xE0 + 0x1F;
    return -1;
}

/*
 * 932 to 932, as the system goes through Unicode: a character the page
 * defines stays; a lead byte without a trail it defines becomes '?', the
 * page's default character, so that the text never grows (the real calls
 * convert within the source's length).
 */
std::string Through932(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        int lead = LeadIndex(c);
        if (lead < 0) {
            out += (char)c;
            continue;
        }
        int trail = i + 1 < text.size() ? TrailIndex((unsigned char)text[i + 1]) : -1;
        int bit = lead * CP932_TRAILS + trail;
        if (trail >= 0 && (kCp932Pairs[bit / 8] >> (bit % 8)) & 1) {
            out += text.substr(i, 2);
            i++;
        } else {
            out += '?';
        }
    }
    return out;
}

/* The OEM page's bytes of 1252's (toOem) or the reverse, by the page's table. */
std::string Convert(const std::string &text, bool toOem)
{
    int page = W().oemCodePage;
    if (page == 932)
        return Through932(text);
    const unsigned char *table = toOem ? (page == 850 ? kAnsiToOem850 : kAnsiToOem437)
                                       : (page == 850 ? kOem850ToAnsi : kOem437ToAnsi);
    std::string out;
    for (unsigned char c : text)
        out += (char)(c < 0x80 ? c : table[c - 0x80]);
    return out;
}

} // namespace

void SetOemCodePage(int codePage)
{
    if (codePage != 437 && codePage != 850 && codePage != 932)
        throw std::invalid_argument("OEM code page 437, 850 or 932");
    W().oemCodePage = codePage;
}

std::string OemToAnsi(const std::string &oem)
{
    return Convert(oem, false);
}

bool IsLeadByte932(unsigned char c)
{
    return W().oemCodePage == 932 && LeadIndex(c) >= 0;
}

} // namespace host

/* --------------------------------------------------- the platform calls */

using namespace host;

/*
 * The two code-page conversions: ASCII stays, every byte above it goes
 * through the page's table. They take a call count (for the log) but cannot
 * be failed, as the real calls do not fail on valid buffers.
 */
static BOOL ConvertCodePage(const char *op, bool toOem, LPCSTR pSrc, LPSTR pDst)
{
    DWORD error = 0;
    Begin(op, 0, &error);
    /* As Wine's: FALSE, and no last error set. */
    if (pSrc == nullptr || pDst == nullptr) {
        Record(op, {Text(pSrc), ""}, FALSE, 0);
        return FALSE;
    }
    std::string source(pSrc);
    std::string result = Convert(source, toOem);
    memcpy(pDst, result.c_str(), result.size() + 1);
    Record(op, {source, result}, TRUE, 0);
    return TRUE;
}

BOOL WINAPI CharToOemA(LPCSTR pSrc, LPSTR pDst)
{
    return ConvertCodePage("CharToOemA", true, pSrc, pDst);
}

BOOL WINAPI OemToCharA(LPCSTR pSrc, LPSTR pDst)
{
    return ConvertCodePage("OemToCharA", false, pSrc, pDst);
}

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

/* Under 932 the lead bytes of its two-byte characters; no byte of 437 or 850 is one. */
BOOL WINAPI IsDBCSLeadByte(BYTE TestChar)
{
    DWORD error = 0;
    Begin("IsDBCSLeadByte", 0, &error);
    BOOL lead = IsLeadByte932(TestChar) ? TRUE : FALSE;
    Record("IsDBCSLeadByte", {std::to_string(TestChar)}, lead, 0);
    return lead;
}
