// The file source: the index's view, and the windows entries are served
// through. Portable: the operating system is reached through PackFile.
#include <algorithm>
#include <cstring>
#include <new>

#include "pack/pack_reader.h"

namespace MyPack {

namespace {

// The pack is tiled by windows of one chunk each, and entries that lie
// inside a chunk share its window: the images that make up most packs need
// no view of their own, reading neighbours in turn maps each window once,
// and the tiles never overlap, so a cache of them holds each byte once. A
// region that crosses into the next chunk gets a view of its own, rounded
// out to the view alignment only (an image crosses one chunk boundary in
// about a chunk's worth of images, and costs no more than itself then).
constexpr uint64_t CHUNK = 1u << 20;

uint64_t alignDown(uint64_t v) { return v & ~(PackFile::VIEW_ALIGN - 1); }

// The first NUL at or after `from`, searched through views of a few MB;
// `size` when there is none (or the file cannot be mapped to look).
uint64_t nulAtOrAfter(const PackFile& file, uint64_t from, uint64_t size) {
    constexpr uint64_t STEP = 4u << 20;
    while (from < size) {
        const uint64_t base = alignDown(from);
        const uint64_t length = std::min(STEP, size - base);
        const uint8_t* at = file.Map(base, static_cast<size_t>(length));
        if (!at) return size;
        const void* nul = std::memchr(at + (from - base), 0, static_cast<size_t>(length - (from - base)));
        const uint64_t found = nul ? base + static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - at) : size;
        PackFile::Unmap(at, static_cast<size_t>(length));
        if (nul) return found;
        from = base + length;
    }
    return size;
}

}  // namespace

MapViewGuard::~MapViewGuard() { PackFile::Unmap(address, length); }

uint64_t indexExtent(const PackFile& file) {
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0));
    if (size < HEADER_SIZE) return size;
    const uint64_t headLength = std::min<uint64_t>(size, PackFile::VIEW_ALIGN);
    const uint8_t* head = file.Map(0, static_cast<size_t>(headLength));
    if (!head) return size;
    const bool magic = readLe32(head) == PACK_MAGIC;
    const uint32_t count = readLe32(head + 8);
    PackFile::Unmap(head, static_cast<size_t>(headLength));
    const uint64_t tableEnd = HEADER_SIZE + static_cast<uint64_t>(RECORD_SIZE) * count;
    // Refused by its first steps: what decides that lies in the head.
    if (!magic || tableEnd > size) return headLength;
    if (count == 0) return std::max(tableEnd, headLength);

    const uint8_t* table = file.Map(0, static_cast<size_t>(tableEnd));
    if (!table) return size;
    uint64_t highestName = 0;
    bool inside = true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = table + HEADER_SIZE + static_cast<size_t>(RECORD_SIZE) * i;
        const uint32_t name = readLe32(rec + RECORD_NAME_OFFSET);
        inside &= name < size && readLe32(rec + RECORD_DATA_OFFSET) < size;
        highestName = std::max<uint64_t>(highestName, name);
    }
    PackFile::Unmap(table, static_cast<size_t>(tableEnd));
    // An offset outside the pack refuses it from the records alone.
    if (!inside) return tableEnd;
    // Every name starts at or before the highest one, so each one's NUL lies
    // at or before that one's.
    const uint64_t nul = nulAtOrAfter(file, highestName, size);
    return std::max(tableEnd, nul == size ? size : nul + 1);
}

PackReader::PackReader(const char* fileName, const FileMapping& mapping)
    : PackReader(PackFile::Open(fileName), mapping) {}

PackReader::PackReader(std::unique_ptr<PackFile> opened, const FileMapping& mapping) {
    // On any throw below, the members built so far (file, view) are
    // destroyed in reverse order, unmapping and closing what was opened.
    file = std::move(opened);
    if (!file) Fail();
    packSize = file->Size();
    // Offsets are 32-bit: a larger pack cannot be addressed by its records.
    if (packSize < static_cast<int64_t>(HEADER_SIZE) || packSize > 0xFFFFFFFFll) Fail();

    windowed = static_cast<uint64_t>(packSize) > mapping.wholeUpTo;
    viewSize = windowed ? indexExtent(*file) : static_cast<uint64_t>(packSize);
    idleBudget = mapping.idleBudget;
    if (viewSize > SIZE_MAX) Fail();
    const uint8_t* at = file->Map(0, static_cast<size_t>(viewSize));
    if (!at) Fail();
    MapViewGuard* guard = new (std::nothrow) MapViewGuard(at, static_cast<size_t>(viewSize));
    if (!guard) {
        PackFile::Unmap(at, static_cast<size_t>(viewSize));
        Fail();
    }
    view.reset(guard);

    if (!ParseIndex(view->address, viewSize, packSize)) Fail();
    if (windowed) {
        tileCount = static_cast<uint32_t>((static_cast<uint64_t>(packSize) + CHUNK - 1) / CHUNK);
        tiles.reset(new Tile[tileCount]);
        holdSlots.reset(new HoldSlot[HOLD_SLOTS]);
    }
}

