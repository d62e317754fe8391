#include "diag/harvest_queue.h"

#include <cstdio>
#include <new>

bool HarvestQueue::offer(int32_t id, const char* text, size_t length, bool translated)
{
    bool inserted = false;
    try {
        inserted = seen_.insert(id).second;
        if (!inserted)
            return false;
        pending_.push_back(HarvestItem{id, translated, std::string(text, length)});
        return true;
    } catch (const std::bad_alloc&) {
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
    return true;
}

namespace {

// Length of the well-formed UTF-8 sequence at s[at], 0 when there is none.
size_t wellFormedLength(std::string_view s, size_t at)
{
    const auto b = static_cast<unsigned char>(s[at]);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) length = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > s.size()) return 0;
    const auto second = static_cast<unsigned char>(s[at + 1]);
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        const auto c = static_cast<unsigned char>(s[at + i]);
        if (c < 0x80 || c > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string harvestLine(int32_t id, std::string_view utf8, bool translated)
{
    std::string out = "{\"id\": " + std::to_string(id) + ", \"text\": \"";
    for (size_t at = 0; at < utf8.size();) {
        const char c = utf8[at];
        const size_t length = wellFormedLength(utf8, at);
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
