// Loading the translation table on the start-up thread, and the lookup the
// script text hook makes on host threads.
#include <windows.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "diag/diag.h"
#include "text/ansi_encoding.h"
#include "text/live_table.h"
#include "text/pack_file.h"
#include "text/text.h"
#include "text/translation_table.h"

namespace {

const char TABLE_ENTRY[] = "STRINGS.JSON";

// The entry's bytes in a buffer of our own, so the entry can go back to the
// pack before the parse. Empty when there is no JSON text.
std::vector<char> readTableEntry()
{
    std::vector<char> json;
    EntryHandle entry = nullptr;
    if (!openPackFile(TABLE_ENTRY, &entry))
        return json;
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    try {
        if (getPackFileSize(&entry, &size) && getPackFileData(&entry, &data) && size != 0 && data)
            json.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        json.clear();
    }
    closePackFile(&entry);
    return json;
}

}  // namespace

bool tableFromLooseFile = false;

bool loadTranslationTable()
{
    const AnsiEncoding encoding = systemAnsiEncoding();
    std::vector<char> json;
    tableFromLooseFile = diag::liveOn && readLiveTableFile(json, true);
    if (!tableFromLooseFile)
        json = readTableEntry();

    // Built aside and published whole, so a host thread fetching lines in
    // the meantime sees the old table (none) or this one, never half of it.
    std::unique_ptr<TranslationMap> map(new (std::nothrow) TranslationMap());
    if (!map)
        return true;
    try {
        if (const TranslationMap* current = TranslationTable->map.load(std::memory_order_acquire))
            *map = TranslationMap(*current);
        fillTranslationMap(json.data(), json.size(), encoding, *map);
    } catch (const std::bad_alloc&) {
        // Out of memory part way: keep what was loaded and still try to add
        // the extra text; the host runs on with a partial table.
        diag::log("run time: out of memory loading the table; %u texts kept", static_cast<unsigned>(map->size()));
        try {
            map->insert(EXTRA_TEXT_ID, EXTRA_TEXT);
        } catch (const std::bad_alloc&) {
        }
    }
    publishTranslations(*TranslationTable, std::move(map));
    return true;
}

const char* findTranslation(int32_t id)
{
    return lookupTranslation(*TranslationTable, id);
}
