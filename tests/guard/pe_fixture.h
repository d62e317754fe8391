#pragma once
// Small PE32 files made in memory: sections where the host offsets fall, a
// relocation directory when asked, nothing else. The bytes are those of the
// file on disk; applyRelocations gives what the loader would map elsewhere.
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct SectionLayout {
    std::string name;
    uint32_t rva;
    uint32_t virtualSize;
    uint32_t characteristics;
    bool raw;  // false: uninitialised, no bytes in the file
};

struct PeLayout {
    uint32_t imageBase = 0x400000;
    uint32_t sizeOfImage = 0;
    uint32_t timeDateStamp = 0x5EED0001;
    uint16_t characteristics = 0x0102;  // executable, 32-bit; | 0x2000 for a DLL
    std::vector<SectionLayout> sections;
    std::vector<uint32_t> relocations;  // RVAs of 32-bit fields (HIGHLOW)
};

constexpr uint32_t CODE = 0x60000020;  // code, execute, read
constexpr uint32_t DATA = 0xC0000040;  // initialised data, read, write
constexpr uint32_t RDATA = 0x40000040; // initialised data, read only

// The file; section bytes follow a pattern of their RVA so that every place
// has distinct bytes. `patch` lets a test change bytes at an RVA afterwards.
std::vector<uint8_t> makePe(const PeLayout& layout);
void setAt(std::vector<uint8_t>& file, const PeLayout& layout, uint32_t rva, const std::vector<uint8_t>& bytes);

// Layouts with every host place where the module expects it.
PeLayout gameLayout();
PeLayout engineLayout();

}  // namespace fixture
