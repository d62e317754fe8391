/*
 * Windows side of CodePage. open checks the page with GetCPInfo and fills the lead-byte table from
 * IsDBCSLeadByteEx. encode converts one code point through WideCharToMultiByte. CP_UTF8 gets no
 * converter, so encode falls back to encodeUtf8.
 */
#include "code_page.h"

#include <windows.h>

std::unique_ptr<CodePage> CodePage::open(uint32_t number)
{
    std::unique_ptr<CodePage> page(new CodePage(number));
    if (number == CP_UTF8)
        return page;
    CPINFO info;
    if (!GetCPInfo(number, &info))
        return nullptr;
    page->toCodePage = page.get();  // marks a converting code page; nothing to free
    for (int b = 0x80; b < 0x100; ++b)
        page->leadBytes[b] = IsDBCSLeadByteEx(number, static_cast<BYTE>(b)) != FALSE;
    return page;
}

CodePage::~CodePage() = default;

std::optional<std::string> CodePage::encode(char32_t codePoint) const
{
    if (!toCodePage)
        return encodeUtf8(codePoint);
    wchar_t wide[2];
    int units = 1;
    // A code point above the BMP is passed as a surrogate pair. For example, U+20000 becomes D840
    // DC00, since 0x10000 >> 10 is 0x40 and its low ten bits are 0.
    if (codePoint >= 0x10000) {
        wide[0] = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        wide[1] = static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        units = 2;
    } else {
        wide[0] = static_cast<wchar_t>(codePoint);
    }
    char out[16];
    BOOL usedDefault = FALSE;
    // WC_NO_BEST_FIT_CHARS together with usedDefault turns a missing or only approximated
    // character into no result instead of a substitute byte.
    const int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, units, out, sizeof out, nullptr,
                                      &usedDefault);
    if (n <= 0 || usedDefault)
        return std::nullopt;
    return std::string(out, static_cast<size_t>(n));
}
