#pragma once
// A parse tree that lives for one load. cJSON allocates a node and a string
// or two per member, each through the allocator; a table of 100,000 lines
// made some 300,000 allocations to parse and as many frees to delete, more
// than the parse's own work. Here they are bumped out of a few large blocks
// that go back together, and the tree's members lie in document order in
// memory, so walking them reads forwards instead of chasing pointers.
//
// The parse runs in a copy of cJSON of the table's own, whose allocator it
// points at the arena while it runs; the tree it gives is an ordinary cJSON
// tree for cJSON's accessors, but must never be handed to cJSON_Delete.
#include <cstddef>

struct cJSON;

class JsonArena {
public:
    JsonArena() = default;
    ~JsonArena();
    JsonArena(const JsonArena&) = delete;
    JsonArena& operator=(const JsonArena&) = delete;

    // Parses exactly `size` bytes (a UTF-8 byte-order mark skipped, bytes
    // after the root value ignored) into this arena; the tree lives as long
    // as the arena. Null when malformed or out of memory. `end`, when given,
    // gets where the root value ended, or where the parse gave up.
    const cJSON* parse(const char* bytes, size_t size, const char** end = nullptr);

    // Bytes of the blocks held, for measurement.
    size_t bytesHeld() const { return held_; }

private:
    struct Block;
    void* allocate(size_t bytes);
    static void* hookAllocate(size_t bytes);
    static void hookFree(void*);

    Block* blocks_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t nextBlockSize_ = 64 * 1024;
    size_t held_ = 0;
};
