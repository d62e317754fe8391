/*
 * Maps ids to texts with two arrays: power-of-two slots, probed linearly from a seeded hash, and
 * one malloc'd block of NUL-ended texts that the slots point into by offset. Each entry is written
 * at the block's tail, and only commitTail() places its slot and counts it, so a throw before then
 * leaves the table unchanged. Slots stay at most half full, so every probe ends on an empty one; a
 * rehash re-places the slots under a new seed but never moves text.
 */
#include "text/translation_map.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Half full at most: a miss then ends after a few probes.
constexpr size_t MIN_SLOTS = 32;

// Offsets and lengths are 32-bit, and sums of sizes are done in 64 bits so
// they cannot wrap in the 32-bit build.
constexpr uint64_t MAX_TEXT_BYTES = UINT32_MAX;

// Not a secret from the process itself, but unknown to whoever wrote the
// table: the clock, where the table lives and a count of seeds drawn, through
// splitmix64's step.
uint32_t freshSeed(const void* where)
{
    // Counts draws, so two seeds taken in the same clock tick for the same table still differ.
    static std::atomic<uint64_t> drawn{0};
    uint64_t z = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    z ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(where)) * 0x9E3779B97F4A7C15ull;
    z += (drawn.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(z ^ (z >> 31));
}

}  // namespace

// The same seed and slot layout keep every offset valid; the copy's block holds just the used
// bytes, with no tail room.
TranslationMap::TranslationMap(const TranslationMap& other)
    : slotCount_(other.slotCount_), seed_(other.seed_), count_(other.count_),
      textUsed_(other.textUsed_), textCapacity_(other.textUsed_)
{
    if (slotCount_) {
        slots_.reset(new Slot[slotCount_]);
        std::copy(other.slots_.get(), other.slots_.get() + slotCount_, slots_.get());
    }
    if (textUsed_) {
        texts_.reset(static_cast<char*>(std::malloc(textUsed_)));
        if (!texts_)
            throw std::bad_alloc();
        std::memcpy(texts_.get(), other.texts_.get(), textUsed_);
    }
}

const char* TranslationMap::find(int32_t id) const noexcept
{
    if (!slotCount_)
        return nullptr;
    const size_t mask = slotCount_ - 1;
    for (size_t i = home(id);; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.length == EMPTY)
            return nullptr;
        if (s.id == id)
            return texts_.get() + s.offset;
    }
}

size_t TranslationMap::probeLength(int32_t id) const noexcept
{
    if (!slotCount_)
        return 0;
    const size_t mask = slotCount_ - 1;
    // The slot that ends the lookup counts too, so an id whose home slot is empty takes 1.
    size_t probes = 1;
    for (size_t i = home(id); slots_[i].length != EMPTY && slots_[i].id != id; i = (i + 1) & mask)
        ++probes;
    return probes;
}

void TranslationMap::place(int32_t id, uint32_t offset, uint32_t length) noexcept
{
    const size_t mask = slotCount_ - 1;
    size_t i = home(id);
    while (slots_[i].length != EMPTY)
        i = (i + 1) & mask;
    slots_[i] = Slot{id, offset, length};
}

void TranslationMap::rehash(size_t slotCount)
{
    // Allocated before anything changes, so a failed new leaves the table as it was; after the
    // swap, `old` holds the previous slots.
    std::unique_ptr<Slot[]> old(new Slot[slotCount]);
    std::fill(old.get(), old.get() + slotCount, Slot{0, 0, EMPTY});
    std::swap(old, slots_);
    const size_t oldCount = slotCount_;
    slotCount_ = slotCount;
    // A new seed gives every id a new home slot, while the offsets into the block stay as they
    // are.
    seed_ = freshSeed(this);
    for (size_t i = 0; i < oldCount; ++i)
        if (old[i].length != EMPTY)
            place(old[i].id, old[i].offset, old[i].length);
}

void TranslationMap::growTexts(size_t capacity)
{
    if (capacity <= textCapacity_)
        return;
    char* grown = static_cast<char*>(std::realloc(texts_.get(), capacity));
    if (!grown)
        throw std::bad_alloc();
    // realloc has taken the old block over, so it is released, not freed, before the new pointer
    // is held.
    texts_.release();
    texts_.reset(grown);
    textCapacity_ = capacity;
}

void TranslationMap::shrinkToFit() noexcept
{
    if (textUsed_ == 0 || textUsed_ == textCapacity_)
        return;
    if (char* kept = static_cast<char*>(std::realloc(texts_.get(), textUsed_))) {
        texts_.release();
        texts_.reset(kept);
        textCapacity_ = textUsed_;
    }
}

void TranslationMap::FreeDeleter::operator()(char* p) const noexcept
{
    std::free(p);
}

void TranslationMap::reserve(size_t entries, size_t textBytes)
{
    // Each figure is checked alone before any sum, so no sum can wrap.
    constexpr uint64_t MAX_ENTRIES = uint64_t(1) << 30;  // twice as many slots still fit 32 bits
    if (entries > MAX_ENTRIES || textBytes > MAX_TEXT_BYTES)
        throw std::bad_alloc();
    const uint64_t wantedEntries = uint64_t(count_) + entries;
    const uint64_t wantedBytes = uint64_t(textUsed_) + textBytes + entries;
    if (wantedEntries > MAX_ENTRIES || wantedBytes > MAX_TEXT_BYTES)
        throw std::bad_alloc();
    size_t slots = MIN_SLOTS;
    // This is the smallest power of two from 32 up that is at least twice the entries: 100 entries
    // into an empty table give 256 slots.
    while (slots < wantedEntries * 2)
        slots *= 2;
    if (slots > slotCount_)
        rehash(slots);
    growTexts(static_cast<size_t>(wantedBytes));
}

char* TranslationMap::tailRoom(size_t bytes)
{
    if (bytes > textCapacity_ - textUsed_) {
        if (bytes > MAX_TEXT_BYTES - textUsed_)
            throw std::bad_alloc();
        const uint64_t needed = uint64_t(textUsed_) + bytes;
        // Doubles, or takes what is needed if that is more, capped at the 32-bit limit: a capacity
        // of 1000 with 990 used and 20 asked grows to 2000.
        growTexts(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(needed, uint64_t(textCapacity_) * 2), MAX_TEXT_BYTES)));
    }
    return tail();
}

void TranslationMap::commitTail(int32_t id, size_t length, size_t skip)
{
    // Rehashing first, while nothing has changed, lets a bad_alloc leave the table intact; 16
    // entries in 32 slots grow it to 64.
    if ((count_ + 1) * 2 > slotCount_)
        rehash(slotCount_ ? slotCount_ * 2 : MIN_SLOTS);
    textUsed_ += skip;
    texts_.get()[textUsed_ + length] = '\0';
    place(id, static_cast<uint32_t>(textUsed_), static_cast<uint32_t>(length));
    textUsed_ += length + 1;
    ++count_;
}

bool TranslationMap::insert(int32_t id, std::string_view text)
{
    if (contains(id))
        return false;
    char* at = tailRoom(text.size() + 1);
    // An empty view may have a null data pointer, which memcpy must not be given.
    if (!text.empty())
        std::memcpy(at, text.data(), text.size());
    commitTail(id, text.size());
    return true;
}
