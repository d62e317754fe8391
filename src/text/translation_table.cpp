#include "text/translation_table.h"

#include <climits>
#include <cstring>

#include <cJSON.h>

#include "hostif/host_items.h"

int32_t textIdFromName(const char* name)
{
    if (!name)
        return 0;
    const char* p = name;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Accumulate as a negative number so INT32_MIN is reachable.
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 - (*p - '0');
        if (value < INT32_MIN)
            return negative ? INT32_MIN : INT32_MAX;
    }
    if (negative)
        return static_cast<int32_t>(value);
    return value < -INT32_MAX ? INT32_MAX : static_cast<int32_t>(-value);
}

namespace {

// Length of the UTF-8 sequence at text[at], 1 for a byte that does not start
// a well-formed sequence.
size_t utf8SequenceLength(std::string_view text, size_t at)
{
    const auto b = static_cast<unsigned char>(text[at]);
    size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    if (at + length > text.size())
        return 1;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high)
        return 1;
    for (size_t i = 2; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[at + i]);
        if (c < 0x80 || c > 0xBF)
            return 1;
    }
    return length;
}

}  // namespace

size_t fitAtCharBoundary(std::string_view text, size_t limit, const AnsiEncoding& encoding)
{
    if (text.size() <= limit)
        return text.size();
    size_t at = 0;
    while (at < text.size()) {
        size_t length = 1;
        if (encoding.keepsUtf8)
            length = utf8SequenceLength(text, at);
        else if (encoding.leadBytes[static_cast<unsigned char>(text[at])] && at + 1 < text.size())
            length = 2;
        if (at + length > limit)
            break;
        at += length;
    }
    return at;
}

size_t maxStoredTextLength()
{
    return host::SCRIPT_TEXT_CAPACITY - 1;
}

namespace {

// Reused buffers of one load.
struct ConversionRoom {
    std::string scratch;
    std::string converted;
};

// The bytes storedText() gives, as a view into `utf8` itself (kept as
// decoded) or into room.converted; nothing is copied for a kept text.
std::string_view storedView(const char* utf8, const AnsiEncoding& encoding, ConversionRoom& room)
{
    std::string_view text(utf8);  // a decoded U+0000 ends the C string: the cut at the first NUL
    if (!encoding.keepsUtf8) {
        if (encoding.fromUtf8Into) {
            encoding.fromUtf8Into(text, room.scratch, room.converted);
        } else if (encoding.fromUtf8) {
            room.converted = encoding.fromUtf8(text);
        } else {
            room.converted.assign(text.data(), text.size());
        }
        text = room.converted;
        const size_t nul = text.find('\0');
        if (nul != std::string_view::npos)
            text = text.substr(0, nul);
    }
    return text.substr(0, fitAtCharBoundary(text, maxStoredTextLength(), encoding));
}

}  // namespace

std::string storedText(const char* utf8, const AnsiEncoding& encoding)
{
    ConversionRoom room;
    return std::string(storedView(utf8, encoding, room));
}

void JsonDeleter::operator()(cJSON* item) const
{
    cJSON_Delete(item);
}

JsonDocument parseTranslationJson(const char* bytes, size_t size)
{
    if (!bytes || size == 0)
        return nullptr;
    return JsonDocument(cJSON_ParseWithLength(bytes, size));
}

void fillTranslationMap(const char* json, size_t size, const AnsiEncoding& encoding,
                        TranslationMap& map)
{
    const JsonDocument root = parseTranslationJson(json, size);
    if (root && cJSON_IsObject(root.get())) {
        // Buckets for every member at once: growing step by step rehashes
        // the whole table several times over a large load.
        size_t members = 0;
        for (const cJSON* member = root->child; member; member = member->next)
            ++members;
        map.reserve(map.size() + members + 1);

        ConversionRoom room;
        for (const cJSON* member = root->child; member; member = member->next) {
            if (!cJSON_IsString(member) || !member->valuestring)
                break;
            // One lookup: the first member of an id wins, and a later one
            // costs no conversion.
            const auto [slot, added] = map.try_emplace(textIdFromName(member->string));
            if (!added)
                continue;
            try {
                const std::string_view text = storedView(member->valuestring, encoding, room);
                slot->second.assign(text.data(), text.size());
            } catch (...) {
                map.erase(slot);  // never an id without its text
                throw;
            }
        }
    }
    map.emplace(EXTRA_TEXT_ID, EXTRA_TEXT);
}

const char* lookupTranslation(const PublishedTranslations& table, int32_t id)
{
    const TranslationMap* map = table.map.load(std::memory_order_acquire);
    if (!map)
        return nullptr;
    const auto found = map->find(id);
    return found == map->end() ? nullptr : found->second.c_str();
}

void publishTranslations(PublishedTranslations& table, std::unique_ptr<TranslationMap> map)
{
    table.map.store(map.release(), std::memory_order_release);
}
