#include "text/json_arena.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

// The table's own cJSON (json_private.c): these names are its.
#include "json_private_names.h"
#include <cJSON.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JSON_ARENA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define JSON_ARENA_ASAN 1
#endif
#ifdef JSON_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Every piece aligned as malloc's would be: nodes hold doubles and pointers.
constexpr size_t ALIGN = alignof(std::max_align_t);
#ifdef JSON_ARENA_ASAN
// Under the address sanitizer a poisoned gap follows each piece, and the
// unused room is poisoned, so that a read past a string or a node is still
// caught as it would be in a block of its own.
constexpr size_t GAP = ALIGN;
void poison(void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void unpoison(void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
constexpr size_t GAP = 0;
void poison(void*, size_t) {}
void unpoison(void*, size_t) {}
#endif
constexpr size_t LARGEST_BLOCK = 8 * 1024 * 1024;

JsonArena* parsing = nullptr;  // the arena of the parse under way, under parseLock()

// One parse at a time: the private copy's allocator is one for the process.
std::mutex& parseLock()
{
    // Never destroyed: a load may run while the module's statics go away.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

}  // namespace

struct JsonArena::Block {
    Block* previous;
    size_t size;
};

JsonArena::~JsonArena()
{
    while (blocks_) {
        Block* previous = blocks_->previous;
        unpoison(blocks_, blocks_->size);
        std::free(blocks_);
        blocks_ = previous;
    }
}

void* JsonArena::allocate(size_t bytes)
{
    if (bytes > SIZE_MAX - GAP - (ALIGN - 1))
        return nullptr;
    const size_t rounded = (bytes + GAP + ALIGN - 1) & ~(ALIGN - 1);
    if (rounded > static_cast<size_t>(end_ - next_)) {
        // Blocks double up to a limit, so a small document costs one small
        // block and a large one a few large ones. A piece larger than that
        // gets a block of its own, and the pieces after it go on filling
        // the block they were filling.
        constexpr size_t HEADER = (sizeof(Block) + ALIGN - 1) & ~(ALIGN - 1);
        const bool alone = rounded > nextBlockSize_ - HEADER;
        if (alone && rounded > SIZE_MAX - HEADER)
            return nullptr;
        const size_t size = alone ? rounded + HEADER : nextBlockSize_;
        auto* block = static_cast<Block*>(std::malloc(size));
        if (!block)
            return nullptr;
        block->previous = blocks_;
        block->size = size;
        blocks_ = block;
        held_ += size;
        char* room = reinterpret_cast<char*>(block) + HEADER;
        if (alone) {
            unpoison(room, bytes);
            poison(room + bytes, size - HEADER - bytes);
            return room;
        }
        if (nextBlockSize_ < LARGEST_BLOCK)
            nextBlockSize_ *= 2;
        next_ = room;
        end_ = reinterpret_cast<char*>(block) + size;
        poison(next_, static_cast<size_t>(end_ - next_));
    }
    void* piece = next_;
    next_ += rounded;
    unpoison(piece, bytes);
    return piece;
}

void* JsonArena::hookAllocate(size_t bytes)
{
    return parsing->allocate(bytes);
}

void JsonArena::hookFree(void*)
{
    // Pieces go back with their blocks; cJSON frees only what a failed
    // parse built.
}

const cJSON* JsonArena::parse(const char* bytes, size_t size, const char** end)
{
    if (end)
        *end = bytes;
    if (!bytes || size == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(parseLock());
    cJSON_Hooks hooks{&JsonArena::hookAllocate, &JsonArena::hookFree};
    parsing = this;
    cJSON_InitHooks(&hooks);
    const cJSON* root = cJSON_ParseWithLengthOpts(bytes, size, end, false);
    cJSON_InitHooks(nullptr);
    parsing = nullptr;
    return root;
}