const uint8_t* PackReader::RegionOf(uint32_t index, uint64_t* window, uint32_t* ticket) {
    const PackEntry& e = entries[index];
    *window = NO_WINDOW;
    if (!windowed) return view->address + e.dataOffset;

    // Sums in 64 bits: in the 32-bit build an offset plus a size wraps.
    const uint64_t start = e.dataOffset, end = start + e.size, size = static_cast<uint64_t>(packSize);
    const uint64_t chunk = start / CHUNK;
    uint64_t offset = chunk * CHUNK;
    uint64_t limit = std::min(offset + CHUNK, size);
    if (end <= limit) {
        const uint32_t k = static_cast<uint32_t>(chunk);
        if (!AcquireTile(k)) return nullptr;
        if (ticket && !FileTileHold(k, ticket)) {
            ReleaseTile(k);
            return nullptr;
        }
        *window = static_cast<uint64_t>(k) * 2;
        return tiles[k].address + (start - offset);
    }
    offset = alignDown(start);
    limit = std::min((end + PackFile::VIEW_ALIGN - 1) / PackFile::VIEW_ALIGN * PackFile::VIEW_ALIGN, size);
    const uint64_t key = static_cast<uint64_t>(index) * 2 + 1;
    const size_t length = static_cast<size_t>(limit - offset);

    try {
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = windows.find(key);
            if (it != windows.end()) {
                Window& w = it->second;
                // The entry's ticket is filed in the same step, so an open
                // through a cached window takes the lock once.
                if (ticket && !FileHold(key, ticket)) return nullptr;
                if (w.holds++ == 0) idleBytes -= w.length;
                w.lastUse = ++useClock;
                *window = key;
                return w.address + (start - w.offset);
            }
        }
        const uint8_t* at = file->Map(offset, length);
        if (!at) {
            // The address space may be short of room: give back every idle
            // window and try once more.
            TrimIdle(0);
            at = file->Map(offset, length);
            if (!at) return nullptr;
        }
        std::unique_lock<std::mutex> lock(mutex);
        std::pair<std::unordered_map<uint64_t, Window>::iterator, bool> placed;
        try {
            placed = windows.emplace(key, Window{offset, length, at, 0, ++useClock});
        } catch (...) {
            PackFile::Unmap(at, length);
            throw;
        }
        Window& w = placed.first->second;
        if (!placed.second) {
            // Another thread mapped it meanwhile: share that one.
            PackFile::Unmap(at, length);
        } else {
            idleBytes += w.length;  // idle until the hold below
        }
        if (ticket && !FileHold(key, ticket)) {
            lock.unlock();
            TrimIdle(idleBudget);
            return nullptr;
        }
        if (w.holds++ == 0) idleBytes -= w.length;
        *window = key;
        return w.address + (start - w.offset);
    } catch (...) {
        return nullptr;
    }
}

bool PackReader::LoseHold(uint64_t key) {
    auto it = windows.find(key);
    if (it == windows.end() || it->second.holds == 0 || --it->second.holds > 0) return false;
    idleBytes += it->second.length;
    it->second.lastUse = ++useClock;
    return OverBudget();
}

bool PackReader::FileHold(uint64_t key, uint32_t* ticket) {
    uint32_t t;
    do {
        t = nextTicket.fetch_add(1);
    } while (t == 0);
    Held held;
    held.window = key;
    if (!openEntries.emplace(t, std::move(held)).second) return false;
    *ticket = t;
    return true;
}

void PackReader::DropWindow(uint64_t key) {
    if (key % 2 == 0) {
        ReleaseTile(static_cast<uint32_t>(key / 2));
        return;
    }
    bool trim;
    {
        std::lock_guard<std::mutex> lock(mutex);
        trim = LoseHold(key);
    }
    if (trim) TrimIdle(idleBudget);
}

