#pragma once
// Translation table and the script text hook.
#include <atomic>
#include <cstdint>
#include "common/immortal.h"
#include "text/translation_map.h"

// The load fills a map of its own and publishes it here in one atomic store,
// so a lookup on a host thread sees either no table or a complete one.
// A live reload retires the table it replaces once the fetches that may
// read it have ended: they count themselves in one of two counters, picked
// by the epoch's lowest bit, which a reload flips so that the counter it
// waits on drains (TranslationRead, replaceTranslations).
struct PublishedTranslations {
    std::atomic<const TranslationMap*> map{nullptr};
    std::atomic<uint32_t> epoch{0};
    std::atomic<uint32_t> readers[2]{{0u}, {0u}};
};
// Defined with the module's other static objects (entry/statics.cpp).
extern Immortal<PublishedTranslations> TranslationTable;

// Loads the table from the pack's STRINGS.JSON, or with the live switch from
// STRINGS.JSON beside the game when there is one (tableFromLooseFile).
bool loadTranslationTable();
extern bool tableFromLooseFile;
const char* findTranslation(int32_t id);
void installScriptTextHook();
