#include "pack/name_index.h"

#include <cstring>
#include <atomic>
#include <chrono>
#include <new>

namespace MyPack {

namespace {
// Not a secret from the process itself, but unknown to whoever made the pack:
// the clock, where this table lives and a count of tables made.
uint64_t freshSeed(const void* where) {
    static std::atomic<uint64_t> made{0};
    uint64_t s = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    s ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(where)) * 0x9E3779B97F4A7C15ull;
    s ^= made.fetch_add(1, std::memory_order_relaxed) * 0xC2B2AE3D27D4EB4Full;
    s ^= s >> 31;
    return (s * 0xBF58476D1CE4E5B9ull) | 1;
}
}  // namespace

bool NameIndex::Reserve(const uint8_t* pack, uint64_t size, uint32_t count) {
    base = pack;
    packSize = size;
    seed = freshSeed(this);
    slots.clear();
    if (count == 0) return true;
    // At most four fifths full: a probe sequence still ends within a cache
    // line or two (eight slots to a line), and the table stays small enough
    // to be mostly cached while it is built.
    uint64_t capacity = 8;
    while (capacity < static_cast<uint64_t>(count) + count / 4) capacity *= 2;
    if (capacity > slots.max_size()) return false;
    try {
        slots.assign(static_cast<size_t>(capacity), Slot{0, 0});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}


uint32_t NameIndex::NameOffsetOf(uint32_t record) const {
    return readLe32(base + HEADER_SIZE + static_cast<size_t>(RECORD_SIZE) * record + RECORD_NAME_OFFSET);
}

bool NameIndex::NameIs(uint32_t record, std::string_view name) const {
    const uint64_t offset = NameOffsetOf(record);
    // The stored name ends at its NUL inside the pack; one of this length
    // needs length + 1 bytes from its start, so anything shorter cannot match
    // and the compare never reads past the pack.
    if (offset + name.size() >= packSize) return false;
    const uint8_t* stored = base + offset;
    return (name.empty() || std::memcmp(stored, name.data(), name.size()) == 0) && stored[name.size()] == 0;
}

void NameIndex::Insert(uint32_t record, std::string_view name, size_t hash) {
    const size_t mask = slots.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& s = slots[i];
        if (s.recordPlusOne == 0) {
            s.hash = tag;
            s.recordPlusOne = record + 1;
            return;
        }
        if (s.hash != tag) continue;
        const uint32_t held = s.recordPlusOne - 1;
        if (NameIs(held, name)) {
            if (record > held) s.recordPlusOne = record + 1;
            return;
        }
    }
}

bool NameIndex::Find(std::string_view name, size_t hash, uint32_t* record) const {
    if (slots.empty()) return false;
    const size_t mask = slots.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots[i];
        if (s.recordPlusOne == 0) return false;
        if (s.hash == tag && NameIs(s.recordPlusOne - 1, name)) {
            if (record) *record = s.recordPlusOne - 1;
            return true;
        }
    }
}

}  // namespace MyPack
