/*
 * Decodes the UTF-8 bytes a stream writes into UTF-16 for a sink. Utf16Sink gathers bytes in
 * pending and calls emit on a newline, at 4096 bytes, on sync or on destruction. emit runs
 * utf8ToUtf16 and erases only the bytes it used, so a character cut at the end of one write waits
 * for the next. The destructor emits with `all` set, turning leftover partial bytes into U+FFFD.
 * Outside Windows useConsoleUtf16 does nothing.
 */
#include "console.h"

namespace packtool {

size_t utf8ToUtf16(const std::string& bytes, bool all, std::u16string& out) {
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        // The length comes from the lead byte's high bits: 110xxxxx gives 2, 1110xxxx gives 3,
        // 11110xxx gives 4. Continuation bytes and F8–FF give 0.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // C0 and C1 could only start overlong forms, and leads above F4 exceed U+10FFFF, so these
        // are rejected before reading further.
        if (len == 0 || (len == 2 && b < 0xC2) || (len == 4 && b > 0xF4)) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (i + len > n) {
            // The rest of a character may come with the next write.
            bool prefixOk = true;
            for (size_t k = i + 1; k < n; ++k) prefixOk = prefixOk && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80;
            // Bytes are held back only if every byte after the lead so far is a continuation. E4
            // B8 at the end waits for more, but E4 41 becomes U+FFFD followed by 'A'.
            if (!all && prefixOk) break;
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // 0x7F >> len keeps the lead's payload bits: 0x1F for 2, 0x0F for 3, 0x07 for 4.
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(bytes[i + k]);
            ok = ok && (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // On any error only the lead byte is consumed, so the following bytes are decoded afresh.
        if (!ok || c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives D83D then DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    // The return value is below the input size only when a held, incomplete character remains at
    // the end.
    return i;
}

Utf16Sink::Utf16Sink(Sink s) : sink(std::move(s)) {}

Utf16Sink::~Utf16Sink() { emit(true); }

Utf16Sink::int_type Utf16Sink::overflow(int_type c) {
    // EOF is not data: not_eof reports success without adding a byte.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending += traits_type::to_char_type(c);
    if (c == '\n') emit(false);
    return c;
}

std::streamsize Utf16Sink::xsputn(const char* s, std::streamsize n) {
    pending.append(s, static_cast<size_t>(n));
    // A text with no newline is still handed over once 4096 bytes pile up, so pending stays
    // bounded.
    if (pending.find('\n') != std::string::npos || pending.size() >= 4096) emit(false);
    return n;
}

int Utf16Sink::sync() {
    emit(false);
    return 0;
}

void Utf16Sink::emit(bool all) {
    // When `all` is false, an incomplete tail stays in pending and text may come back empty, in
    // which case the sink is not called.
    if (pending.empty()) return;
    std::u16string text;
    const size_t used = utf8ToUtf16(pending, all, text);
    pending.erase(0, used);
    if (!text.empty()) sink(text);
}

#ifndef _WIN32
void useConsoleUtf16() {}
#endif

}  // namespace packtool
