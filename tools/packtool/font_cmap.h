#pragma once
// Which characters a TrueType/OpenType font has glyphs for, from its cmap
// table: the Windows Unicode subtables, format 12 (full repertoire) preferred
// to format 4 (BMP). Every field is read little by little with a bounds check;
// a damaged font yields no coverage rather than a crash. Of a collection it
// reads one font, the one the module takes its face from.
#include <cstdint>
#include <string>
#include <vector>

class FontCoverage {
public:
    // Empty coverage (loaded() false) when the bytes hold no usable cmap.
    explicit FontCoverage(std::vector<uint8_t> fontBytes, uint32_t font = 0);
    bool loaded() const { return subtable != 0; }
    bool hasGlyph(char32_t codePoint) const;
    const std::vector<uint8_t>& fontBytes() const { return bytes; }

private:
    bool pick(uint32_t font);
    uint32_t glyphFormat4(char32_t c) const;
    uint32_t glyphFormat12(char32_t c) const;

    std::vector<uint8_t> bytes;
    size_t subtable = 0;  // offset of the chosen subtable; 0 when none
    uint16_t format = 0;
};