void PackReader::TrimIdle(uint64_t budget) {
    // Views of their own go first, least recently used first; then tiles no
    // entry holds, swept in turn, each tile held since the last sweep kept
    // once more. Each is unmapped outside the lock.
    auto within = [&] {
        return viewSize + idleBytes.load() + tileBytes.load() <= budget;
    };
    for (;;) {
        const uint8_t* victim = nullptr;
        size_t victimLength = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (within()) return;
            auto oldest = windows.end();
            if (idleBytes.load() > 0)
                for (auto it = windows.begin(); it != windows.end(); ++it)
                    if (it->second.holds == 0 &&
                        (oldest == windows.end() || it->second.lastUse < oldest->second.lastUse))
                        oldest = it;
            if (oldest != windows.end()) {
                victim = oldest->second.address;
                victimLength = oldest->second.length;
                idleBytes -= victimLength;
                windows.erase(oldest);
            } else {
                for (uint32_t step = 0; step < 2 * tileCount && !victim; ++step) {
                    Tile& t = tiles[sweepHand];
                    sweepHand = sweepHand + 1 < tileCount ? sweepHand + 1 : 0;
                    uint32_t idle = TILE_MAPPED;
                    if (t.state.load() != idle) continue;
                    if (t.used.exchange(0) != 0) continue;
                    if (!t.state.compare_exchange_strong(idle, 0)) continue;
                    victim = t.address;
                    victimLength = t.length;
                    t.address = nullptr;
                    tileBytes -= victimLength;
                }
                if (!victim) return;  // everything left is held
            }
        }
        PackFile::Unmap(victim, victimLength);
    }
}

bool PackReader::AcquireTile(uint32_t k) {
    Tile& t = tiles[k];
    uint32_t s = t.state.load(std::memory_order_acquire);
    while (s & TILE_MAPPED)
        if (t.state.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel)) {
            if (!t.used.load(std::memory_order_relaxed)) t.used.store(1, std::memory_order_relaxed);
            return true;
        }
    // Not mapped: map it under the lock (a tile is mapped by one thread; the
    // others wait for it rather than map it again).
    const uint64_t offset = static_cast<uint64_t>(k) * CHUNK;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(CHUNK, static_cast<uint64_t>(packSize) - offset));
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            s = t.state.load(std::memory_order_acquire);
            if (s & TILE_MAPPED) {
                t.state.fetch_add(1, std::memory_order_acq_rel);
                t.used.store(1, std::memory_order_relaxed);
                return true;
            }
            const uint8_t* at = file->Map(offset, length);
            if (at) {
                t.address = at;
                t.length = length;
                tileBytes += length;
                t.used.store(1, std::memory_order_relaxed);
                t.state.store(TILE_MAPPED | 1, std::memory_order_release);
                return true;
            }
        }
        // The address space may be short of room: give back every idle
        // window and try once more.
        TrimIdle(0);
    }
    return false;
}

void PackReader::ReleaseTile(uint32_t k) {
    const uint32_t before = tiles[k].state.fetch_sub(1, std::memory_order_acq_rel);
    if (before == (TILE_MAPPED | 1) && OverBudget()) TrimIdle(idleBudget);
}

bool PackReader::FileTileHold(uint32_t k, uint32_t* ticket) {
    uint32_t t;
    do {
        t = nextTicket.fetch_add(1);
    } while (t == 0);
    for (uint32_t p = 0; p < HOLD_PROBES; ++p) {
        HoldSlot& slot = holdSlots[(t + p) % HOLD_SLOTS];
        uint32_t empty = 0;
        if (slot.ticket.load(std::memory_order_relaxed) == 0 && slot.ticket.compare_exchange_strong(empty, t)) {
            slot.tile.store(k, std::memory_order_relaxed);
            *ticket = t;
            return true;
        }
    }
    try {
        std::lock_guard<std::mutex> lock(mutex);
        Held held;
        held.window = static_cast<uint64_t>(k) * 2;
        if (!openEntries.emplace(t, std::move(held)).second) return false;
        *ticket = t;
        return true;
    } catch (...) {
        return false;
    }
}

bool PackReader::ReleaseTileTicket(uint32_t ticket) {
    if (!holdSlots) return false;
    for (uint32_t p = 0; p < HOLD_PROBES; ++p) {
        HoldSlot& slot = holdSlots[(ticket + p) % HOLD_SLOTS];
        if (slot.ticket.load(std::memory_order_relaxed) != ticket) continue;
        const uint32_t k = slot.tile.load(std::memory_order_relaxed);
        uint32_t expected = ticket;
        if (!slot.ticket.compare_exchange_strong(expected, 0)) return true;  // another release took it
        ReleaseTile(k);
        return true;
    }
    return false;
}

uint64_t PackReader::MappedBytes() {
    if (!file) return 0;
    std::lock_guard<std::mutex> lock(mutex);
    uint64_t total = viewSize + tileBytes.load();
    for (const auto& w : windows) total += w.second.length;
    return total;
}

}  // namespace MyPack
