/*
 * Reads the preferred base from the raw file header bytes, testing each offset against size before
 * reading it.
 */
#include "diag/pe_base.h"

namespace {

uint32_t le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool preferredImageBase(const uint8_t* bytes, size_t size, uint32_t* base)
{
    if (!bytes || size < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z')
        return false;
    // The offset of the PE header is held in 64 bits, so the bound sum below cannot wrap.
    const uint64_t pe = le32(bytes + 0x3C);
    // signature (4), file header (20), optional header magic (2) .. ImageBase at +28
    if (pe + 4 + 20 + 28 + 4 > size)
        return false;
    const uint8_t* p = bytes + pe;
    if (le32(p) != 0x00004550)
        return false;
    const uint8_t* optional = p + 24;
    if ((optional[0] | optional[1] << 8) != 0x10B)
        return false;
    *base = le32(optional + 28);
    return true;
}
