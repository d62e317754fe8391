#include "text/ansi_encoding.h"

#include <windows.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// One pass each way, with no measuring call before each conversion: the
// UTF-16 goes into `scratch`, sized for the worst case (never more units than
// the UTF-8 has bytes), and the code page's bytes straight into `out`.
// Returns the bytes written, or SIZE_MAX when they need more than `room`.
size_t utf8IntoCodePage(std::string_view utf8, UINT codePage, std::string& scratch, char* out, size_t room)
{
    if (utf8.empty() || utf8.size() > INT_MAX / 4)
        return 0;
    const int units16 = static_cast<int>(utf8.size());
    if (scratch.size() < utf8.size() * sizeof(wchar_t))
        scratch.resize(utf8.size() * sizeof(wchar_t));
    wchar_t* wide = reinterpret_cast<wchar_t*>(&scratch[0]);
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), units16, wide, units16);
    if (units <= 0 || room == 0)
        return units > 0 ? SIZE_MAX : 0;
    const int outRoom = room > INT_MAX ? INT_MAX : static_cast<int>(room);
    const int bytes = WideCharToMultiByte(codePage, 0, wide, units, out, outRoom, nullptr, nullptr);
    if (bytes > 0)
        return static_cast<size_t>(bytes);
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? SIZE_MAX : 0;
}

}  // namespace

AnsiEncoding ansiEncodingFor(uint32_t codePage)
{
    AnsiEncoding encoding;
    if (codePage == CP_UTF8) {
        encoding.keepsUtf8 = true;
        return encoding;
    }
    encoding.fromUtf8Into = [codePage](std::string_view utf8, std::string& scratch, char* out, size_t room) {
        return utf8IntoCodePage(utf8, codePage, scratch, out, room);
    };
    // The UTF-16 is all in `scratch` before the first output byte, so the
    // output may overwrite the input.
    encoding.convertsRunsInPlace = true;
    encoding.fromUtf8 = [codePage](std::string_view utf8) {
        std::string scratch, out(utf8.size() * 4, '\0');
        const size_t bytes = utf8IntoCodePage(utf8, codePage, scratch, &out[0], out.size());
        out.resize(bytes <= out.size() ? bytes : 0);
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
