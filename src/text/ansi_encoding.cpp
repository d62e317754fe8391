#include "text/ansi_encoding.h"

#include <windows.h>

#include <climits>
#include <string>
#include <string_view>

namespace {

// One pass each way into buffers sized for the worst case, instead of a
// measuring call before each conversion: UTF-16 never needs more units than
// the UTF-8 has bytes, and no ANSI code page needs more than 4 bytes for a
// UTF-16 unit (GB18030 at most).
void utf8IntoCodePage(std::string_view utf8, UINT codePage, std::string& scratch, std::string& out)
{
    out.clear();
    if (utf8.empty() || utf8.size() > INT_MAX / 4)
        return;
    const int room = static_cast<int>(utf8.size());
    scratch.resize(utf8.size() * sizeof(wchar_t));
    wchar_t* wide = reinterpret_cast<wchar_t*>(&scratch[0]);
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), room, wide, room);
    if (units <= 0)
        return;
    out.resize(static_cast<size_t>(units) * 4);
    const int bytes = WideCharToMultiByte(codePage, 0, wide, units, &out[0], units * 4, nullptr, nullptr);
    out.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
}

}  // namespace

AnsiEncoding ansiEncodingFor(uint32_t codePage)
{
    AnsiEncoding encoding;
    if (codePage == CP_UTF8) {
        encoding.keepsUtf8 = true;
        return encoding;
    }
    encoding.fromUtf8Into = [codePage](std::string_view utf8, std::string& scratch, std::string& out) {
        utf8IntoCodePage(utf8, codePage, scratch, out);
    };
    encoding.fromUtf8 = [codePage](std::string_view utf8) {
        std::string scratch, out;
        utf8IntoCodePage(utf8, codePage, scratch, out);
        return out;
    };
    for (int b = 0x80; b < 0x100; ++b)
        encoding.leadBytes[b] = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(b)) != FALSE;
    return encoding;
}

AnsiEncoding systemAnsiEncoding()
{
    return ansiEncodingFor(GetACP());
}
