#pragma once
// Where the fonts of a font file begin: a single TrueType/OpenType font, or
// a collection ("ttcf", .ttc/.otc) that holds several behind one header.
// Portable; every field is measured against the size before it is read.
#include <cstdint>

inline uint16_t readBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t readBe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Sums are taken in 64 bits so nothing wraps before it meets the size.
inline bool insideFile(uint32_t size, uint64_t offset, uint64_t length)
{
    return offset <= size && length <= size - offset;
}

enum class FontFileKind {
    NotFont,            // too short, or neither a font's header nor a collection's
    Single,
    Collection,
    DamagedCollection,  // "ttcf" whose list of fonts is empty or runs past the end
};

struct FontFileLayout {
    FontFileKind kind = FontFileKind::NotFont;
    uint32_t fontCount = 0;  // 1 for a single font
};

FontFileLayout readFontFileLayout(const uint8_t* data, uint32_t size);

// The offset of font `index`'s table directory (0 for a single font). False
// when there is no such font or its directory's header is not a font's.
// Table offsets inside a collection count from the start of the file, as in
// a single font, so the directory's offset is all a reader needs.
bool fontDirectory(const uint8_t* data, uint32_t size, const FontFileLayout& layout, uint32_t index,
                   uint32_t* offset);
