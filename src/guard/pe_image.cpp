/*
 * Parses the 32-bit PE headers and section table from a byte buffer and, in loadFile, lays a file
 * out as the loader maps it at its preferred base. parseHeaders serves both loadFile and callers
 * that pass the first page of an image in memory. loadFile copies the headers and each section's
 * raw data into a zero-filled buffer of sizeOfImage bytes. It then reads the base relocation
 * blocks from that buffer, collecting the rva of every 32-bit field they adjust, sorted and
 * without duplicates.
 */
#include "guard/pe_image.h"

#include <algorithm>
#include <cstring>

namespace guard {

namespace {

// Little-endian read that fails, leaving `v` untouched, when the field would run past `size`. `at`
// is 64-bit, so offsets built from 32-bit header values cannot wrap.
bool read16(const uint8_t* data, size_t size, uint64_t at, uint16_t& v)
{
    if (at + 2 > size)
        return false;
    v = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
    return true;
}

bool read32(const uint8_t* data, size_t size, uint64_t at, uint32_t& v)
{
    if (at + 4 > size)
        return false;
    v = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
        static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    return true;
}

// Sets the message and returns false, so each failure is a single return statement.
bool fail(std::string& error, const char* what)
{
    error = what;
    return false;
}

constexpr uint16_t MACHINE_I386 = 0x14C;
constexpr uint16_t PE32_MAGIC = 0x10B;
constexpr uint32_t RELOC_DIRECTORY = 5;
constexpr uint16_t RELOC_ABSOLUTE = 0;
constexpr uint16_t RELOC_HIGHLOW = 3;

}  // namespace

bool parseHeaders(const uint8_t* data, size_t size, PeHeaders& out, std::string& error)
{
    out = PeHeaders{};
    uint16_t mz = 0;
    uint32_t peOffset = 0, signature = 0;
    // The dword at 0x3C gives the offset of the PE signature. Every later field is read relative
    // to it, and each read is checked against `size`.
    if (!read16(data, size, 0, mz) || mz != 0x5A4D)
        return fail(error, "not a PE image (no MZ header)");
    if (!read32(data, size, 0x3C, peOffset) || !read32(data, size, peOffset, signature) ||
        signature != 0x00004550)
        return fail(error, "not a PE image (no PE signature)");
    // The file header follows the four-byte signature, and the optional header follows the file
    // header's 20 bytes.
    const uint64_t file = uint64_t{peOffset} + 4;
    uint16_t machine = 0, sectionCount = 0, optionalSize = 0, magic = 0;
    if (!read16(data, size, file, machine) || !read16(data, size, file + 2, sectionCount) ||
        !read32(data, size, file + 4, out.timeDateStamp) || !read16(data, size, file + 16, optionalSize) ||
        !read16(data, size, file + 18, out.fileCharacteristics))
        return fail(error, "PE file header cut short");
    if (machine != MACHINE_I386)
        return fail(error, "not a 32-bit x86 image");
    const uint64_t optional = file + 20;
    if (!read16(data, size, optional, magic) || magic != PE32_MAGIC)
        return fail(error, "not a PE32 optional header");
    uint32_t directoryCount = 0;
    if (!read32(data, size, optional + 28, out.imageBase) ||
        !read32(data, size, optional + 56, out.sizeOfImage) ||
        !read32(data, size, optional + 60, out.sizeOfHeaders) ||
        !read32(data, size, optional + 92, directoryCount))
        return fail(error, "PE optional header cut short");
    // 96 bytes are the PE32 fields before the data directories. A smaller size would make the
    // subtraction below underflow.
    if (optionalSize < 96)
        return fail(error, "PE optional header cut short");
    // The directory count is the image's claim; only entries that fit in the
    // optional header as sized are believed.
    const uint32_t directoriesFit = (optionalSize - 96u) / 8u;
    // Example: an optionalSize of 224 fits (224 - 96) / 8 = 16 directories, so entry 5 is read
    // when the count also exceeds 5. Otherwise relocRva and relocSize stay 0, and loadFile finds
    // no relocations.
    if (RELOC_DIRECTORY < directoryCount && RELOC_DIRECTORY < directoriesFit) {
        if (!read32(data, size, optional + 96 + 8 * RELOC_DIRECTORY, out.relocRva) ||
            !read32(data, size, optional + 100 + 8 * RELOC_DIRECTORY, out.relocSize))
            return fail(error, "PE data directories cut short");
    }
    // The section table starts right after the optional header as sized, whatever the directory
    // count claims.
    const uint64_t table = optional + optionalSize;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint64_t at = table + 40ull * i;
        if (at + 40 > size)
            return fail(error, "section table cut short");
        Section s;
        const char* name = reinterpret_cast<const char*>(data + at);
        s.name.assign(name, strnlen(name, 8));
        if (!read32(data, size, at + 8, s.virtualSize) || !read32(data, size, at + 12, s.rva) ||
            !read32(data, size, at + 16, s.rawSize) || !read32(data, size, at + 20, s.rawOffset) ||
            !read32(data, size, at + 36, s.characteristics))
            return fail(error, "section table cut short");
        // A zero virtual size falls back to the raw size, so sectionHolding and loadFile see the
        // bytes the file supplies.
        if (s.virtualSize == 0)
            s.virtualSize = s.rawSize;
        out.sections.push_back(std::move(s));
    }
    return true;
}

