#pragma once
// Just enough of the 32-bit PE layout to find where a host item lives: the
// headers, the section table and the base relocations. Reads only from the
// buffer it is given, with a bounds check before every field, so it parses
// files from disk and images in memory alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace guard {

constexpr uint32_t SECTION_EXECUTE = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
constexpr uint32_t SECTION_WRITE = 0x80000000;    // IMAGE_SCN_MEM_WRITE
constexpr uint16_t FILE_DLL = 0x2000;             // IMAGE_FILE_DLL

struct Section {
    std::string name;
    uint32_t rva = 0;
    uint32_t virtualSize = 0;  // what the loader maps (raw size when the header gives 0)
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;
};

struct PeHeaders {
    uint32_t imageBase = 0;
    uint32_t sizeOfImage = 0;
    uint32_t sizeOfHeaders = 0;
    uint32_t timeDateStamp = 0;
    uint16_t fileCharacteristics = 0;
    uint32_t relocRva = 0;
    uint32_t relocSize = 0;
    std::vector<Section> sections;
};

// DOS header, PE32 i386 headers and the section table, all of which must lie
// inside `size` bytes.
bool parseHeaders(const uint8_t* data, size_t size, PeHeaders& out, std::string& error);

// The section holding every byte of [rva, rva + length), or null.
const Section* sectionHolding(const PeHeaders& headers, uint32_t rva, uint32_t length);

// A PE file laid out as the loader maps it (at its preferred base, no
// relocation applied): headers, then each section's raw data, zeros after.
struct LoadedFile {
    PeHeaders headers;
    std::vector<uint8_t> image;          // sizeOfImage bytes
    std::vector<uint32_t> relocatedRvas;  // each a 32-bit field the loader adjusts
};

// Refuses images larger than this: no host is near it, and a hostile header
// must not make the tool allocate gigabytes.
constexpr uint32_t MAX_IMAGE_SIZE = 512u << 20;

bool loadFile(const uint8_t* data, size_t size, LoadedFile& out, std::string& error);

}  // namespace guard
