// Index building and validation over a plain byte range, the memory source,
// and the entry operations. Portable: the file source lives beside it.
#include "pack/pack_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include <lz4.h>
#include <zstd.h>

#include "pack/entry_bounds.h"

namespace MyPack {

void PackReader::Fail() { throw std::runtime_error("Error initialize pack"); }

PackReader::PackReader(const void* address, uint32_t size) {
    view.reset(new VirtMapViewGuard(address));
    packSize = size;
    viewSize = size;
    if (!ParseIndex(view->address, viewSize, packSize)) Fail();
}

PackReader::~PackReader() {
    std::lock_guard<std::mutex> lock(mutex);
    openEntries.clear();
    for (auto& w : windows) PackFile::Unmap(w.second.address, w.second.length);
    windows.clear();
    for (uint32_t k = 0; k < tileCount; ++k)
        if (tiles[k].state.load() & TILE_MAPPED) PackFile::Unmap(tiles[k].address, tiles[k].length);
}

bool PackReader::ParseIndex(const uint8_t* address, uint64_t viewSize, int64_t size) {
    // A null address can only come from a caller's mistake; reading it would
    // crash the host instead of failing construction.
    if (!address || size < static_cast<int64_t>(HEADER_SIZE) || viewSize < HEADER_SIZE) return false;
    if (readLe32(address) != PACK_MAGIC) return false;

    const uint32_t count = readLe32(address + 8);
    const uint64_t tableEnd = HEADER_SIZE + static_cast<uint64_t>(RECORD_SIZE) * count;
    if (tableEnd > static_cast<uint64_t>(size)) return false;
    // The index's view reaches past the record table whenever the pack can
    // be valid; a view that does not cannot index it.
    if (tableEnd > viewSize) return false;

    try {
        bool namesAscending = true;
        uint32_t minName = 0xFFFFFFFFu, minData = 0xFFFFFFFFu;
        if (!ReadRecords(address, size, count, &namesAscending, &minName, &minData)) return false;
        if (!IndexNames(address, viewSize, namesAscending)) return false;
        if (count != 0 && (minName < tableEnd || minData < tableEnd)) return false;
    } catch (const std::exception&) {
        // No memory for the records or a sort's scratch: the pack is refused
        // like any other, never half indexed.
        return false;
    }
    return true;
}

bool PackReader::ReadRecords(const uint8_t* address, int64_t size, uint32_t count, bool* namesAscending,
                             uint32_t* minName, uint32_t* minData) {
    entries.clear();
    entries.resize(count);
    PackEntry* out = entries.data();
    bool dataAscending = true, namesUp = true;
    uint32_t lastName = 0, lastData = 0, lowName = 0xFFFFFFFFu, lowData = 0xFFFFFFFFu;
    // Offsets at or past the pack's end fail; the flags and minima are
    // gathered for every record and checked once after the loop.
    const uint64_t limit = static_cast<uint64_t>(size);
    bool inside = true;
    const uint8_t* rec = address + HEADER_SIZE;
    for (uint32_t i = 0; i < count; ++i, rec += RECORD_SIZE) {
        const uint32_t dataOffset = readLe32(rec + RECORD_DATA_OFFSET);
        const uint32_t nameOffset = readLe32(rec + RECORD_NAME_OFFSET);
        inside &= (dataOffset < limit) & (nameOffset < limit);
        dataAscending &= dataOffset >= lastData;
        namesUp &= nameOffset >= lastName;
        // Each region runs to the next higher dataOffset of any record
        // (ties broken by record number), the last one to the end of the
        // pack. Builders write regions in record order, where that is the
        // next record's; any other order is sorted below, which overwrites
        // these sizes.
        if (i > 0) out[i - 1].size = dataOffset - lastData;
        lastData = dataOffset;
        lastName = nameOffset;
        lowName = std::min(lowName, nameOffset);
        lowData = std::min(lowData, dataOffset);
        out[i] = PackEntry{nameOffset, readLe32(rec + RECORD_METHOD), dataOffset, 0};
    }
    if (!inside) return false;
    *namesAscending = namesUp;
    *minName = lowName;
    *minData = lowData;
    if (dataAscending) {
        if (count > 0) out[count - 1].size = static_cast<uint32_t>(limit - lastData);
        return true;
    }
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return entries[a].dataOffset != entries[b].dataOffset ? entries[a].dataOffset < entries[b].dataOffset : a < b;
    });
    for (size_t k = 0; k < order.size(); ++k) {
        const uint64_t regionEnd =
            k + 1 < order.size() ? entries[order[k + 1]].dataOffset : static_cast<uint64_t>(size);
        PackEntry& e = entries[order[k]];
        e.size = static_cast<uint32_t>(regionEnd - e.dataOffset);
    }
    return true;
}