// Returns the first section containing the whole range; a range split across two sections matches
// none. The 64-bit ends avoid wrapping.
const Section* sectionHolding(const PeHeaders& headers, uint32_t rva, uint32_t length)
{
    const uint64_t end = uint64_t{rva} + length;
    for (const Section& s : headers.sections) {
        if (rva >= s.rva && end <= uint64_t{s.rva} + s.virtualSize)
            return &s;
    }
    return nullptr;
}

bool loadFile(const uint8_t* data, size_t size, LoadedFile& out, std::string& error)
{
    out = LoadedFile{};
    if (!parseHeaders(data, size, out.headers, error))
        return false;
    const PeHeaders& h = out.headers;
    // A zero or oversized sizeOfImage is refused before the allocation below.
    if (h.sizeOfImage == 0 || h.sizeOfImage > MAX_IMAGE_SIZE)
        return fail(error, "size of image out of range");
    out.image.assign(h.sizeOfImage, 0);
    // Copies the headers up to the smallest of the size they claim, the size of the file and the
    // size of the image.
    const size_t headerBytes = std::min<uint64_t>({h.sizeOfHeaders, size, h.sizeOfImage});
    std::memcpy(out.image.data(), data, headerBytes);
    for (const Section& s : h.sections) {
        if (uint64_t{s.rva} + s.virtualSize > h.sizeOfImage)
            return fail(error, ("section " + s.name + " lies outside the image").c_str());
        // A file cut short is not the file the game runs; the loader maps no
        // more raw bytes than the section spans.
        if (s.rawSize != 0 && uint64_t{s.rawOffset} + s.rawSize > size)
            return fail(error, ("section " + s.name + " runs past the end of the file").c_str());
        // Copies only the raw bytes the section spans; the rest of the section stays zero.
        const uint32_t raw = std::min(s.rawSize, s.virtualSize);
        std::memcpy(out.image.data() + s.rva, data + s.rawOffset, raw);
    }

    if (h.relocSize == 0)
        return true;
    const uint64_t relocEnd = uint64_t{h.relocRva} + h.relocSize;
    if (relocEnd > h.sizeOfImage)
        return fail(error, "relocation directory outside the image");
    const uint8_t* image = out.image.data();
    // Relocation blocks are read from the mapped image, because relocRva is an rva. The reads are
    // bounded by relocEnd, and the loop guards and the block size check keep every read inside it.
    uint64_t at = h.relocRva;
    while (at + 8 <= relocEnd) {
        uint32_t page = 0, blockSize = 0;
        read32(image, relocEnd, at, page);
        read32(image, relocEnd, at + 4, blockSize);
        // A block shorter than its own 8-byte header would never advance `at`, and one running
        // past relocEnd is refused.
        if (blockSize < 8 || at + blockSize > relocEnd)
            return fail(error, "relocation block size out of range");
        for (uint64_t e = at + 8; e + 2 <= at + blockSize; e += 2) {
            uint16_t entry = 0;
            read16(image, relocEnd, e, entry);
            // The top four bits hold the type and the low twelve the offset from the block's page
            // rva. Type 0 entries are skipped as padding.
            const uint16_t type = entry >> 12;
            if (type == RELOC_ABSOLUTE)
                continue;
            if (type != RELOC_HIGHLOW)
                return fail(error, "relocation of a type a 32-bit image does not use");
            const uint64_t site = uint64_t{page} + (entry & 0x0FFFu);
            if (site + 4 > h.sizeOfImage)
                return fail(error, "relocation outside the image");
            out.relocatedRvas.push_back(static_cast<uint32_t>(site));
        }
        at += blockSize;
    }
    // makeImagePlaces searches this list with lower_bound, so it must be sorted; duplicates are
    // dropped.
    std::sort(out.relocatedRvas.begin(), out.relocatedRvas.end());
    out.relocatedRvas.erase(std::unique(out.relocatedRvas.begin(), out.relocatedRvas.end()),
                            out.relocatedRvas.end());
    return true;
}

}  // namespace guard
