#pragma once
// A stand-in for the ANSI code page: ASCII stays one byte, every other code
// unit becomes a lead byte (0x81..0xFE) and a trail byte (0x40..0x7F), like
// a double-byte code page, which lacks the private-use area (U+E000 up).
// Tests compute the expected bytes with fakeAnsi.
#include <cstdint>
#include <string>

#include "font/name_table.h"

inline void fakeEncode(char16_t u, std::string* out)
{
    if (u < 0x80) {
        out->push_back(static_cast<char>(u));
        return;
    }
    out->push_back(static_cast<char>(0x81 + (u >> 8) % 0x7E));
    out->push_back(static_cast<char>(0x40 + (u & 0x3F)));
}

inline std::string fakeAnsi(const std::u16string& text)
{
    std::string out;
    for (char16_t u : text)
        fakeEncode(u, &out);
    return out;
}

constexpr char16_t FAKE_UNENCODABLE = 0xE000;

inline uint32_t fakeToAnsi(const void*, const char16_t* units, uint32_t count, char* out, uint32_t outSize)
{
    std::string bytes;
    for (uint32_t i = 0; i < count; ++i) {
        if (units[i] >= FAKE_UNENCODABLE)
            return 0;
        fakeEncode(units[i], &bytes);
    }
    if (!out)
        return static_cast<uint32_t>(bytes.size());
    const uint32_t n = bytes.size() < outSize ? static_cast<uint32_t>(bytes.size()) : outSize;
    bytes.copy(out, n);
    return n;
}

inline uint32_t failingToAnsi(const void*, const char16_t*, uint32_t, char*, uint32_t) { return 0; }

inline const NameCodec FAKE_CODEC{fakeToAnsi, nullptr};
inline const NameCodec FAILING_CODEC{failingToAnsi, nullptr};
