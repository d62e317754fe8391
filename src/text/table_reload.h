#pragma once
// A live reload of the translation table: the new text loaded aside as the
// first load does, then published in one step in place of the table in
// force, which is freed once no fetch can read it. A save with a slip that
// loses the table as a whole leaves the table in force as it was.
#include <string_view>

#include "text/table_slip.h"
#include "text/text.h"
#include "text/translation_table.h"

enum class ReloadResult {
    Reloaded,     // the new table is in force; `facts` says what it holds
    Slip,         // `slip` says what and where; the table in force stays
    OutOfMemory,  // the table in force stays
};

ReloadResult reloadTranslations(PublishedTranslations& table, std::string_view json, const AnsiEncoding& encoding,
                                void (*pause)(), TableLoadFacts& facts, TableSlip& slip);
