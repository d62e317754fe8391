#include "text/text_encoding.h"

#include <cstdint>
#include <cstdio>

namespace {

uint8_t at(std::string_view s, size_t i)
{
    return static_cast<uint8_t>(s[i]);
}

// Length of the UTF-8 character at `i` (overlong forms, surrogates and
// values past U+10FFFF refused), or 0 when the bytes there are not one.
size_t utf8Length(std::string_view s, size_t i)
{
    const uint8_t b = at(s, i);
    if (b < 0x80)
        return 1;
    size_t length;
    uint32_t value, minimum;
    if (b >= 0xC2 && b <= 0xDF)
        length = 2, value = b & 0x1Fu, minimum = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
        length = 3, value = b & 0x0Fu, minimum = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
        length = 4, value = b & 0x07u, minimum = 0x10000;
    else
        return 0;
    if (i + length > s.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((at(s, i + k) & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (at(s, i + k) & 0x3Fu);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

// Without a byte-order mark: ASCII in a wide encoding leaves a NUL in
// every code unit, on one side. JSON is mostly ASCII (quotes, digits,
// colons, line ends) even when every text is Chinese, so a quarter of
// the units with a one-sided NUL is far beyond what a raw NUL in a UTF-8
// text gives.
TextEncoding wideWithoutMark(std::string_view s)
{
    const size_t n = s.size() < 65536 ? s.size() : 65536;
    size_t quads = n / 4, le32 = 0, be32 = 0;
    for (size_t i = 0; i + 3 < n; i += 4) {
        if (at(s, i) != 0 && at(s, i + 1) == 0 && at(s, i + 2) == 0 && at(s, i + 3) == 0)
            ++le32;
        if (at(s, i) == 0 && at(s, i + 1) == 0 && at(s, i + 2) == 0 && at(s, i + 3) != 0)
            ++be32;
    }
    if (quads >= 2 && le32 * 2 > quads)
        return TextEncoding::Utf32Le;
    if (quads >= 2 && be32 * 2 > quads)
        return TextEncoding::Utf32Be;
    size_t pairs = n / 2, low = 0, high = 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
        if (at(s, i) != 0 && at(s, i + 1) == 0)
            ++low;
        if (at(s, i) == 0 && at(s, i + 1) != 0)
            ++high;
    }
    if (pairs >= 2 && low * 4 > pairs && high * 8 <= low)
        return TextEncoding::Utf16Le;
    if (pairs >= 2 && high * 4 > pairs && low * 8 <= high)
        return TextEncoding::Utf16Be;
    return TextEncoding::Utf8;
}

struct LegacyScore {
    size_t invalid = 0;  // bytes the code page has no character for
    size_t pairs = 0;    // double-byte characters
    long typical = 0;    // characters text in that code page is made of, less the unlikely ones
};

// GBK: a lead byte 0x81-0xFE and a trail 0x40-0xFE but 0x7F. Chinese text
// is GB2312's hanzi (lead 0xB0-0xF7) and punctuation (0xA1-0xA9), each
// with a trail from 0xA1.
LegacyScore scoreGbk(std::string_view s, size_t from)
{
    LegacyScore r;
    for (size_t i = from; i < s.size();) {
        const uint8_t b = at(s, i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const uint8_t t = i + 1 < s.size() ? at(s, i + 1) : 0;
        if (b >= 0x81 && b <= 0xFE && t >= 0x40 && t <= 0xFE && t != 0x7F) {
            ++r.pairs;
            if (t >= 0xA1 && ((b >= 0xB0 && b <= 0xF7) || (b >= 0xA1 && b <= 0xA9)))
                ++r.typical;
            i += 2;
        } else {
            ++r.invalid;
            ++i;
        }
    }
    return r;
}

// Shift-JIS: single bytes 0xA1-0xDF are half-width katakana, which
// Japanese text seldom uses; lead bytes 0x81-0x9F and 0xE0-0xFC take a
// trail 0x40-0xFC but 0x7F. Japanese text is symbols and kana (leads
// 0x81-0x84) and kanji (0x88-0x9F, 0xE0-0xEA).
LegacyScore scoreShiftJis(std::string_view s, size_t from)
{
    LegacyScore r;
    for (size_t i = from; i < s.size();) {
        const uint8_t b = at(s, i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xA1 && b <= 0xDF) {
            --r.typical;
            ++i;
            continue;
        }
        const uint8_t t = i + 1 < s.size() ? at(s, i + 1) : 0;
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        if (lead && t >= 0x40 && t <= 0xFC && t != 0x7F) {
            ++r.pairs;
            if (b <= 0x84 || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA))
                ++r.typical;
            i += 2;
        } else {
            ++r.invalid;
            ++i;
        }
    }
    return r;
}

void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

EncodingGuess guessEncoding(std::string_view s)
{
    EncodingGuess g;
    struct Mark {
        std::string_view bytes;
        TextEncoding encoding;
    };
    // UTF-32 LE's mark begins with UTF-16 LE's: longest first.
    static const Mark marks[] = {
        {std::string_view("\xFF\xFE\0\0", 4), TextEncoding::Utf32Le},
        {std::string_view("\0\0\xFE\xFF", 4), TextEncoding::Utf32Be},
        {"\xEF\xBB\xBF", TextEncoding::Utf8},
        {"\xFF\xFE", TextEncoding::Utf16Le},
        {"\xFE\xFF", TextEncoding::Utf16Be},
    };
    for (const Mark& m : marks)
        if (s.substr(0, m.bytes.size()) == m.bytes) {
            g.encoding = m.encoding;
            g.byteOrderMark = true;
            g.markSize = m.bytes.size();
            break;
        }
    if (g.encoding != TextEncoding::Utf8)
        return g;
    if (!g.byteOrderMark) {
        g.encoding = wideWithoutMark(s);
        if (g.encoding != TextEncoding::Utf8)
            return g;
    }
    for (size_t i = g.markSize; i < s.size();) {
        const size_t length = utf8Length(s, i);
        if (length > 1)
            ++g.utf8Sequences;
        if (length) {
            i += length;
            continue;
        }
        if (g.firstBad == std::string_view::npos)
            g.firstBad = i;
        ++g.badSequences;
        while (i < s.size() && !utf8Length(s, i))
            ++i;
    }
    // A stray pasted line in a UTF-8 file is that line's fault, not the
    // file's: only text that is mostly not UTF-8 gets another name.
    if (g.badSequences == 0 || g.utf8Sequences >= 4 * g.badSequences)
        return g;
    const LegacyScore gbk = scoreGbk(s, g.markSize), sjis = scoreShiftJis(s, g.markSize);
    const bool gbkFirst = gbk.invalid != sjis.invalid ? gbk.invalid < sjis.invalid : gbk.typical >= sjis.typical;
    const LegacyScore& best = gbkFirst ? gbk : sjis;
    // Few bytes the code page lacks, and text made mostly of what that
    // language is written in.
    if (best.invalid * 8 <= best.pairs && best.typical * 2 > long(best.pairs))
        g.encoding = gbkFirst ? TextEncoding::Gbk : TextEncoding::ShiftJis;
    else
        g.encoding = TextEncoding::Unknown;
    return g;
}

const char* encodingName(TextEncoding e)
{
    switch (e) {
    case TextEncoding::Utf8: return "UTF-8";
    case TextEncoding::Utf16Le: return "UTF-16 LE";
    case TextEncoding::Utf16Be: return "UTF-16 BE";
    case TextEncoding::Utf32Le: return "UTF-32 LE";
    case TextEncoding::Utf32Be: return "UTF-32 BE";
    case TextEncoding::Gbk: return "GBK";
    case TextEncoding::ShiftJis: return "Shift-JIS";
    case TextEncoding::Unknown: break;
    }
    return "an unknown encoding";
}

const char* editorName(TextEncoding e)
{
    switch (e) {
    case TextEncoding::Utf16Le: return "Unicode";
    case TextEncoding::Utf16Be: return "Unicode big endian";
    case TextEncoding::Gbk:
    case TextEncoding::ShiftJis: return "ANSI";
    default: return "";
    }
}

bool isUtf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = utf8Length(bytes, i);
        if (!length)
            return false;
        i += length;
    }
    return true;
}

std::string printableText(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = utf8Length(bytes, i);
        const uint8_t b = at(bytes, i);
        if (length == 0 || b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

bool wideToUtf8(std::string_view s, const EncodingGuess& g, std::string& out)
{
    size_t unit;
    bool big;
    switch (g.encoding) {
    case TextEncoding::Utf16Le: unit = 2, big = false; break;
    case TextEncoding::Utf16Be: unit = 2, big = true; break;
    case TextEncoding::Utf32Le: unit = 4, big = false; break;
    case TextEncoding::Utf32Be: unit = 4, big = true; break;
    default: return false;
    }
    const auto read = [&](size_t i) {
        uint32_t v = 0;
        for (size_t k = 0; k < unit; ++k)
            v |= uint32_t(at(s, i + k)) << (8 * (big ? unit - 1 - k : k));
        return v;
    };
    out.clear();
    out.reserve(s.size());
    for (size_t i = g.markSize; i + unit <= s.size(); i += unit) {
        uint32_t c = read(i);
        if (unit == 2 && c >= 0xD800 && c <= 0xDBFF && i + 2 * unit <= s.size()) {
            const uint32_t low = read(i + unit);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += unit;
            }
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = 0xFFFD;
        appendUtf8(out, c);
    }
    return true;
}
