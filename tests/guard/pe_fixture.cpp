/*
 * Writes minimal PE32 files from a PeLayout: DOS stub fields, PE signature, file and optional
 * headers at fixed offsets, a section table, and each raw section's bytes packed one after another
 * from file offset 0x400. When the layout lists relocations, a .reloc section with HIGHLOW blocks
 * is added after the last page any section uses, and the base relocation directory points at it.
 * rawOffsets is the single rule for where a section's bytes sit in the file, and setAt uses it
 * again to patch bytes by RVA after makePe. Section bytes are computed from each byte's RVA.
 */
#include "pe_fixture.h"

#include <cstring>
#include <map>
#include <stdexcept>

namespace fixture {

namespace {

// Little-endian, as PE headers are stored. put32 writes the low half first.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

// File offset of the first section's bytes, also written as SizeOfHeaders.
constexpr uint32_t HEADERS = 0x400;

// File offset of each section with raw bytes, in order.
std::map<std::string, uint32_t> rawOffsets(const PeLayout& layout, uint32_t relocBytes)
{
    // Raw sections are packed back to back with their raw size equal to their virtual size, and
    // .reloc comes straight after them. In the game layout, .hcode starts at 0x400 and .reloc at
    // 0x400 + 0x3E000 = 0x3E400, because .hbss has no bytes.
    std::map<std::string, uint32_t> out;
    uint32_t at = HEADERS;
    for (const SectionLayout& s : layout.sections) {
        if (!s.raw)
            continue;
        out[s.name] = at;
        at += s.virtualSize;
    }
    out[".reloc"] = at;
    (void)relocBytes;
    return out;
}

std::vector<uint8_t> relocBlocks(const std::vector<uint32_t>& rvas)
{
    std::map<uint32_t, std::vector<uint16_t>> pages;
    // Fields are grouped by 4 KiB page, and std::map keeps pages in ascending order. Each entry is
    // type 3 in the top four bits plus the offset within the page, so RVA 0x9ED7 gives page 0x9000
    // and entry 0x3ED7. Duplicate RVAs stay separate entries.
    for (uint32_t rva : rvas)
        pages[rva & ~0xFFFu].push_back(static_cast<uint16_t>(0x3000 | (rva & 0xFFF)));
    std::vector<uint8_t> out;
    for (auto& [page, entries] : pages) {
        if (entries.size() % 2)
            entries.push_back(0);  // ABSOLUTE padding keeps blocks 4-aligned
        const size_t at = out.size();
        out.resize(at + 8 + 2 * entries.size());
        // A block header is the page RVA and the block's total size. One entry padded to two makes
        // a 12-byte block.
        put32(out, at, page);
        put32(out, at + 4, static_cast<uint32_t>(8 + 2 * entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
            put16(out, at + 8 + 2 * i, entries[i]);
    }
    return out;
}

}  // namespace

std::vector<uint8_t> makePe(const PeLayout& layout)
{
    const std::vector<uint8_t> relocs = relocBlocks(layout.relocations);
    const bool hasRelocs = !relocs.empty();
    // The relocation section goes after the last section the layout asks for.
    uint32_t relocRva = 0;
    // The first page boundary at or after every section's end. For the engine, .pbss ends at
    // 0xA000 + 0x11C000 = 0x126000, so .reloc goes at 0x126000.
    for (const SectionLayout& s : layout.sections)
        relocRva = std::max(relocRva, (s.rva + s.virtualSize + 0xFFF) & ~0xFFFu);
    uint32_t sizeOfImage = layout.sizeOfImage;
    // .reloc needs a whole page inside the image. The engine's 0x127000 leaves exactly one page,
    // while the game's 0x209000 leaves none, so the game layout with relocations throws.
    if (hasRelocs && sizeOfImage < relocRva + 0x1000)
        throw std::logic_error("fixture: sizeOfImage leaves no room for .reloc");

    const auto offsets = rawOffsets(layout, static_cast<uint32_t>(relocs.size()));
    // Without relocations, the file ends where the last raw section ends.
    const uint32_t fileSize = offsets.at(".reloc") + static_cast<uint32_t>(relocs.size());
    std::vector<uint8_t> b(fileSize, 0);
    b[0] = 'M';
    b[1] = 'Z';
    // The PE offset is 0x80, and the signature "PE\0\0" is stored there as 0x00004550.
    put32(b, 0x3C, 0x80);
    put32(b, 0x80, 0x00004550);
    const size_t file = 0x84;
    const uint16_t sectionCount = static_cast<uint16_t>(layout.sections.size() + (hasRelocs ? 1 : 0));
    // 0x14C is the i386 machine value. 224 is the PE32 optional header size with 16 data
    // directories.
    put16(b, file, 0x14C);
    put16(b, file + 2, sectionCount);
    put32(b, file + 4, layout.timeDateStamp);
    put16(b, file + 16, 224);
    put16(b, file + 18, layout.characteristics);
    const size_t opt = file + 20;
    // 0x10B marks PE32. Fields follow at ImageBase (+28), SectionAlignment (+32), FileAlignment
    // (+36), SizeOfImage (+56), SizeOfHeaders (+60) and NumberOfRvaAndSizes (+92).
    put16(b, opt, 0x10B);
    put32(b, opt + 28, layout.imageBase);
    put32(b, opt + 32, 0x1000);
    put32(b, opt + 36, 0x200);
    put32(b, opt + 56, sizeOfImage);
    put32(b, opt + 60, HEADERS);
    put32(b, opt + 92, 16);
    if (hasRelocs) {
        // Data directory 5 is the base relocation table: 8 bytes per directory, starting at opt +
        // 96.
        put32(b, opt + 96 + 8 * 5, relocRva);
        put32(b, opt + 100 + 8 * 5, static_cast<uint32_t>(relocs.size()));
    }
    size_t table = opt + 224;
    auto header = [&](const std::string& name, uint32_t rva, uint32_t vsize, uint32_t rawSize, uint32_t rawAt,
                      uint32_t flags) {
        // Names longer than 8 bytes are cut. Shorter ones rely on the zero-filled buffer for
        // padding.
        std::memcpy(&b[table], name.data(), std::min<size_t>(name.size(), 8));
        put32(b, table + 8, vsize);
        put32(b, table + 12, rva);
        put32(b, table + 16, rawSize);
        put32(b, table + 20, rawAt);
        put32(b, table + 36, flags);
        table += 40;
    };
    for (const SectionLayout& s : layout.sections) {
        const uint32_t at = s.raw ? offsets.at(s.name) : 0;
        header(s.name, s.rva, s.virtualSize, s.raw ? s.virtualSize : 0, at, s.characteristics);
        // Each byte is (rva * 7 + (rva >> 8)) truncated to 8 bits. For example, RVA 0x1000 gives
        // 0x7010, stored as 0x10.
        if (s.raw)
            for (uint32_t i = 0; i < s.virtualSize; ++i)
                b[at + i] = static_cast<uint8_t>((s.rva + i) * 7 + ((s.rva + i) >> 8));
    }
    if (hasRelocs) {
        // 0x42000040 marks initialised, discardable, readable data.
        header(".reloc", relocRva, static_cast<uint32_t>(relocs.size()), static_cast<uint32_t>(relocs.size()),
               offsets.at(".reloc"), 0x42000040);
        std::memcpy(&b[offsets.at(".reloc")], relocs.data(), relocs.size());
    }
    return b;
}

void setAt(std::vector<uint8_t>& file, const PeLayout& layout, uint32_t rva, const std::vector<uint8_t>& bytes)
{
    const auto offsets = rawOffsets(layout, 0);
    for (const SectionLayout& s : layout.sections) {
        // The whole range must fit in one raw section. RVAs in a section without file bytes, or a
        // range running past a section's end, throw.
        if (s.raw && rva >= s.rva && rva + bytes.size() <= s.rva + s.virtualSize) {
            std::memcpy(&file[offsets.at(s.name) + (rva - s.rva)], bytes.data(), bytes.size());
            return;
        }
    }
    throw std::logic_error("fixture: no raw section holds that RVA");
}

PeLayout gameLayout()
{
    PeLayout s;
    s.imageBase = 0x400000;
    s.sizeOfImage = 0x209000;
    // .hbss holds no file bytes, and its end at 0x209000 equals the size of the image.
    s.sections = {{".hcode", 0x1000, 0x3E000, CODE, true}, {".hbss", 0x3F000, 0x1CA000, DATA, false}};
    return s;
}

PeLayout engineLayout()
{
    PeLayout s;
    s.imageBase = 0x10000000;
    s.sizeOfImage = 0x127000;
    s.timeDateStamp = 0x5EED0002;
    // 0x2102 adds the DLL flag to the executable and 32-bit flags.
    s.characteristics = 0x2102;
    s.sections = {{".pcode", 0x1000, 0x9000, CODE, true}, {".pbss", 0xA000, 0x11C000, DATA, false}};
    return s;
}

}  // namespace fixture
