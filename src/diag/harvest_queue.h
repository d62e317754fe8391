#pragma once
// The harvest: each script line the game fetched by id, once per process,
// as one JSON line for the pack tool's coverage command.
//
// Portable: the queue between the game's threads and the writer, and the
// line format. Not thread-safe; the caller holds a lock around each call.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

struct HarvestItem {
    int32_t id = 0;
    bool translated = false;
    std::string text;  // the game's bytes, not yet decoded
};

class HarvestQueue {
public:
    // Queues the line unless its id was offered before. False when the id
    // was seen already or there is no memory (the id then stays unseen, so
    // a later fetch may still get it written).
    bool offer(int32_t id, const char* text, size_t length, bool translated);
    bool take(HarvestItem& out);
    bool empty() const { return pending_.empty(); }

private:
    std::unordered_set<int32_t> seen_;
    std::deque<HarvestItem> pending_;
};

// {"id": 1001, "text": "...", "translated": true} and a newline. `utf8` is
// escaped for JSON; bytes that are not well-formed UTF-8 become U+FFFD, so
// the line is valid JSON whatever the decoder gave.
std::string harvestLine(int32_t id, std::string_view utf8, bool translated);
