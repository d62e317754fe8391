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
    // What waits for the writer is bounded, so a writer that never runs (its
    // thread could not be started, or the disk stalls) costs a bounded
    // amount of the game's memory.
    static constexpr size_t MAX_PENDING_LINES = 8192;
    static constexpr size_t MAX_PENDING_BYTES = 1u << 20;
    // The file never grows past this: a harvest of a whole game's script is a
    // few megabytes, and a player's disk is not ours to fill.
    static constexpr uint64_t FILE_LIMIT = uint64_t(64) << 20;

    // Queues the line unless its id was offered before. False when the id
    // was seen already, when the queue is full or the file has reached its
    // limit (counted in dropped()), or when there is no memory; but for a
    // seen id, the id then stays unseen, so a later fetch may still get it
    // written.
    bool offer(int32_t id, const char* text, size_t length, bool translated);
    bool take(HarvestItem& out);
    bool empty() const { return pending_.empty(); }

    // Lines refused because the queue was full.
    uint64_t dropped() const { return dropped_; }

    // The file's size when the harvest starts.
    void startFile(uint64_t existingBytes) { fileBytes_ = existingBytes; }
    // Whether a line of `bytes` may still be written; the first that may not
    // stops the harvest for good: what waits is dropped and nothing more is
    // queued.
    bool chargeFile(size_t bytes);
    bool stopped() const { return stopped_; }

private:
    std::unordered_set<int32_t> seen_;
    std::deque<HarvestItem> pending_;
    size_t pendingBytes_ = 0;
    uint64_t dropped_ = 0;
    uint64_t fileBytes_ = 0;
    bool stopped_ = false;
};

// {"id": 1001, "text": "...", "translated": true} and a newline. `utf8` is
// escaped for JSON; bytes that are not well-formed UTF-8 become U+FFFD, so
// the line is valid JSON whatever the decoder gave.
std::string harvestLine(int32_t id, std::string_view utf8, bool translated);
