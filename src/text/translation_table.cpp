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

std::string storedText(const char* utf8, const AnsiEncoding& encoding)
{
    std::string text = encoding.keepsUtf8 || !encoding.fromUtf8
                           ? std::string(utf8)
                           : encoding.fromUtf8(std::string_view(utf8));
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    text.resize(fitAtCharBoundary(text, maxStoredTextLength(), encoding));
    return text;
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
        for (const cJSON* member = root->child; member; member = member->next) {
            if (!cJSON_IsString(member) || !member->valuestring)
                break;
            const int32_t id = textIdFromName(member->string);
            if (map.count(id))
                continue;  // the first member of an id wins; skip the conversion
            map.emplace(id, storedText(member->valuestring, encoding));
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
