#pragma once
// The one test of UTF-8 well-formedness the table's cut and the harvest share.
#include <cstddef>
#include <string_view>

// Length of the well-formed UTF-8 sequence at s[at] (1 for ASCII), 0 when
// the bytes there start none: a stray continuation or lead byte, an overlong
// or surrogate form, or a sequence cut short by the end of `s`.
inline size_t wellFormedUtf8Length(std::string_view s, size_t at)
{
    const auto b = static_cast<unsigned char>(s[at]);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > s.size())
        return 0;
    const auto second = static_cast<unsigned char>(s[at + 1]);
    if (second < low || second > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        const auto c = static_cast<unsigned char>(s[at + i]);
        if (c < 0x80 || c > 0xBF)
            return 0;
    }
    return length;
}