bool PackReader::IndexNames(const uint8_t* address, uint64_t size, bool namesAscending) {
    const uint32_t count = static_cast<uint32_t>(entries.size());
    if (!nameIndex.Reserve(address, static_cast<uint64_t>(size), count)) return false;

    // Records by ascending nameOffset, ties by record number; builders write
    // names in record order, which needs no sort.
    std::vector<uint32_t> order;
    if (!namesAscending) {
        order.resize(count);
        for (uint32_t i = 0; i < count; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
            return entries[a].nameOffset != entries[b].nameOffset ? entries[a].nameOffset < entries[b].nameOffset
                                                                  : a < b;
        });
    }
    auto recordAt = [&](uint32_t k) { return namesAscending ? k : order[k]; };

    // Every name must end inside the pack: a name without a NUL before the
    // pack's end rejects the whole pack (a name starting at the last byte
    // too). Walking the distinct offsets downwards, each search for a NUL
    // stops at the next higher offset, whose NUL is the answer when none
    // comes before it: the whole walk reads each byte of the pack at most
    // once, however many records share or overlap names. Records sharing an
    // offset share a name and are filed once, under the highest of them.
    // Names are hashed a fixed distance ahead of their inserts, whose slots
    // are fetched meanwhile: the table is larger than the caches, and one
    // miss per insert in turn would cost more than all the rest.
    struct Pending {
        uint32_t record;
        std::string_view name;
        size_t hash;
    };
    constexpr size_t AHEAD = 16;  // a power of two
    Pending pending[AHEAD];
    size_t hashed = 0;
    auto queue = [&](const Pending& p) {
        Pending& slot = pending[hashed++ % AHEAD];
        if (hashed > AHEAD) nameIndex.Insert(slot.record, slot.name, slot.hash);
        slot = p;
    };
    // A name that ends at the same NUL as the one above it extends that
    // one's hash over the bytes in between (names hash from their end), so
    // hashing too reads each byte once.
    uint64_t scannedFrom = static_cast<uint64_t>(size);
    uint64_t nulAt = static_cast<uint64_t>(size);  // size: no NUL found yet
    NameIndex::TailState tail = nameIndex.HashStart(address + nulAt);
    for (uint32_t k = count; k-- > 0;) {
        const uint32_t highest = recordAt(k);
        const uint32_t offset = entries[highest].nameOffset;
        while (k > 0 && entries[recordAt(k - 1)].nameOffset == offset) --k;
        const auto* nul =
            static_cast<const uint8_t*>(std::memchr(address + offset, 0, static_cast<size_t>(scannedFrom - offset)));
        if (nul) {
            nulAt = static_cast<uint64_t>(nul - address);
            tail = nameIndex.HashStart(address + nulAt);
        }
        scannedFrom = offset;
        if (nulAt == static_cast<uint64_t>(size)) return false;
        const uint8_t* first = address + offset;
        const size_t length = static_cast<size_t>(nulAt - offset);
        nameIndex.HashWords(&tail, first);
        const size_t hash = nameIndex.HashFinish(tail, first, length);
        nameIndex.Prefetch(hash);
        queue(Pending{highest, std::string_view(reinterpret_cast<const char*>(first), length), hash});
    }
    for (size_t j = hashed > AHEAD ? hashed - AHEAD : 0; j < hashed; ++j) {
        const Pending& p = pending[j % AHEAD];
        nameIndex.Insert(p.record, p.name, p.hash);
    }
    return true;
}

std::string_view PackReader::EntryName(uint32_t index) const {
    if (index >= entries.size()) return {};
    const uint8_t* start = view->address + entries[index].nameOffset;
    const size_t room = static_cast<size_t>(viewSize - entries[index].nameOffset);
    const void* nul = std::memchr(start, 0, room);  // found: construction checked it
    return std::string_view(reinterpret_cast<const char*>(start),
                            static_cast<const uint8_t*>(nul) - start);
}

bool PackReader::FindEntry(std::string_view name, uint32_t* index) const {
    return nameIndex.Find(name, nameIndex.Hash(name), index);
}

bool PackReader::HasEntry(const char* name) const {
    if (!name) return false;
    return FindEntry(std::string_view(name), nullptr);
}

