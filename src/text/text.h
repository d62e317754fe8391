#pragma once
// Translation table and the script text hook.
#include <atomic>
#include <cstdint>
#include "common/immortal.h"
#include "text/translation_map.h"

// The load fills a map of its own and publishes it here in one atomic store,
// so a lookup on a host thread sees either no table or a complete one.
struct PublishedTranslations {
    std::atomic<const TranslationMap*> map{nullptr};
};
// Defined with the module's other static objects (entry/statics.cpp).
extern Immortal<PublishedTranslations> TranslationTable;

bool loadTranslationTable();
const char* findTranslation(int32_t id);
void installScriptTextHook();
