#pragma once
// The translation table as the script text hook reads it: a flat
// open-addressing table from id to (offset, length) into one block that
// holds every text, each followed by its NUL.
//
// A load of 100,000 lines makes two allocations in all instead of two per
// line, and a lookup is a few multiplies and shifts and a short probe over
// one array. A published table is never changed again, so host threads read
// it without a lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class TranslationMap {
public:
    TranslationMap() = default;
    TranslationMap(const TranslationMap& other);
    TranslationMap& operator=(const TranslationMap&) = delete;
    TranslationMap(TranslationMap&&) noexcept = default;
    TranslationMap& operator=(TranslationMap&&) noexcept = default;

    // The text for `id` with its NUL, or null.
    const char* find(int32_t id) const noexcept;
    size_t size() const noexcept { return count_; }
    // Slots a lookup of `id` reads before it ends (found or not): for
    // measuring how evenly the ids spread.
    size_t probeLength(int32_t id) const noexcept;

    // Adds `text` under `id` unless the id is there already (the first text
    // of an id is kept); true when added. May throw std::bad_alloc, leaving
    // the table as it was.
    bool insert(int32_t id, std::string_view text);

    // Room for `entries` more texts of `textBytes` in all, NULs excluded, so
    // a load grows each array once. May throw std::bad_alloc.
    void reserve(size_t entries, size_t textBytes);

    // Calls f(id, text) for every text, in no particular order.
    template <class F>
    void forEach(F&& f) const
    {
        for (size_t i = 0; i < slotCount_; ++i)
            if (slots_[i].length != EMPTY)
                f(slots_[i].id, std::string_view(texts_.get() + slots_[i].offset, slots_[i].length));
    }

    // Writing a text in place, for a load that converts straight into the
    // block: the text goes after the last one, and only commitTail() makes it
    // part of the table (so a failed conversion leaves no id without text).
    // tailRoom() gives at least `bytes` writable bytes there.
    char* tailRoom(size_t bytes);
    size_t tailCapacity() const noexcept { return textCapacity_ - textUsed_; }
    char* tail() noexcept { return texts_.get() + textUsed_; }
    // Whether `id` has a text; the probe a following commitTail() reuses.
    bool contains(int32_t id) const noexcept { return find(id) != nullptr; }
    // Makes the `length` bytes at tail() + `skip` the text of `id` (which
    // must not be there yet); the caller made sure of the room, NUL
    // included. Skipped bytes stay unused.
    void commitTail(int32_t id, size_t length, size_t skip = 0);
    // Gives back the block's unused end (a load sizes it generously).
    void shrinkToFit() noexcept;

private:
    static constexpr uint32_t EMPTY = UINT32_MAX;  // a stored length never comes near it
    struct Slot {
        int32_t id;
        uint32_t offset;
        uint32_t length;
    };

    // Every bit of the id reaches every bit of the slot number through a
    // full-avalanche finisher, keyed by a seed drawn for each table: ids laid
    // out in fields (chapter << 16 | line) spread as evenly as sequential
    // ones, and a table crafted to pile its ids into a few slots for one
    // seed does not for the next.
    static uint32_t mix(uint32_t x) noexcept
    {
        x ^= x >> 16;
        x *= 0x7FEB352Du;
        x ^= x >> 15;
        x *= 0x846CA68Bu;
        x ^= x >> 16;
        return x;
    }
    size_t home(int32_t id) const noexcept
    {
        return mix(static_cast<uint32_t>(id) ^ seed_) & (slotCount_ - 1);
    }
    void rehash(size_t slotCount);
    void growTexts(size_t capacity);
    void place(int32_t id, uint32_t offset, uint32_t length) noexcept;

    std::unique_ptr<Slot[]> slots_;
    size_t slotCount_ = 0;  // a power of two, or 0
    uint32_t seed_ = 0;     // drawn again at each rehash, which places every id anew
    size_t count_ = 0;
    struct FreeDeleter {
        void operator()(char* p) const noexcept;
    };
    std::unique_ptr<char, FreeDeleter> texts_;  // malloc'd: shrinking it gives memory back in place
    size_t textUsed_ = 0;
    size_t textCapacity_ = 0;
};
