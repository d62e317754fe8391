#include "text/ansi_encoding.h"

#include <windows.h>

#include <climits>
#include <string>
#include <string_view>

namespace {

std::string utf8ToCodePage(std::string_view utf8, UINT codePage)
{
    if (utf8.empty() || utf8.size() > INT_MAX)
        return std::string();
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (units <= 0)
        return std::string();
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], units);
    const int bytes = WideCharToMultiByte(codePage, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), units, &out[0], bytes, nullptr, nullptr);
    return out;
}

}  // namespace

AnsiEncoding ansiEncodingFor(uint32_t codePage)
{
    AnsiEncoding encoding;
    if (codePage == CP_UTF8) {
        encoding.keepsUtf8 = true;
        return encoding;
    }
    encoding.fromUtf8 = [codePage](std::string_view utf8) { return utf8ToCodePage(utf8, codePage); };
    for (int b = 0x80; b < 0x100; ++b)
        encoding.leadBytes[b] = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(b)) != FALSE;
    return encoding;
}

AnsiEncoding systemAnsiEncoding()
{
    return ansiEncodingFor(GetACP());
}
