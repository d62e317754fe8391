// Index building and validation over a plain byte range, the memory source,
// and the entry operations. Portable: the file source lives beside it.
#include "pack/pack_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include <lz4.h>
#include <zstd.h>

namespace MyPack {

void PackReader::Fail() { throw std::runtime_error("Error initialize pack"); }

PackReader::PackReader(const void* address, uint32_t size) {
    view.reset(new VirtMapViewGuard(address));
    packSize = size;
    if (!ParseIndex(view->address, packSize)) Fail();
}

PackReader::~PackReader() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        openEntries.clear();
    }
    nameIndex.clear();
    entries.clear();
}

bool PackReader::ParseIndex(const uint8_t* address, int64_t size) {
    // A null address can only come from a caller's mistake; reading it would
    // crash the host instead of failing construction.
    if (!address || size < static_cast<int64_t>(HEADER_SIZE)) return false;
    if (readLe32(address) != PACK_MAGIC) return false;

    const uint32_t count = readLe32(address + 8);
    const uint64_t tableEnd = HEADER_SIZE + static_cast<uint64_t>(RECORD_SIZE) * count;
    if (tableEnd > static_cast<uint64_t>(size)) return false;

    entries.assign(count, PackEntry{});
    if (count != 0) {
        struct Pair {
            uint32_t dataOffset;
            uint32_t index;
        };
        std::vector<Pair> pairs;
        pairs.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* rec = address + HEADER_SIZE + static_cast<size_t>(RECORD_SIZE) * i;
            const uint32_t dataOffset = readLe32(rec + RECORD_DATA_OFFSET);
            const uint32_t nameOffset = readLe32(rec + RECORD_NAME_OFFSET);
            if (dataOffset >= size || nameOffset >= size) return false;
            pairs.push_back({dataOffset, i});
        }
        std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
            return a.dataOffset != b.dataOffset ? a.dataOffset < b.dataOffset : a.index < b.index;
        });
        for (size_t k = 0; k < pairs.size(); ++k) {
            const uint64_t regionEnd =
                k + 1 < pairs.size() ? pairs[k + 1].dataOffset : static_cast<uint64_t>(size);
            const uint8_t* rec = address + HEADER_SIZE + static_cast<size_t>(RECORD_SIZE) * pairs[k].index;
            PackEntry& e = entries[pairs[k].index];
            e.nameOffset = readLe32(rec + RECORD_NAME_OFFSET);
            e.method = readLe32(rec + RECORD_METHOD);
            e.dataOffset = pairs[k].dataOffset;
            e.size = static_cast<uint32_t>(regionEnd - pairs[k].dataOffset);
        }
    }

    // Every name must end inside the pack: the search for its NUL is bounded
    // by the pack's end, and a name without one rejects the whole pack (this
    // covers a name starting at the last byte too). The lengths found here
    // size the one store the keys are copied into.
    std::vector<uint32_t> nameLengths(count);
    size_t totalNameBytes = 0;
    uint32_t minName = 0xFFFFFFFFu, minData = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
        const PackEntry& e = entries[i];
        const uint8_t* start = address + e.nameOffset;
        const void* nul = std::memchr(start, 0, static_cast<size_t>(size - e.nameOffset));
        if (!nul) return false;
        nameLengths[i] = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - start);
        totalNameBytes += nameLengths[i];
        minName = std::min(minName, e.nameOffset);
        minData = std::min(minData, e.dataOffset);
    }
    if (count != 0 && (minName < tableEnd || minData < tableEnd)) return false;

    nameStore.reset(new (std::nothrow) char[totalNameBytes + 1]);
    if (!nameStore) return false;
    nameIndex.reserve(count);
    char* cursor = nameStore.get();
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(cursor, address + entries[i].nameOffset, nameLengths[i]);
        // A later record with the same name replaces the earlier one.
        nameIndex[std::string_view(cursor, nameLengths[i])] = i;
        cursor += nameLengths[i];
    }
    return true;
}

std::string_view PackReader::EntryName(uint32_t index) const {
    if (index >= entries.size()) return {};
    const uint8_t* start = view->address + entries[index].nameOffset;
    const size_t room = static_cast<size_t>(packSize - entries[index].nameOffset);
    const void* nul = std::memchr(start, 0, room);  // found: construction checked it
    return std::string_view(reinterpret_cast<const char*>(start),
                            static_cast<const uint8_t*>(nul) - start);
}

bool PackReader::HasEntry(const char* name) const {
    if (!name) return false;
    return nameIndex.find(std::string_view(name)) != nameIndex.end();
}

bool PackReader::OpenEntry(const char* name, EntryBuffer* out) {
    if (!name || !out) return false;
    *out = EntryBuffer{};

    const auto found = nameIndex.find(std::string_view(name));
    if (found == nameIndex.end()) return false;
    const PackEntry& e = entries[found->second];
    const uint8_t* region = view->address + e.dataOffset;

    switch (static_cast<PackMethod>(e.method)) {
    case PackMethod::Stored:
        out->size = e.size;
        out->data = region;
        return true;
    case PackMethod::Lz4Block:
    case PackMethod::Zstd:
        break;
    default:
        return false;
    }

    if (e.size < RAW_SIZE_FIELD) return false;
    const uint32_t rawSize = readLe32(region);
    if (rawSize == 0) return true;
    const uint8_t* payload = region + RAW_SIZE_FIELD;
    const uint32_t payloadSize = e.size - RAW_SIZE_FIELD;

    const bool lz4 = static_cast<PackMethod>(e.method) == PackMethod::Lz4Block;
    // LZ4 takes both sizes as int; beyond that no block can be decoded, and
    // the cast would turn them negative.
    if (lz4 && (payloadSize > 0x7FFFFFFFu || rawSize > 0x7FFFFFFFu)) return false;

    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[rawSize]);
    if (!bytes) return false;

    if (lz4) {
        const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(payload),
                                            reinterpret_cast<char*>(bytes.get()),
                                            static_cast<int>(payloadSize), static_cast<int>(rawSize));
        if (got < 0 || static_cast<uint32_t>(got) != rawSize) return false;
    } else {
        const size_t got = ZSTD_decompress(bytes.get(), rawSize, payload, payloadSize);
        if (ZSTD_isError(got) || got != rawSize) return false;
    }

    try {
        std::lock_guard<std::mutex> lock(mutex);
        uint32_t ticket;
        do {
            ticket = nextTicket.fetch_add(1);
        } while (ticket == 0);
        const uint8_t* data = bytes.get();
        if (!openEntries.emplace(ticket, std::move(bytes)).second) return false;
        out->size = rawSize;
        out->data = data;
        out->ticket = ticket;
        return true;
    } catch (...) {
        // Lock failure (std::system_error) or the table could not grow
        // (std::bad_alloc): the buffer, if not moved in, frees itself.
        return false;
    }
}

bool PackReader::ReleaseEntry(EntryBuffer* buffer) {
    if (!buffer) return false;
    const uint32_t ticket = buffer->ticket;
    *buffer = EntryBuffer{};
    if (ticket == 0) return true;
    try {
        std::lock_guard<std::mutex> lock(mutex);
        openEntries.erase(ticket);
    } catch (...) {
        return false;
    }
    return true;
}

size_t PackReader::OpenEntryCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return openEntries.size();
}

}  // namespace MyPack
