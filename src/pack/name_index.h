#pragma once
// Entry name -> record number, for the reader. A flat open-addressing table of
// record numbers sized once: the names themselves are compared where they lie
// in the pack, which outlives the table, so the table costs memory in
// proportion to the record count and never to the length of the names.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pack/pack_format.h"

namespace MyPack {

class NameIndex {
public:
    // Sizes the table for `count` names over `size` bytes at `pack`, whose
    // record table says where each record's name starts. False when the
    // table cannot be had; nothing is allocated after this.
    bool Reserve(const uint8_t* pack, uint64_t size, uint32_t count);

    // Names are hashed from their last byte towards their first, so that a
    // name that ends where a longer one does (records pointing into one run
    // of bytes) extends the shorter one's state instead of starting over:
    // indexing stays linear in the pack's size however names overlap. The
    // seed differs per table, so a pack cannot be made to collide on purpose.
    uint64_t HashStart() const { return seed; }
    static uint64_t HashExtend(uint64_t state, const uint8_t* first, const uint8_t* last) {
        while (last != first) state = (state ^ *--last) * 0x100000001B3ull;
        return state;
    }
    static size_t HashFinish(uint64_t state, size_t length) {
        uint64_t h = state ^ (static_cast<uint64_t>(length) * 0x9E3779B97F4A7C15ull);
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return static_cast<size_t>(h ^ (h >> 29));
    }
    size_t Hash(std::string_view name) const {
        const auto* p = reinterpret_cast<const uint8_t*>(name.data());
        return HashFinish(HashExtend(seed, p, p + name.size()), name.size());
    }

    // Files `record` under `name` (the bytes at the record's nameOffset, up
    // to its NUL), unless the name already maps to a higher record: of two
    // records with one name the later wins, in whatever order they come.
    void Insert(uint32_t record, std::string_view name, size_t hash);

    // Asks for the slot a name with this hash starts probing at, so that a
    // batch of inserts waits for memory once rather than once each.
    void Prefetch(size_t hash) const {
        if (!slots.empty()) __builtin_prefetch(&slots[hash & (slots.size() - 1)], 1);
    }

    // The record a name resolves to. Names are exact bytes.
    bool Find(std::string_view name, size_t hash, uint32_t* record) const;

    // Bytes the table holds, for measurement.
    size_t MemoryBytes() const { return slots.capacity() * sizeof(Slot); }

private:
    struct Slot {
        uint32_t hash;          // low bits of the name's hash
        uint32_t recordPlusOne; // 0: empty
    };
    uint32_t NameOffsetOf(uint32_t record) const;
    // The name of `record` equals `name`, read in place within the pack.
    bool NameIs(uint32_t record, std::string_view name) const;

    const uint8_t* base = nullptr;
    uint64_t packSize = 0;
    uint64_t seed = 0;
    std::vector<Slot> slots;  // power-of-two size, or empty
};

}  // namespace MyPack
