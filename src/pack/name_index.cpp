#include "pack/name_index.h"

#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdint>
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
    capacity = 0;
    tags.reset();
    records.reset();
    if (count == 0) return true;
    // At most a quarter full. An insert probes like a failed lookup; here
    // its first slot is empty four times in five, a branch the processor
    // mostly guesses right, where half full it guesses wrong one time in
    // three and the whole index takes a tenth longer (four fifths full took
    // nine probes on average). At five bytes a slot that is 20 to 40 bytes
    // a name: about the pack's own index bytes for names of twenty
    // characters, and never more than a few times them.
    uint64_t slotCount = 8;
    while (slotCount < 4 * static_cast<uint64_t>(count)) slotCount *= 2;
    if (slotCount > SIZE_MAX / sizeof(uint32_t)) return false;
    // Record numbers are read only behind a tag, so they need no clearing.
    tags.reset(new (std::nothrow) uint8_t[static_cast<size_t>(slotCount)]());
    records.reset(new (std::nothrow) uint32_t[static_cast<size_t>(slotCount)]);
    if (!tags || !records) {
        tags.reset();
        records.reset();
        return false;
    }
    capacity = static_cast<size_t>(slotCount);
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
    if (stored[name.size()] != 0) return false;
    // From the end: names that overlap in the pack share their end, so two
    // of them differ within (longer - shorter) bytes of it, at the shorter
    // one's NUL, where from the start they would agree over the whole of
    // the shorter one. A crafted pack of tails of one long run then costs
    // no more per compare than the run's bytes past its NUL allow.
    const auto* wanted = reinterpret_cast<const uint8_t*>(name.data());
    size_t left = name.size();
    for (; left >= 8; left -= 8) {
        uint64_t a, b;
        std::memcpy(&a, stored + left - 8, 8);
        std::memcpy(&b, wanted + left - 8, 8);
        if (a != b) return false;
    }
    while (left > 0) {
        --left;
        if (stored[left] != wanted[left]) return false;
    }
    return true;
}

bool NameIndex::Refile(size_t i, uint32_t record, std::string_view name) {
    const uint32_t held = records[i];
    if (!NameIs(held, name)) return false;
    if (record > held) records[i] = record;
    return true;
}

bool NameIndex::Find(std::string_view name, size_t hash, uint32_t* record) const {
    if (capacity == 0) return false;
    const size_t mask = capacity - 1;
    const uint8_t tag = TagOf(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (tags[i] == 0) return false;
        if (tags[i] == tag && NameIs(records[i], name)) {
            // A stored name ends at its first NUL, so the compare above also
            // takes a shorter stored name followed by its NUL and the bytes
            // after it; a tag is one byte of the hash, so such a slot is met
            // one lookup in 256. A name with a NUL inside is no stored name.
            if (!name.empty() && std::memchr(name.data(), 0, name.size()) != nullptr) return false;
            if (record) *record = records[i];
            return true;
        }
    }
}

}  // namespace MyPack
