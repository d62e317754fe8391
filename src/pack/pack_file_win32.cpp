// The pack file on Windows: one read-only file-mapping object for the whole
// file, which costs no address space, and views of it mapped on demand.
#include <windows.h>

#include <new>

#include "pack/pack_file.h"

namespace MyPack {

std::unique_ptr<PackFile> PackFile::Open(const char* fileName) {
    if (!fileName) return nullptr;
    HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    std::unique_ptr<PackFile> f(new (std::nothrow) PackFile());
    LARGE_INTEGER size;
    if (!f || !GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return nullptr;
    }
    f->file = file;
    f->size = size.QuadPart;
    // An empty file cannot be mapped; it is refused by its size anyway.
    if (f->size > 0) f->mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    return f;
}

PackFile::~PackFile() {
    if (mapping) CloseHandle(mapping);
    if (file) CloseHandle(file);
}

const uint8_t* PackFile::Map(uint64_t offset, size_t length) const {
    if (!mapping || length == 0 || offset % VIEW_ALIGN != 0 || offset > static_cast<uint64_t>(size) ||
        length > static_cast<uint64_t>(size) - offset)
        return nullptr;
    return static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                                                     static_cast<DWORD>(offset), length));
}

void PackFile::Unmap(const uint8_t* address, size_t) {
    if (address) UnmapViewOfFile(address);
}

}  // namespace MyPack
