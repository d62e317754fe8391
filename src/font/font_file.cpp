/*
 * Finds where each font's table directory starts in a font file held in memory. readFontFileLayout
 * sorts the file by its first tag and, for a collection, checks that the offset list fits;
 * fontDirectory then looks up one font's offset and accepts it only when a known font version sits
 * there with room for the directory header.
 */
#include "font/font_file.h"

namespace {

constexpr uint32_t TAG_TTCF = 0x74746366;  // "ttcf"
constexpr uint32_t DIRECTORY_HEADER_SIZE = 12;
constexpr uint32_t COLLECTION_HEADER_SIZE = 12;  // tag, version, numFonts

// The versions GDI's font drivers take: TrueType outlines (1.0, and Apple's
// "true"), CFF outlines ("OTTO"), and the old "typ1" wrapper.
bool isFontVersion(uint32_t v)
{
    return v == 0x00010000 || v == 0x4F54544F /* OTTO */ || v == 0x74727565 /* true */ ||
           v == 0x74797031 /* typ1 */;
}

bool directoryAt(const uint8_t* data, uint32_t size, uint32_t offset)
{
    return insideFile(size, offset, DIRECTORY_HEADER_SIZE) && isFontVersion(readBe32(data + offset));
}

}  // namespace

FontFileLayout readFontFileLayout(const uint8_t* data, uint32_t size)
{
    FontFileLayout layout;
    // Fewer than four bytes cannot hold the tag, so the layout stays NotFont.
    if (!data || size < 4)
        return layout;
    const uint32_t tag = readBe32(data);
    if (tag == TAG_TTCF) {
        // The kind is set to damaged first, so each early return leaves it that way. For example,
        // a count of 3 needs 12 bytes of offsets after the 12-byte header, so the file must be at
        // least 24 bytes long.
        layout.kind = FontFileKind::DamagedCollection;
        if (size < COLLECTION_HEADER_SIZE)
            return layout;
        const uint32_t count = readBe32(data + 8);
        if (count == 0 || !insideFile(size, COLLECTION_HEADER_SIZE, uint64_t{4} * count))
            return layout;
        layout.kind = FontFileKind::Collection;
        layout.fontCount = count;
        return layout;
    }
    if (directoryAt(data, size, 0)) {
        layout.kind = FontFileKind::Single;
        layout.fontCount = 1;
    }
    return layout;
}

bool fontDirectory(const uint8_t* data, uint32_t size, const FontFileLayout& layout, uint32_t index,
                   uint32_t* offset)
{
    if (index >= layout.fontCount)
        return false;
    uint32_t at = 0;
    if (layout.kind == FontFileKind::Collection)
        at = readBe32(data + COLLECTION_HEADER_SIZE + 4 * index);
    else if (layout.kind != FontFileKind::Single)
        return false;
    if (!directoryAt(data, size, at))
        return false;
    *offset = at;
    return true;
}
