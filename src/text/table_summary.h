#pragma once
// What the table load made of STRINGS.JSON, in figures a translator can act
// on: the same walk as the load, counting instead of storing. A text cut at
// a U+0000 is not counted: the parser has cut it already, and only the raw
// JSON shows it (packtool check reads that).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/text_encoding.h"
#include "text/translation_table.h"

struct TableSummary {
    bool present = false;      // the bytes were there at all
    bool parsed = false;       // valid JSON
    bool object = false;       // ... with an object at its root
    size_t members = 0;        // members of the root object
    size_t loaded = 0;         // texts the load keeps (distinct ids)
    size_t repeatedIds = 0;    // members skipped: an earlier member had the id
    std::vector<int32_t> repeatedSample;  // the first few such ids
    size_t afterStop = 0;      // members from the first non-string value on
    std::string stopName;      // that member's name
    size_t stopIndex = 0;      // its position, 1-based
    size_t cutToFit = 0;       // texts cut to the host's text area
    size_t emptyTexts = 0;     // loaded texts that are "" (the game shows a blank line)
    std::vector<int32_t> emptySample;  // the first few such ids
    TextEncoding encoding = TextEncoding::Utf8;  // what the bytes look like
    size_t textsNotUtf8 = 0;   // loaded texts with bytes that are not UTF-8
};

TableSummary summarizeTable(const char* json, size_t size, const AnsiEncoding& encoding);

// One log line's worth: "N members, M texts loaded; dropped: ...".
std::string describeTable(const TableSummary& summary);
