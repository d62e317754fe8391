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
#include "pack/pack_file.h"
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

// A view of the pack file: unmapped on destruction.
struct MapViewGuard : IMapViewGuard {
    MapViewGuard(const void* a, size_t n) : IMapViewGuard(a), length(n) {}
    ~MapViewGuard() override;
    size_t length;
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

// How a reader over a file spends the process's address space.
struct FileMapping {
    // A pack up to this size is mapped whole, once: it costs no more address
    // space than the windows may hold anyway, and its stored entries are
    // handed out with no lock and no view of their own.
    uint64_t wholeUpTo = 64ull << 20;
    // Views no entry holds any more are kept for the next open while they
    // and the index's view together stay within this.
    uint64_t idleBudget = 32ull << 20;
};

// Bytes from the pack's start that hold its header, records and names: up
// to the first NUL at or after the highest nameOffset (never less than the
// record table). The whole file when that NUL is missing or the records
// cannot be read; what construction from a file maps as the index's view.
uint64_t indexExtent(const PackFile& file);

class PackReader {
public:
    // Opens the file read-only with the random-access hint. A pack larger
    // than `mapping.wholeUpTo` is mapped in windows: its header, records and
    // names once, and each entry's region, rounded out to the view
    // alignment, while the entry is open (a stored entry's bytes then live
    // until its ReleaseEntry).
    explicit PackReader(const char* fileName, const FileMapping& mapping = FileMapping());
    // The same over a file already opened (null: fails as a missing file does).
    explicit PackReader(std::unique_ptr<PackFile> opened, const FileMapping& mapping = FileMapping());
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

    // Number of entries still held (decompressed buffers, and stored
    // entries served through a window); for tests and diagnostics.
    size_t OpenEntryCount();
    // Address space the reader's views of a pack file take now (the index's
    // view and every window, held or idle); 0 for the memory source.
    uint64_t MappedBytes();
    // True when a file is mapped in windows rather than whole.
    bool Windowed() const { return windowed; }
    // The raw region of a record (its stored bytes, or rawSize and payload),
    // held like an open entry until ReleaseEntry; for the tool's
    // explanations. False for a bad index or when it cannot be mapped.
    bool OpenRegion(uint32_t index, EntryBuffer* out);
    // The records in record order, with their derived region sizes.
    const PackEntries& Entries() const { return entries; }
    // Name of a record: the bytes at its nameOffset up to the NUL.
    std::string_view EntryName(uint32_t index) const;
    // The pack's first byte, for telling why an entry does not open.
    const uint8_t* Address() const { return view ? view->address : nullptr; }

private:
    // A view of an aligned range of the pack file around one or more
    // entries' regions, shared by every entry open in it.
    struct Window {
        uint64_t offset;
        size_t length;
        const uint8_t* address;
        uint32_t holds;     // entries open in it, and opens decompressing from it
        uint64_t lastUse;   // for dropping the least recently used idle window
    };
    // What a ticket holds: a decompressed buffer, or a hold on a window.
    struct Held {
        std::unique_ptr<uint8_t[]> bytes;
        uint64_t window = NO_WINDOW;
    };
    static constexpr uint64_t NO_WINDOW = ~0ull;

    // `viewSize` bytes at `address` hold the header, records and names;
    // `size` is the whole pack's.
    bool ParseIndex(const uint8_t* address, uint64_t viewSize, int64_t size);
    bool ReadRecords(const uint8_t* address, int64_t size, uint32_t count, bool* namesAscending,
                     uint32_t* minName, uint32_t* minData);
    bool IndexNames(const uint8_t* address, uint64_t viewSize, bool namesAscending);
    [[noreturn]] static void Fail();

    // The region of record `index` in memory: in place, or through a window
    // whose key is stored in *window (NO_WINDOW when none was taken).
    // With `ticket`, a window's hold is also filed under a new ticket (an
    // entry handed out through it); null when that fails.
    const uint8_t* RegionOf(uint32_t index, uint64_t* window, uint32_t* ticket = nullptr);
    // Under `mutex`: one hold less on a window; true when idle windows now
    // pass the budget. And a ticket for a hold on a window.
    bool LoseHold(uint64_t key);
    bool FileHold(uint64_t key, uint32_t* ticket);
    // Gives back one hold on a window; idle windows beyond the budget go.
    void DropWindow(uint64_t key);
    void TrimIdle(uint64_t budget);
    // The tile windows: taken and given back without the lock while mapped.
    bool AcquireTile(uint32_t k);
    void ReleaseTile(uint32_t k);
    bool FileTileHold(uint32_t k, uint32_t* ticket);
    // A ticket of a tile hold given back, if it is one; false when not.
    bool ReleaseTileTicket(uint32_t ticket);
    bool OverBudget() const {
        return viewSize + tileBytes.load(std::memory_order_relaxed) + idleBytes.load(std::memory_order_relaxed) >
               idleBudget;
    }
    // Issues a ticket for `held` and files it; false when the table cannot.
    bool File(Held&& held, uint32_t* ticket);

    std::unique_ptr<PackFile> file;
    std::unique_ptr<IMapViewGuard> view;  // the whole pack, or its index part when windowed
    uint64_t viewSize = 0;
    int64_t packSize = 0;
    bool windowed = false;
    uint64_t idleBudget = 0;
    NameIndex nameIndex;  // reads the names in place through `view`
    PackEntries entries;
    std::mutex mutex;
    // Decompressed buffers are exactly rawSize bytes each, allocated without
    // zero-filling: the decompressor writes every byte, so a
    // value-initialising vector would only add a second pass over the
    // content.
    std::unordered_map<uint32_t, Held> openEntries;
    std::atomic<uint32_t> nextTicket{1};
    // Windows by key (guarded by `mutex`, mapped and unmapped outside it).
    std::unordered_map<uint64_t, Window> windows;  // views of their own (odd keys)
    std::atomic<uint64_t> idleBytes{0};            // changed under `mutex`
    uint64_t useClock = 0;

    // The file tiled by windows of one chunk each (even keys: 2 x tile). A
    // tile's state is TILE_MAPPED with the number of holds on it; holding
    // one is a compare-and-swap while it stays mapped, and only a tile with
    // no hold is unmapped (a compare-and-swap to 0, under `mutex`), so an
    // open through a mapped tile takes no lock.
    struct Tile {
        std::atomic<uint32_t> state{0};
        std::atomic<uint32_t> used{0};  // held since the last sweep: kept once more
        const uint8_t* address = nullptr;
        size_t length = 0;
    };
    static constexpr uint32_t TILE_MAPPED = 0x80000000u;
    std::unique_ptr<Tile[]> tiles;
    uint32_t tileCount = 0;
    uint32_t sweepHand = 0;                // under `mutex`
    std::atomic<uint64_t> tileBytes{0};    // mapped tiles, held or not
    // Tickets of entries held through a tile, filed without the lock: a
    // ticket sits in one of a few slots from ticket % HOLD_SLOTS, and goes
    // when a release takes it out (once: a copy released again finds
    // nothing). When those slots are taken it is filed in openEntries.
    struct HoldSlot {
        std::atomic<uint32_t> ticket{0};
        std::atomic<uint32_t> tile{0};
    };
    static constexpr uint32_t HOLD_SLOTS = 4096, HOLD_PROBES = 8;
    std::unique_ptr<HoldSlot[]> holdSlots;
};

}  // namespace MyPack
