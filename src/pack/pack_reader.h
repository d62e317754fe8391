#pragma once
// The pack archive: maps (or borrows) the pack's bytes, validates them once,
// indexes the entries by name and hands out their content.
//
// Construction throws std::runtime_error("Error initialize pack") on every
// failure and leaves nothing open or mapped. After construction the index is
// immutable and the entry operations may be called from any thread; they
// report failure only by a false result.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pack/name_index.h"
#include "pack/pack_format.h"

namespace MyPack {

// A Windows HANDLE, kept as void* so the header builds off Windows too.
using RawHandle = void*;
inline RawHandle const INVALID_RAW_HANDLE = reinterpret_cast<RawHandle>(static_cast<intptr_t>(-1));

// Owns one handle; closes it unless it is INVALID_HANDLE_VALUE or null.
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(RawHandle h) : handle(h) {}
    ~ScopedHandle();
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    RawHandle Get() const { return handle; }
    bool Valid() const { return handle != INVALID_RAW_HANDLE && handle != nullptr; }
    void Reset(RawHandle h);

private:
    RawHandle handle = INVALID_RAW_HANDLE;
};

// Holds the address of the pack's first byte; subclasses differ only in how
// they give the memory back.
struct IMapViewGuard {
    const uint8_t* address = nullptr;
    explicit IMapViewGuard(const void* a) : address(static_cast<const uint8_t*>(a)) {}
    virtual ~IMapViewGuard();
    IMapViewGuard(const IMapViewGuard&) = delete;
    IMapViewGuard& operator=(const IMapViewGuard&) = delete;
};

// A view of a file mapping: unmapped on destruction (Windows only).
struct MapViewGuard : IMapViewGuard {
    using IMapViewGuard::IMapViewGuard;
    ~MapViewGuard() override;
};

// Memory that belongs to someone else (the module's own resource): left alone.
struct VirtMapViewGuard : IMapViewGuard {
    using IMapViewGuard::IMapViewGuard;
};

// One per record. `size` is the derived region size. No initialisers: the
// reader's table leaves its elements unset until the reading pass writes
// each (`PackEntry{}` is still all zeros).
struct PackEntry {
    uint32_t nameOffset;
    uint32_t method;
    uint32_t dataOffset;
    uint32_t size;
};

// Makes a vector's resize default-initialise what it adds: for elements
// written at once anyway, no clearing pass over them first.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The records in record order.
using PackEntries = std::vector<PackEntry, DefaultInitAllocator<PackEntry>>;

// What OpenEntry hands out. ticket 0: the bytes are not held in the open-entry
// table (stored entry, empty entry or cleared buffer). Copies share the
// content; releasing any copy ends it for all.
struct EntryBuffer {
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    uint32_t ticket = 0;
};

class PackReader {
public:
#ifdef _WIN32
    // Maps the file read-only, whole, with the random-access hint.
    explicit PackReader(const char* fileName);
#endif
    // Borrows `size` bytes at `address`; they must outlive the reader unchanged.
    PackReader(const void* address, uint32_t size);
    ~PackReader();

    PackReader(const PackReader&) = delete;
    PackReader& operator=(const PackReader&) = delete;

    bool HasEntry(const char* name) const;
    // The record a name resolves to (the later of two with one name).
    bool FindEntry(std::string_view name, uint32_t* index) const;
    bool OpenEntry(const char* name, EntryBuffer* out);
    bool ReleaseEntry(EntryBuffer* buffer);

    // Number of decompressed buffers still held; for tests and diagnostics.
    size_t OpenEntryCount();
    // The records in record order, with their derived region sizes.
    const PackEntries& Entries() const { return entries; }
    // Name of a record: the bytes at its nameOffset up to the NUL.
    std::string_view EntryName(uint32_t index) const;
    // The pack's first byte, for telling why an entry does not open.
    const uint8_t* Address() const { return view ? view->address : nullptr; }

private:
    bool ParseIndex(const uint8_t* address, int64_t size);
    bool ReadRecords(const uint8_t* address, int64_t size, uint32_t count, bool* namesAscending,
                     uint32_t* minName, uint32_t* minData);
    bool IndexNames(const uint8_t* address, int64_t size, bool namesAscending);
    [[noreturn]] static void Fail();

    ScopedHandle file;
    ScopedHandle mapping;
    std::unique_ptr<IMapViewGuard> view;
    int64_t packSize = 0;
    NameIndex nameIndex;  // reads the names in place through `view`
    PackEntries entries;
    std::mutex mutex;
    // Exactly rawSize bytes each, allocated without zero-filling: the
    // decompressor writes every byte, so a value-initialising vector would
    // only add a second pass over the content.
    std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>> openEntries;
    std::atomic<uint32_t> nextTicket{1};
};

}  // namespace MyPack
