#pragma once
// Entry name -> record number, for the reader. A flat open-addressing table of
// record numbers sized once: the names themselves are compared where they lie
// in the pack, which outlives the table, so the table costs memory in
// proportion to the record count and never to the length of the names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "pack/pack_format.h"

namespace MyPack {

class NameIndex {
public:
    // Sizes the table for `count` names over `size` bytes at `pack`, whose
    // record table says where each record's name starts. False when the
    // table cannot be had; nothing is allocated after this.
    bool Reserve(const uint8_t* pack, uint64_t size, uint32_t count);

    // Names are hashed from their end towards their start, a whole
    // eight-byte word at a time, the words counted from the name's last byte
    // and the bytes left over at its start (fewer than eight) mixed in when
    // the hash is finished. A name that ends where a longer one does (records
    // pointing into one run of bytes) shares the words of its end with it, so
    // the longer one extends the shorter one's state instead of starting
    // over: indexing stays linear in the pack's size however names overlap.
    // Each word is folded through a multiply by a key made per table, so a
    // pack cannot be built to collide in every table it is opened into.
    struct TailState {
        uint64_t state;
        const uint8_t* wordsFrom;  // the whole words hashed so far start here
    };
    TailState HashStart(const uint8_t* end) const { return TailState{seed, end}; }
    // Hashes the whole words of [first, wordsFrom) that end at wordsFrom.
    void HashWords(TailState* t, const uint8_t* first) const {
        uint64_t state = t->state;
        const uint8_t* at = t->wordsFrom;
        while (at - first >= 8) {
            at -= 8;
            uint64_t word;
            std::memcpy(&word, at, 8);
            state = fold(state ^ word, wordKey);
        }
        t->state = state;
        t->wordsFrom = at;
    }
    // The hash of the name [first, first + length) whose whole words `t`
    // holds: only the bytes before t.wordsFrom are read.
    size_t HashFinish(const TailState& t, const uint8_t* first, size_t length) const {
        return static_cast<size_t>(
            fold(t.state ^ headBytes(first, static_cast<size_t>(t.wordsFrom - first)),
                 finishKey ^ static_cast<uint64_t>(length)));
    }
    size_t Hash(std::string_view name) const {
        const auto* p = reinterpret_cast<const uint8_t*>(name.data());
        TailState t = HashStart(p + name.size());
        HashWords(&t, p);
        return HashFinish(t, p, name.size());
    }

    // Files `record` under `name` (the bytes at the record's nameOffset, up
    // to its NUL), unless the name already maps to a higher record: of two
    // records with one name the later wins, in whatever order they come.
    void Insert(uint32_t record, std::string_view name, size_t hash) {
        const size_t mask = capacity - 1;
        const uint8_t tag = TagOf(hash);
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            if (tags[i] == 0) {
                tags[i] = tag;
                records[i] = record;
                return;
            }
            if (tags[i] == tag && Refile(i, record, name)) return;
        }
    }

    // Asks for the slot a name with this hash starts probing at, so that
    // inserts a little later find it cached. A read hint: a write hint
    // compiles to nothing for targets without PREFETCHW, the baseline x86
    // ones included. Forced inline: GCC takes a function holding nothing but
    // a prefetch for one without effects and drops every call to it.
    __attribute__((always_inline)) void Prefetch(size_t hash) const {
        if (capacity != 0) __builtin_prefetch(&tags[hash & (capacity - 1)], 0, 3);
    }

    // The record a name resolves to. Names are exact bytes.
    bool Find(std::string_view name, size_t hash, uint32_t* record) const;

    // Bytes the table holds, for measurement.
    size_t MemoryBytes() const { return capacity * (sizeof(uint8_t) + sizeof(uint32_t)); }

private:
    // A slot's tag: eight high bits of its name's hash, never 0 (empty).
    // Probing reads the tags alone, a byte a slot, small enough to stay
    // cached; a record number is read only where a tag matches.
    static uint8_t TagOf(size_t hash) {
        const auto t = static_cast<uint8_t>(hash >> (8 * sizeof(size_t) - 8));
        return t ? t : 1;
    }
    uint32_t NameOffsetOf(uint32_t record) const;
    // The name of `record` equals `name`, read in place within the pack.
    bool NameIs(uint32_t record, std::string_view name) const;
    // `name` is the name already filed in slot `i`: the later record keeps it.
    bool Refile(size_t i, uint32_t record, std::string_view name);

    // The high and low halves of the 128-bit product, xored: every bit of
    // either operand reaches the middle bits, which a plain 64-bit multiply
    // would leave to the low ones.
    static uint64_t fold(uint64_t a, uint64_t b) {
#ifdef __SIZEOF_INT128__
        const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
        return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
#else
        const uint64_t aLo = static_cast<uint32_t>(a), aHi = a >> 32;
        const uint64_t bLo = static_cast<uint32_t>(b), bHi = b >> 32;
        const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
        const uint64_t mid = (ll >> 32) + static_cast<uint32_t>(lh) + static_cast<uint32_t>(hl);
        const uint64_t lo = (mid << 32) | static_cast<uint32_t>(ll);
        const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
        return lo ^ hi;
#endif
    }
    // Fewer than eight bytes as one word, read only within [p, p + n): two
    // overlapping loads cover four to seven, three single bytes one to three.
    static uint64_t headBytes(const uint8_t* p, size_t n) {
        if (n >= 4) {
            uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            return static_cast<uint64_t>(a) << 32 | b;
        }
        if (n == 0) return 0;
        return static_cast<uint64_t>(p[0]) << 16 | static_cast<uint64_t>(p[n >> 1]) << 8 | p[n - 1];
    }

    const uint8_t* base = nullptr;
    uint64_t packSize = 0;
    uint64_t seed = 0;
    uint64_t wordKey = 0;
    uint64_t finishKey = 0;
    size_t capacity = 0;                 // slots: a power of two, or none
    std::unique_ptr<uint8_t[]> tags;     // 0: empty
    std::unique_ptr<uint32_t[]> records; // set where the tag is not 0
};

}  // namespace MyPack
