#pragma once
// Building the translation table from the bytes of "STRINGS.JSON".
//
// Portable: the conversion to the host's code page comes in through
// AnsiEncoding, so the same walk runs in the module (Windows converters), in
// the fuzzer and in the pack tool's check (iconv).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "text/text.h"

struct cJSON;

constexpr int32_t EXTRA_TEXT_ID = 266;
constexpr const char EXTRA_TEXT[] = "FUCK_VANTILE";

// How a UTF-8 text becomes the bytes the host gets.
struct AnsiEncoding {
    // Code page 65001: texts are stored as the parser decoded them.
    bool keepsUtf8 = false;
    // Other code pages: converts one UTF-8 text, never failing; what the
    // code page lacks comes out as the converter's substitute.
    std::function<std::string(std::string_view)> fromUtf8;
    // Optional, the same conversion for a load of many texts, straight into
    // the table's block: writes at most `room` bytes at `out` and returns how
    // many, or more than `room` when the text does not fit (the bytes needed
    // when known, else SIZE_MAX). `scratch` is the converter's working room;
    // it keeps its capacity from one text to the next, so a whole table
    // converts without an allocation per text.
    std::function<size_t(std::string_view utf8, std::string& scratch, char* out, size_t room)> fromUtf8Into;
    // fromUtf8Into converts each character on its own, U+0000 to a NUL and
    // nothing else to one, and may write over its own input (`out` equal to
    // utf8.data()): the load then converts many NUL-separated texts per
    // call, in place in the block. The system's converters qualify.
    bool convertsRunsInPlace = false;
    // Lead bytes of a double-byte code page; all false for single-byte ones.
    std::array<bool, 256> leadBytes{};
};

// The id a member name gives, read as the run-time's atoi reads it: C white
// space skipped, an optional sign, then decimal digits up to the first other
// character; 0 without digits. Out-of-range values saturate to INT32_MIN or
// INT32_MAX, as the Windows run-time's atoi does.
int32_t textIdFromName(const char* name);

// Length of the longest prefix of `text` that is at most `limit` bytes and
// ends on a character boundary (UTF-8 when keepsUtf8, else the lead-byte
// table). A malformed UTF-8 byte counts as a character of its own.
size_t fitAtCharBoundary(std::string_view text, size_t limit, const AnsiEncoding& encoding);

// Longest text, NUL excluded, that the host's script text area can take.
size_t maxStoredTextLength();

// What the table stores for one member's decoded value: converted, cut at
// its first NUL, and cut to maxStoredTextLength() at a character boundary.
std::string storedText(const char* utf8, const AnsiEncoding& encoding);

struct JsonDeleter {
    void operator()(cJSON* item) const;
};
using JsonDocument = std::unique_ptr<cJSON, JsonDeleter>;

// Parses exactly `size` bytes (a UTF-8 byte-order mark skipped, bytes after
// the root value ignored); null when malformed or out of memory.
JsonDocument parseTranslationJson(const char* bytes, size_t size);

// What a load met on its way, for the log and for telling a slip in a save.
struct TableLoadFacts {
    bool parsed = false;   // valid JSON as the load reads it
    bool object = false;   // ... with an object at its root
    size_t rootEnd = 0;    // offset where the root value ended (or the parse gave up)
    size_t members = 0;    // members of the root object
    size_t texts = 0;      // texts the JSON gave the table (the extra text not counted)
};

// Adds every member the load reads (document order, up to the first value
// that is not a string, the first of each id) and then the extra text to
// `map`, never replacing an entry already there. A root that is not an object
// adds nothing but the extra text. May throw std::bad_alloc; what was added
// before stays.
void fillTranslationMap(const char* json, size_t size, const AnsiEncoding& encoding,
                        TranslationMap& map, TableLoadFacts* facts = nullptr);

// The published table's text for `id`, or null (also when none is published).
// Only for a table that is never replaced (no live reload): the text is not
// protected against a reload retiring it.
const char* lookupTranslation(const PublishedTranslations& table, int32_t id);

// Makes `map` the table lookups see, in one release store. The map is never
// freed: a host thread may still hold a text of it.
void publishTranslations(PublishedTranslations& table, std::unique_ptr<TranslationMap> map);

// A fetch while tables may be replaced: the table in force when it began
// stays readable, texts included, until it ends. Costs two interlocked
// counts; never waits.
class TranslationRead {
public:
    explicit TranslationRead(PublishedTranslations& table) noexcept
        : table_(table), slot_(table.epoch.load(std::memory_order_relaxed) & 1)
    {
        // The count is seen before the table is read: a reload that finds
        // the count at zero after its publish knows this fetch reads the
        // new table.
        table_.readers[slot_].fetch_add(1, std::memory_order_seq_cst);
        map_ = table_.map.load(std::memory_order_seq_cst);
    }
    ~TranslationRead() { table_.readers[slot_].fetch_sub(1, std::memory_order_release); }
    TranslationRead(const TranslationRead&) = delete;
    TranslationRead& operator=(const TranslationRead&) = delete;

    const char* find(int32_t id) const noexcept { return map_ ? map_->find(id) : nullptr; }

private:
    PublishedTranslations& table_;
    const uint32_t slot_;
    const TranslationMap* map_;
};

// Publishes `map` in place of the table in force, in one step, and gives the
// old table back once no TranslationRead can still read it (null when there
// was none). Fetches never wait; this does, calling `pause` between looks, for
// as long as fetches that began before the publish run. One caller at a time.
std::unique_ptr<TranslationMap> replaceTranslations(PublishedTranslations& table,
                                                    std::unique_ptr<TranslationMap> map, void (*pause)());
