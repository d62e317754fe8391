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
    return s;
}

// splitmix64's step: each key drawn from the seed looks unrelated to it.
uint64_t nextKey(uint64_t* s) {
    uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
}  // namespace

bool NameIndex::Reserve(const uint8_t* pack, uint64_t size, uint32_t count) {
    base = pack;
    packSize = size;
    uint64_t s = freshSeed(this);
    seed = nextKey(&s);
    // Odd, with both halves busy: a key with few set bits would fold few
    // bits of each word into the state.
    wordKey = nextKey(&s) | 0x0000000100000001ull;
    finishKey = nextKey(&s) | 0x0000000100000001ull;
    slots.clear();
    if (count == 0) return true;
    // At most half full: an insert, which probes like a failed lookup,
    // then ends within a slot or two on average, where four fifths full
    // would take nine.
    uint64_t capacity = 8;
    while (capacity < 2 * static_cast<uint64_t>(count)) capacity *= 2;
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

bool NameIndex::Refile(Slot* s, uint32_t record, std::string_view name) const {
    const uint32_t held = s->recordPlusOne - 1;
    if (!NameIs(held, name)) return false;
    if (record > held) s->recordPlusOne = record + 1;
    return true;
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
