#pragma once
// The slips a translator's save of STRINGS.JSON can have that lose the table
// as a whole: a file that is not JSON (nothing loads) and text after the root
// object (the members in it never load). Worded as packtool check words
// them, so the translator's log and the tool say the same.
#include <cstddef>
#include <string>
#include <string_view>

#include "text/json_syntax.h"
#include "text/translation_table.h"

struct TableSlip {
    const char* kind = "";   // "malformed-json", "root-not-object" or "after-root"
    bool located = false;    // `at` names a place in the file
    TextPosition at;
    std::string message;
};

// "not valid JSON, nothing is loaded: expected ..., found ..." at the place
// the reader gives up; `readerStop` is where cJSON stopped (used when the
// syntax reader does not find the error).
TableSlip malformedJsonSlip(std::string_view json, size_t readerStop);

// Text after the root value that ends at `rootEnd`; false when only white
// space follows it.
bool textAfterRootSlip(std::string_view json, size_t rootEnd, TableSlip& slip);

// The slip of a whole file as the load met it (empty, not JSON, a root that
// is not an object, text after the root); false when there is none.
bool findTableSlip(std::string_view json, const TableLoadFacts& facts, TableSlip& slip);
