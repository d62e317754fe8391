#include "text/translation_table.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <cJSON.h>

#include "hostif/host_items.h"
#include "text/json_arena.h"
#include "common/utf8.h"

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

size_t fitAtCharBoundary(std::string_view text, size_t limit, const AnsiEncoding& encoding)
{
    if (text.size() <= limit)
        return text.size();
    size_t at = 0;
    while (at < text.size()) {
        size_t length = 1;
        if (encoding.keepsUtf8)
            // A malformed byte counts as a character of its own.
            length = std::max<size_t>(1, wellFormedUtf8Length(text, at));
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

// Writes what storedText() gives for `utf8` at the end of the map's block,
// without making it part of the table; returns its length. The load sizes
// the block for the UTF-8 bytes of every text, which a kept text takes
// exactly and a double-byte code page never exceeds, so the conversion
// lands in place; a code page that needs more grows the block here.
size_t writeStoredText(const char* utf8, const AnsiEncoding& encoding, std::string& scratch,
                       TranslationMap& map)
{
    const std::string_view text(utf8);  // a decoded U+0000 ends the C string: the cut at the first NUL
    if (encoding.keepsUtf8 || (!encoding.fromUtf8Into && !encoding.fromUtf8)) {
        const size_t length = fitAtCharBoundary(text, maxStoredTextLength(), encoding);
        char* at = map.tailRoom(length + 1);
        if (length)
            std::memcpy(at, text.data(), length);
        return length;
    }
    std::string_view converted;
    std::string whole;
    const bool inPlace = static_cast<bool>(encoding.fromUtf8Into);
    if (inPlace) {
        // One byte kept back for the NUL after the text.
        map.tailRoom(text.size() + 1);
        size_t written = encoding.fromUtf8Into(text, scratch, map.tail(), map.tailCapacity() - 1);
        if (written > map.tailCapacity() - 1) {
            // No code page needs more than 4 bytes per UTF-16 unit, and
            // UTF-8 has at least one byte per unit.
            const uint64_t needed = written != SIZE_MAX ? uint64_t(written) : uint64_t(text.size()) * 4;
            if (needed >= SIZE_MAX)
                throw std::bad_alloc();
            map.tailRoom(static_cast<size_t>(needed) + 1);
            written = encoding.fromUtf8Into(text, scratch, map.tail(), map.tailCapacity() - 1);
            if (written > map.tailCapacity() - 1)
                written = 0;
        }
        converted = std::string_view(map.tail(), written);
    } else {
        whole = encoding.fromUtf8(text);
        converted = whole;
    }
    const size_t nul = converted.find('\0');
    if (nul != std::string_view::npos)
        converted = converted.substr(0, nul);
    const size_t length = fitAtCharBoundary(converted, maxStoredTextLength(), encoding);
    if (!inPlace) {
        char* at = map.tailRoom(length + 1);
        if (length)
            std::memcpy(at, whole.data(), length);
    }
    return length;
}

}  // namespace

std::string storedText(const char* utf8, const AnsiEncoding& encoding)
{
    TranslationMap aside;
    std::string scratch;
    const size_t length = writeStoredText(utf8, encoding, scratch, aside);
    return std::string(aside.tail(), length);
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

namespace {

// Texts of one run: copied NUL-separated, as decoded, to the block's end,
// converted there in one call, then cut and made part of the table in order.
// Each call of a system converter costs far more than a short text's
// characters, and a table has many short texts.
class ConversionRun {
public:
    ConversionRun(const AnsiEncoding& encoding, TranslationMap& map) : encoding_(encoding), map_(map) {}

    void add(int32_t id, const char* utf8)
    {
        const size_t length = std::strlen(utf8);
        char* at = map_.tailRoom(bytes_ + length + 1) + bytes_;
        std::memcpy(at, utf8, length + 1);
        bytes_ += length + 1;
        members_.push_back({id, utf8});
        if (bytes_ >= RUN_BYTES)
            flush();
    }

    void flush()
    {
        if (members_.empty())
            return;
        const size_t written = encoding_.fromUtf8Into(std::string_view(map_.tail(), bytes_), scratch_, map_.tail(),
                                                      map_.tailCapacity());
        if (!commitConverted(written))
            commitOneByOne();
        members_.clear();
        bytes_ = 0;
    }

private:
    static constexpr size_t RUN_BYTES = 32 * 1024;

    struct Member {
        int32_t id;
        const char* utf8;
    };

    // False, with nothing committed, unless the output is one converted text
    // per member, each ended by its NUL.
    bool commitConverted(size_t written)
    {
        if (written > map_.tailCapacity())
            return false;
        const char* out = map_.tail();
        size_t texts = 0;
        for (const char* p = out; (p = static_cast<const char*>(std::memchr(p, '\0', out + written - p))); ++p)
            ++texts;
        if (texts != members_.size() || written == 0 || out[written - 1] != '\0')
            return false;
        size_t at = 0;  // from the tail, which moves with each commit
        for (const Member& m : members_) {
            const std::string_view text(map_.tail() + at);
            const size_t next = at + text.size() + 1;
            if (map_.contains(m.id)) {  // an earlier member of the run had the id
                at = next;
                continue;
            }
            const size_t length = fitAtCharBoundary(text, maxStoredTextLength(), encoding_);
            map_.commitTail(m.id, length, at);
            at = next - (at + length + 1);
        }
        return true;
    }

    void commitOneByOne()
    {
        for (const Member& m : members_) {
            if (map_.contains(m.id))
                continue;
            const size_t length = writeStoredText(m.utf8, encoding_, scratch_, map_);
            map_.commitTail(m.id, length);
        }
    }

    const AnsiEncoding& encoding_;
    TranslationMap& map_;
    std::string scratch_;
    std::vector<Member> members_;
    size_t bytes_ = 0;
};

}  // namespace

void fillTranslationMap(const char* json, size_t size, const AnsiEncoding& encoding,
                        TranslationMap& map, TableLoadFacts* facts)
{
    TableLoadFacts seen;
    JsonArena arena;
    const char* end = nullptr;
    const cJSON* root = arena.parse(json, size, &end);
    seen.parsed = root != nullptr;
    seen.object = root && cJSON_IsObject(root);
    seen.rootEnd = end && json && end >= json ? static_cast<size_t>(end - json) : 0;
    const size_t before = map.size();
    if (root && cJSON_IsObject(root)) {
        // Both arrays sized once for the whole load. Each value's decoded
        // bytes and its NUL take no more than its quoted form in the JSON,
        // so the entry's size bounds the texts (the unused end goes back
        // after the load), and a double-byte code page never needs more
        // bytes than the UTF-8 has.
        size_t members = 0;
        for (const cJSON* member = root->child; member; member = member->next)
            ++members;
        seen.members = members;
        map.reserve(members + 1, size + sizeof EXTRA_TEXT);

        const bool inRuns = !encoding.keepsUtf8 && encoding.fromUtf8Into && encoding.convertsRunsInPlace;
        ConversionRun run(encoding, map);
        std::string scratch;
        for (const cJSON* member = root->child; member; member = member->next) {
            if (!cJSON_IsString(member) || !member->valuestring)
                break;
            // The first member of an id wins, and a later one costs no
            // conversion (but for one already in the current run).
            const int32_t id = textIdFromName(member->string);
            if (map.contains(id))
                continue;
            if (inRuns) {
                run.add(id, member->valuestring);
                continue;
            }
            const size_t length = writeStoredText(member->valuestring, encoding, scratch, map);
            map.commitTail(id, length);
        }
        run.flush();
    }
    seen.texts = map.size() - before;
    if (facts)
        *facts = seen;
    map.insert(EXTRA_TEXT_ID, EXTRA_TEXT);
    map.shrinkToFit();
}

const char* lookupTranslation(const PublishedTranslations& table, int32_t id)
{
    const TranslationMap* map = table.map.load(std::memory_order_acquire);
    if (!map)
        return nullptr;
    return map->find(id);
}

void publishTranslations(PublishedTranslations& table, std::unique_ptr<TranslationMap> map)
{
    table.map.store(map.release(), std::memory_order_release);
}

std::unique_ptr<TranslationMap> replaceTranslations(PublishedTranslations& table,
                                                    std::unique_ptr<TranslationMap> map, void (*pause)())
{
    std::unique_ptr<TranslationMap> old(const_cast<TranslationMap*>(
        table.map.exchange(map.release(), std::memory_order_seq_cst)));
    // A fetch that read the old table counted itself before it read, so
    // before the exchange: once each counter has been seen at zero after
    // it, every such fetch has ended. Flipping the epoch first sends new
    // fetches to the other counter, so the one looked at drains.
    for (int round = 0; round < 2; ++round) {
        const uint32_t draining = table.epoch.fetch_add(1, std::memory_order_seq_cst) & 1;
        while (table.readers[draining].load(std::memory_order_seq_cst) != 0)
            pause();
    }
    return old;
}
