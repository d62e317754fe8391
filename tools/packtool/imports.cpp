/*
 * Lists the DLLs a 32-bit x86 Windows program imports by walking its PE headers, section table and
 * import directory. It also tells which of them have a matching loader build. Image wraps the raw
 * bytes with bounds-checked little-endian reads and maps RVAs to file offsets. readImportedDlls
 * must fill headerSize and sections before any offset call. importsCommand prints each DLL, marks
 * those loaderBuildFor recognizes, and names each distinct build once.
 */
#include "imports.h"

#include <algorithm>
#include <iostream>

#include "tool_io.h"

namespace packtool {
namespace {

// The names loader/CMakeLists.txt builds (PALPATCH_LOADER_NAMES).
const char* const LOADER_BUILDS[] = {"version", "winmm", "dsound", "dinput8"};

// A sane image imports a few dozen DLLs; this stops a walk over a directory
// without its terminator.
constexpr uint32_t MAX_DESCRIPTORS = 4096;
// A name with no terminator within this many bytes is treated as lying outside the file.
constexpr size_t MAX_NAME = 260;

struct Section {
    uint32_t va, size, raw, rawSize;
};

class Image {
public:
    Image(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool u16(uint64_t at, uint32_t& out) const
    {
        if (at + 2 > size_) return false;
        out = uint32_t(data_[at] | data_[at + 1] << 8);
        return true;
    }
    bool u32(uint64_t at, uint32_t& out) const
    {
        if (at + 4 > size_) return false;
        out = uint32_t(data_[at]) | uint32_t(data_[at + 1]) << 8 | uint32_t(data_[at + 2]) << 16 |
              uint32_t(data_[at + 3]) << 24;
        return true;
    }
    // File offset of `length` bytes at `rva`, all in the file part of one
    // section (or in the headers before the first section).
    bool offset(uint32_t rva, uint32_t length, uint64_t& out) const
    {
        for (const Section& s : sections) {
            const uint64_t end = uint64_t(rva) + length;
            // Only the part of a section that is both mapped and in the file counts, the smaller
            // of size and rawSize. With va 0x1000 and raw 0x400, RVA 0x1234 maps to offset 0x634.
            if (rva >= s.va && end <= uint64_t(s.va) + std::min(s.size, s.rawSize)) {
                out = uint64_t(s.raw) + (rva - s.va);
                return out + length <= size_;
            }
        }
        // An RVA that no section holds maps one to one into the headers when it ends within both
        // headerSize and the file.
        if (uint64_t(rva) + length <= headerSize && uint64_t(rva) + length <= size_) {
            out = rva;
            return true;
        }
        return false;
    }
    bool name(uint32_t rva, std::string& out) const
    {
        uint64_t at = 0;
        if (!offset(rva, 1, at)) return false;
        out.clear();
        for (; at < size_ && out.size() < MAX_NAME; ++at) {
            if (data_[at] == 0) return true;
            out.push_back(char(data_[at]));
        }
        return false;
    }

    std::vector<Section> sections;
    uint32_t headerSize = 0;

private:
    const uint8_t* data_;
    size_t size_;
};

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

}  // namespace

bool readImportedDlls(const uint8_t* data, size_t size, std::vector<std::string>& dlls, std::string& error)
{
    dlls.clear();
    Image image(data, size);
    uint32_t magic = 0, nt = 0, signature = 0, machine = 0, count = 0, optionalSize = 0, optionalMagic = 0;
    // The DOS magic, the e_lfanew offset at 0x3C and the NT signature must all be readable and
    // match, or the file is rejected.
    if (!image.u16(0, magic) || magic != 0x5A4D || !image.u32(0x3C, nt) || !image.u32(nt, signature) ||
        signature != 0x4550) {
        error = "not a Windows program (no PE header)";
        return false;
    }
    const uint64_t fileHeader = uint64_t(nt) + 4, optional = fileHeader + 20;
    if (!image.u16(fileHeader, machine) || !image.u16(fileHeader + 2, count) ||
        !image.u16(fileHeader + 16, optionalSize) || !image.u16(optional, optionalMagic)) {
        error = "the PE header is cut off";
        return false;
    }
    // Only these machine and optional-header magic values are accepted, which fixes the offsets
    // below to the PE32 layout.
    if (machine != 0x14C || optionalMagic != 0x10B) {
        error = "not a 32-bit x86 program";
        return false;
    }
    uint32_t rvaCount = 0, importRva = 0;
    // In the PE32 optional header, +60 is SizeOfHeaders and +92 the number of data directories,
    // which start at +96 and take 8 bytes each.
    if (!image.u32(optional + 60, image.headerSize) || !image.u32(optional + 92, rvaCount)) {
        error = "the optional header is cut off";
        return false;
    }
    const uint64_t sectionTable = optional + optionalSize;
    for (uint32_t i = 0; i < count; ++i) {
        Section s{};
        // Section headers are 40 bytes: virtual size at +8, virtual address at +12, raw size at
        // +16, raw pointer at +20.
        const uint64_t at = sectionTable + uint64_t(i) * 40;
        if (!image.u32(at + 8, s.size) || !image.u32(at + 12, s.va) || !image.u32(at + 16, s.rawSize) ||
            !image.u32(at + 20, s.raw)) {
            error = "the section table is cut off";
            return false;
        }
        image.sections.push_back(s);
    }
    // Only directory entries the optional header really holds count.
    if (rvaCount < 2 || optionalSize < 96 + 2 * 8) return true;  // no import directory: imports nothing
    // Directory entry 1, at +104, is the import directory; only its RVA is read, not its size.
    if (!image.u32(optional + 96 + 8, importRva)) {
        error = "the optional header is cut off";
        return false;
    }
    if (importRva == 0) return true;
    // Descriptors are 20 bytes, with the name RVA at +12 and the address table at +16, and the
    // first with either one zero ends the list. The offset check covers all 20 bytes, so the two
    // reads after it cannot fail.
    for (uint32_t i = 0;; ++i) {
        uint64_t at = 0;
        if (i == MAX_DESCRIPTORS || !image.offset(uint32_t(importRva + uint64_t(i) * 20), 20, at) ||
            uint64_t(importRva) + uint64_t(i) * 20 > 0xFFFFFFFFull) {
            error = "the import directory runs outside the file";
            return false;
        }
        uint32_t nameRva = 0, addressTable = 0;
        image.u32(at + 12, nameRva);
        image.u32(at + 16, addressTable);
        if (nameRva == 0 || addressTable == 0) return true;
        std::string dll;
        if (!image.name(nameRva, dll)) {
            error = "an imported DLL's name lies outside the file";
            return false;
        }
        // Names are kept as written, and a repeated DLL is listed again; importsCommand removes
        // repeats only among the builds.
        dlls.push_back(dll);
    }
}

std::string loaderBuildFor(const std::string& dll)
{
    std::string name = lower(dll);
    // The suffix is removed after lowering, so WINMM.DLL gives winmm; a bare ".dll" keeps its
    // suffix and matches no build.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) name.resize(name.size() - 4);
    for (const char* build : LOADER_BUILDS)
        if (name == build) return build;
    return std::string();
}

int importsCommand(const Args& args)
{
    if (args.size() != 1) {
        std::cerr << "usage: packtool imports GAME.EXE\n";
        return 2;
    }
    Bytes bytes;
    std::string error;
    if (!readWholeFile(args[0], bytes, error)) {
        std::cerr << "packtool imports: " << error << "\n";
        return 1;
    }
    std::vector<std::string> dlls;
    if (!readImportedDlls(bytes.data(), bytes.size(), dlls, error)) {
        std::cerr << "packtool imports: " << args[0] << ": " << error << "\n";
        return 1;
    }
    std::cout << args[0] << " imports " << dlls.size() << " DLL(s); * = a loader build exists:\n";
    std::vector<std::string> usable;
    for (const std::string& dll : dlls) {
        const std::string build = loaderBuildFor(dll);
        std::cout << (build.empty() ? "    " : "  * ") << dll << "\n";
        if (!build.empty() && std::find(usable.begin(), usable.end(), build) == usable.end()) usable.push_back(build);
    }
    // The status is 0 whether or not a build fits; only misuse (2) and read or parse errors (1)
    // differ.
    if (usable.empty()) {
        std::cout << "No loader build fits this game: players start it through the launcher.\n";
    } else {
        std::cout << "Bundle with one of:";
        for (const std::string& build : usable) std::cout << " make bundle LOADER=" << build << ";";
        std::cout << "\n";
    }
    return 0;
}

}  // namespace packtool