bool PackReader::OpenEntry(const char* name, EntryBuffer* out) {
    if (!name || !out) return false;
    *out = EntryBuffer{};

    uint32_t index;
    if (!FindEntry(std::string_view(name), &index)) return false;
    const PackEntry& e = entries[index];

    switch (static_cast<PackMethod>(e.method)) {
    case PackMethod::Stored: {
        // Through a window, the entry holds its view under a ticket until
        // released.
        uint64_t window;
        uint32_t ticket = 0;
        const uint8_t* region = RegionOf(index, &window, &ticket);
        if (!region) return false;
        out->size = e.size;
        out->data = region;
        out->ticket = ticket;
        return true;
    }
    case PackMethod::Lz4Block:
    case PackMethod::Zstd:
        break;
    default:
        return false;
    }

    if (e.size < RAW_SIZE_FIELD) return false;
    uint64_t window;
    const uint8_t* region = RegionOf(index, &window);
    if (!region) return false;
    // The compressed bytes are needed only while they are decoded.
    struct WindowHold {
        PackReader* reader;
        uint64_t key;
        ~WindowHold() {
            if (key != NO_WINDOW) reader->DropWindow(key);
        }
    } hold{this, window};

    const uint32_t rawSize = readLe32(region);
    if (rawSize == 0) return true;
    const uint8_t* payload = region + RAW_SIZE_FIELD;
    const uint32_t payloadSize = e.size - RAW_SIZE_FIELD;

    const bool lz4 = static_cast<PackMethod>(e.method) == PackMethod::Lz4Block;
    // LZ4 takes both sizes as int; beyond that no block can be decoded, and
    // the cast would turn them negative.
    if (lz4 && (payloadSize > 0x7FFFFFFFu || rawSize > 0x7FFFFFFFu)) return false;

    // What the payload's own structure can decode to bounds the buffer: a
    // damaged or hostile size field fails here, before the host commits up
    // to 4 GiB for a few bytes of payload.
    if (rawSize > contentBound(e.method, payload, payloadSize)) return false;

    Held held;
    held.bytes.reset(new (std::nothrow) uint8_t[rawSize]);
    if (!held.bytes) return false;
    uint8_t* bytes = held.bytes.get();

    if (lz4) {
        const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(payload), reinterpret_cast<char*>(bytes),
                                            static_cast<int>(payloadSize), static_cast<int>(rawSize));
        if (got < 0 || static_cast<uint32_t>(got) != rawSize) return false;
    } else {
        const size_t got = ZSTD_decompress(bytes, rawSize, payload, payloadSize);
        if (ZSTD_isError(got) || got != rawSize) return false;
    }

    uint32_t ticket;
    if (!File(std::move(held), &ticket)) return false;
    out->size = rawSize;
    out->data = bytes;
    out->ticket = ticket;
    return true;
}

bool PackReader::File(Held&& held, uint32_t* ticket) {
    try {
        std::lock_guard<std::mutex> lock(mutex);
        uint32_t t;
        do {
            t = nextTicket.fetch_add(1);
        } while (t == 0);
        if (!openEntries.emplace(t, std::move(held)).second) return false;
        *ticket = t;
        return true;
    } catch (...) {
        // Lock failure (std::system_error) or the table could not grow
        // (std::bad_alloc): the buffer, if not moved in, frees itself.
        return false;
    }
}

bool PackReader::OpenRegion(uint32_t index, EntryBuffer* out) {
    if (!out) return false;
    *out = EntryBuffer{};
    if (index >= entries.size()) return false;
    uint64_t window;
    uint32_t ticket = 0;
    const uint8_t* region = RegionOf(index, &window, &ticket);
    if (!region) return false;
    *out = EntryBuffer{entries[index].size, region, ticket};
    return true;
}

bool PackReader::ReleaseEntry(EntryBuffer* buffer) {
    if (!buffer) return false;
    const uint32_t ticket = buffer->ticket;
    *buffer = EntryBuffer{};
    if (ticket == 0) return true;
    if (ReleaseTileTicket(ticket)) return true;
    bool trim = false;
    uint64_t tile = NO_WINDOW;
    try {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = openEntries.find(ticket);
        if (it != openEntries.end()) {
            const uint64_t window = it->second.window;
            openEntries.erase(it);
            if (window != NO_WINDOW && window % 2 == 0) tile = window;
            else if (window != NO_WINDOW) trim = LoseHold(window);
        }
    } catch (...) {
        return false;
    }
    if (tile != NO_WINDOW) ReleaseTile(static_cast<uint32_t>(tile / 2));
    if (trim) TrimIdle(idleBudget);
    return true;
}

size_t PackReader::OpenEntryCount() {
    size_t held = 0;
    for (uint32_t i = 0; holdSlots && i < HOLD_SLOTS; ++i) held += holdSlots[i].ticket.load() != 0;
    std::lock_guard<std::mutex> lock(mutex);
    return openEntries.size() + held;
}

}  // namespace MyPack
