// The console half of console.h on Windows.
#include <algorithm>
#include <iostream>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "console.h"

namespace packtool {

namespace {

// A console keeps its own line ends: "\n" is written as it is.
void attach(std::ostream& stream, DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) return;
    // Lives to the process's end: output may be written from static destructors.
    static Utf16Sink* sinks[2];
    Utf16Sink*& slot = sinks[which == STD_OUTPUT_HANDLE ? 0 : 1];
    slot = new Utf16Sink([handle](const std::u16string& text) {
        for (size_t at = 0; at < text.size();) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - at, 8192));
            if (!WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.data() + at), chunk, &written, nullptr) ||
                written == 0)
                return;
            at += written;
        }
    });
    stream.flush();
    stream.rdbuf(slot);
}

}  // namespace

void useConsoleUtf16() {
    attach(std::cout, STD_OUTPUT_HANDLE);
    attach(std::cerr, STD_ERROR_HANDLE);
}

}  // namespace packtool
