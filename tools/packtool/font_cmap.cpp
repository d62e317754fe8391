/*
 * Locates the cmap table of one font in a font file or collection, picks the best-ranked Unicode
 * subtable, and answers whether a code point maps to a nonzero glyph. The constructor runs pick
 * once, and pick leaves the subtable's offset and format in the object. hasGlyph then sends each
 * query to the format 4 or the format 12 lookup. Every read goes through be16 or be32, so a field
 * past the end becomes a failed pick or a glyph of 0.
 */
#include "font_cmap.h"

#include "font/font_file.h"

namespace {

// Big-endian reads; false when the field lies outside the bytes.
bool be16(const std::vector<uint8_t>& b, size_t at, uint32_t& v)
{
    // The test is written as at > size, then size - at < 2, so the subtraction never wraps and at
    // + 2 is never formed.
    if (at > b.size() || b.size() - at < 2)
        return false;
    v = uint32_t(b[at]) << 8 | b[at + 1];
    return true;
}

bool be32(const std::vector<uint8_t>& b, size_t at, uint32_t& v)
{
    if (at > b.size() || b.size() - at < 4)
        return false;
    v = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    return true;
}

const uint32_t TAG_CMAP = 0x636D6170;

}  // namespace

FontCoverage::FontCoverage(std::vector<uint8_t> fontBytes, uint32_t font) : bytes(std::move(fontBytes))
{
    // pick may already have set subtable from an earlier record when a later record fails to read;
    // clearing it keeps loaded() false after any failed pick.
    if (!pick(font))
        subtable = 0;
}

bool FontCoverage::pick(uint32_t font)
{
    if (bytes.size() > UINT32_MAX)
        return false;
    const auto size = static_cast<uint32_t>(bytes.size());
    uint32_t sfnt = 0;
    if (!fontDirectory(bytes.data(), size, readFontFileLayout(bytes.data(), size), font, &sfnt))
        return false;
    uint32_t tables;
    if (!be16(bytes, sfnt + 4, tables))
        return false;
    size_t cmap = 0;
    // Table records are 16 bytes after the 12-byte directory header, with the tag at +0 and the
    // offset at +8; the first record with a matching tag is taken.
    for (uint32_t i = 0; i < tables; ++i) {
        const size_t record = sfnt + 12 + 16 * size_t(i);
        uint32_t recordTag, offset;
        if (!be32(bytes, record, recordTag) || !be32(bytes, record + 8, offset))
            return false;
        if (recordTag == TAG_CMAP) {
            cmap = offset;
            break;
        }
    }
    if (cmap == 0)
        return false;
    uint32_t count;
    if (!be16(bytes, cmap + 2, count))
        return false;
    // Rank: Windows full repertoire, Unicode full repertoire, Windows BMP,
    // Unicode BMP.
    int bestRank = 0;
    // Each encoding record is 8 bytes: platform, encoding, then a 32-bit offset from the cmap
    // start. Only a strictly higher rank replaces the choice, so among equal ranks the first
    // record stays. With a (3,1) format 4 subtable and a platform 0 format 12 one, the ranks are 2
    // and 3, so the second is chosen.
    for (uint32_t i = 0; i < count; ++i) {
        const size_t record = cmap + 4 + 8 * size_t(i);
        uint32_t platform, encoding, offset, fmt;
        if (!be16(bytes, record, platform) || !be16(bytes, record + 2, encoding) ||
            !be32(bytes, record + 4, offset) || !be16(bytes, cmap + size_t(offset), fmt))
            return false;
        int rank = 0;
        if (fmt == 12 && platform == 3 && encoding == 10) rank = 4;
        else if (fmt == 12 && platform == 0) rank = 3;
        else if (fmt == 4 && platform == 3 && encoding == 1) rank = 2;
        else if (fmt == 4 && platform == 0) rank = 1;
        if (rank > bestRank) {
            bestRank = rank;
            subtable = cmap + size_t(offset);
            format = static_cast<uint16_t>(fmt);
        }
    }
    return bestRank > 0;
}

bool FontCoverage::hasGlyph(char32_t c) const
{
    if (!loaded())
        return false;
    return (format == 12 ? glyphFormat12(c) : glyphFormat4(c)) != 0;
}

uint32_t FontCoverage::glyphFormat4(char32_t c) const
{
    if (c > 0xFFFF)
        return 0;
    uint32_t length, segX2;
    if (!be16(bytes, subtable + 2, length) || !be16(bytes, subtable + 6, segX2))
        return 0;
    const size_t ends = subtable + 14;
    // The +2 skips the reserved pad word after the end codes; the start, delta and range offset
    // arrays follow, each segX2 bytes long.
    const size_t starts = ends + segX2 + 2;
    const size_t deltas = starts + segX2;
    const size_t rangeOffsets = deltas + segX2;
    for (uint32_t seg = 0; seg < segX2 / 2; ++seg) {
        uint32_t end, start, delta, rangeOffset;
        if (!be16(bytes, ends + 2 * seg, end))
            return 0;
        if (c > end)
            continue;
        if (!be16(bytes, starts + 2 * seg, start) || !be16(bytes, deltas + 2 * seg, delta) ||
            !be16(bytes, rangeOffsets + 2 * seg, rangeOffset))
            return 0;
        if (c < start)
            return 0;
        // The delta is added modulo 65536: c = 0x41 with delta 0xFFE3 gives (0x41 + 0xFFE3) &
        // 0xFFFF = 0x24.
        if (rangeOffset == 0)
            return (c + delta) & 0xFFFF;
        uint32_t glyph;
        // The range offset counts bytes from its own slot, hence the base rangeOffsets + 2 * seg.
        // A value of 0 read there means no glyph, and the delta is not applied to it.
        const size_t at = rangeOffsets + 2 * seg + rangeOffset + 2 * (c - start);
        if (!be16(bytes, at, glyph) || glyph == 0)
            return 0;
        return (glyph + delta) & 0xFFFF;
    }
    return 0;
}

uint32_t FontCoverage::glyphFormat12(char32_t c) const
{
    uint32_t groups;
    if (!be32(bytes, subtable + 12, groups))
        return 0;
    for (uint32_t g = 0; g < groups; ++g) {
        const size_t group = subtable + 16 + 12 * size_t(g);
        uint32_t start, end, glyph;
        if (!be32(bytes, group, start) || !be32(bytes, group + 4, end) || !be32(bytes, group + 8, glyph))
            return 0;
        // Glyphs in a group run in step with the code points: a group from 0x4E00 to 0x9FFF
        // starting at glyph 100 gives glyph 105 for 0x4E05. The first group that holds c decides.
        if (c >= start && c <= end)
            return glyph + (c - start);
    }
    return 0;
}
