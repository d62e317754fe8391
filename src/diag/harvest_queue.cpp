/*
 * Keeps the harvest's bounded queue and file budget, and formats each harvested line as JSON.
 * offer admits each id once while the pending line count and bytes stay under their bounds. take
 * hands lines out oldest first. The first chargeFile that would pass the file limit stops offer
 * for good and empties what waits.
 */
#include "diag/harvest_queue.h"

#include <cstdio>
#include <new>

#include "common/utf8.h"

bool HarvestQueue::offer(int32_t id, const char* text, size_t length, bool translated)
{
    if (stopped_)
        return false;
    // The bytes test subtracts rather than adds, so it cannot overflow. pendingBytes_ never
    // exceeds the bound, because only this test lets bytes in. An id already seen is not counted
    // as dropped, since it would not have been queued anyway.
    if (pending_.size() >= MAX_PENDING_LINES || length > MAX_PENDING_BYTES - pendingBytes_) {
        if (!seen_.count(id))
            ++dropped_;
        return false;
    }
    bool inserted = false;
    try {
        inserted = seen_.insert(id).second;
        if (!inserted)
            return false;
        pending_.push_back(HarvestItem{id, translated, std::string(text, length)});
        pendingBytes_ += length;
        return true;
    } catch (const std::bad_alloc&) {
        // Erases the id again so it stays unseen and a later fetch can still queue it.
        if (inserted)
            seen_.erase(id);
        return false;
    }
}

bool HarvestQueue::take(HarvestItem& out)
{
    if (pending_.empty())
        return false;
    out = std::move(pending_.front());
    pending_.pop_front();
    pendingBytes_ -= out.text.size();
    return true;
}

bool HarvestQueue::chargeFile(size_t bytes)
{
    // Subtracting keeps the sum from wrapping: with 10 bytes of room left, a 20-byte line fails
    // and stops the harvest.
    if (!stopped_ && bytes <= FILE_LIMIT && fileBytes_ <= FILE_LIMIT - bytes) {
        fileBytes_ += bytes;
        return true;
    }
    stopped_ = true;
    pending_.clear();
    pendingBytes_ = 0;
    return false;
}

std::string harvestLine(int32_t id, std::string_view utf8, bool translated)
{
    std::string out = "{\"id\": " + std::to_string(id) + ", \"text\": \"";
    for (size_t at = 0; at < utf8.size();) {
        const char c = utf8[at];
        const size_t length = wellFormedUtf8Length(utf8, at);
        // Each malformed byte becomes one U+FFFD, and the scan moves on one byte.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        if (length > 1) {
            out.append(utf8.substr(at, length));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
        at += length;
    }
    out += translated ? "\", \"translated\": true}\n" : "\", \"translated\": false}\n";
    return out;
}
