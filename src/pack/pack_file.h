#pragma once
// The pack file as the reader sees it: opened read-only once, then mapped in
// views of any aligned range, each given back on its own. The one place the
// reader reaches the operating system, so that the windowing above it is the
// same code on Windows and off it.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace MyPack {

class PackFile {
public:
    // Views start at multiples of this (the allocation granularity of
    // Windows; a multiple of the page size elsewhere).
    static constexpr uint64_t VIEW_ALIGN = 64 * 1024;

    // Null when the file cannot be opened or its size read.
    static std::unique_ptr<PackFile> Open(const char* fileName);
    ~PackFile();
    PackFile(const PackFile&) = delete;
    PackFile& operator=(const PackFile&) = delete;

    int64_t Size() const { return size; }
    // A read-only view of [offset, offset + length); offset a multiple of
    // VIEW_ALIGN, the range inside the file. Null when it cannot be mapped
    // (no address space left, the mapping object missing).
    const uint8_t* Map(uint64_t offset, size_t length) const;
    static void Unmap(const uint8_t* address, size_t length);

private:
    PackFile() = default;
    void* file = nullptr;     // Windows: the file; elsewhere the descriptor + 1
    void* mapping = nullptr;  // Windows: the file-mapping object
    int64_t size = 0;
};

}  // namespace MyPack
