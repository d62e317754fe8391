// The file source: the pack file mapped read-only, whole, in one view.
#include <windows.h>

#include <new>

#include "pack/pack_reader.h"

namespace MyPack {

MapViewGuard::~MapViewGuard() {
    if (address) UnmapViewOfFile(address);
}

PackReader::PackReader(const char* fileName) {
    // On any throw below, the members built so far (handles, view) are
    // destroyed in reverse order, closing and unmapping what was opened.
    if (!fileName) Fail();
    file.Reset(CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) Fail();

    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size)) Fail();
    packSize = size.QuadPart;
    // Offsets are 32-bit: a larger pack cannot be addressed by its records
    // (nor mapped whole in a 32-bit process).
    if (packSize < static_cast<int64_t>(HEADER_SIZE) || packSize > 0xFFFFFFFFll) Fail();

    HANDLE m = CreateFileMappingA(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
    mapping.Reset(m ? m : INVALID_HANDLE_VALUE);
    if (!m) Fail();

    void* address = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
    if (!address) Fail();
    MapViewGuard* guard = new (std::nothrow) MapViewGuard(address);
    if (!guard) {
        UnmapViewOfFile(address);
        Fail();
    }
    view.reset(guard);

    if (!ParseIndex(view->address, packSize)) Fail();
}

}  // namespace MyPack
