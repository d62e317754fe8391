/*
 * Builds a new map from the JSON aside, rejects it on a whole-file slip or allocation failure, and
 * otherwise swaps it into the published table.
 */
#include "text/table_reload.h"

#include <memory>
#include <new>

ReloadResult reloadTranslations(PublishedTranslations& table, std::string_view json, const AnsiEncoding& encoding,
                                void (*pause)(), TableLoadFacts& facts, TableSlip& slip)
{
    std::unique_ptr<TranslationMap> map(new (std::nothrow) TranslationMap());
    if (!map)
        return ReloadResult::OutOfMemory;
    try {
        fillTranslationMap(json.data(), json.size(), encoding, *map, &facts);
        if (findTableSlip(json, facts, slip))
            return ReloadResult::Slip;
    } catch (const std::bad_alloc&) {
        return ReloadResult::OutOfMemory;
    }
    // Reached only after the slip check, so a save that loses the table as a whole never replaces
    // the one in force.
    replaceTranslations(table, std::move(map), pause).reset();
    return ReloadResult::Reloaded;
}
