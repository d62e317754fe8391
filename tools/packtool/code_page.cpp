/*
 * Turns UTF-8 text into the bytes a Windows ANSI code page would hold, on top of the per-platform
 * CodePage::open and encode. ansiEncoding gives the table load one of two things: a flag to keep
 * UTF-8 when no converter handle is set, or a lead-byte table plus a converter. That converter
 * walks the text with decodeUtf8 and encodes each code point, writing '?' for malformed bytes and
 * for characters the page lacks. The converter captures `this`, so the CodePage must outlive the
 * AnsiEncoding it returned.
 */
#include "code_page.h"

AnsiEncoding CodePage::ansiEncoding() const
{
    AnsiEncoding encoding;
    if (!toCodePage) {
        encoding.keepsUtf8 = true;
        return encoding;
    }
    encoding.leadBytes = leadBytes;
    encoding.fromUtf8 = [this](std::string_view utf8) {
        std::string out;
        for (size_t at = 0; at < utf8.size();) {
            const Utf8Char c = decodeUtf8(utf8, at);
            at += c.length;
            // A malformed byte is consumed alone (length 1) and becomes one '?'. For example, C3
            // 28 gives '?' and then '(', because 28 is not a continuation byte.
            const auto bytes = c.malformed ? std::nullopt : encode(c.codePoint);
            out += bytes ? *bytes : std::string("?");
        }
        return out;
    };
    return encoding;
}

Utf8Char decodeUtf8(std::string_view text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(at);
    // Every failure returns length 1, so the caller resumes at the very next byte.
    Utf8Char bad{0xFFFD, at, 1, true};
    if (b < 0x80)
        return {b, at, 1, false};
    size_t length;
    char32_t value;
    char32_t minimum;
    // Continuation bytes 80–BF and F8–FF reach the final else. C0 and C1 are let through here but
    // always fail the minimum check below.
    if (b >= 0xC0 && b <= 0xDF) {
        length = 2, value = b & 0x1F, minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, value = b & 0x0F, minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF7) {
        length = 4, value = b & 0x07, minimum = 0x10000;
    } else {
        return bad;
    }
    if (at + length > text.size())
        return bad;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return bad;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    // Example: C0 AF decodes to 0x2F, below the two-byte minimum 0x80, so it is malformed and not
    // '/'. Likewise F4 90 80 80 gives 0x110000, above U+10FFFF.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return bad;
    return {value, at, length, false};
}

std::string encodeUtf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Example: U+4E2D takes three bytes, E4 B8 AD: 0xE0|4, then 0x80|0x38, then 0x80|0x2D.
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}
