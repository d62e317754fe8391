/*
 * Loading reports success, every lookup gives null, and no hook goes in.
 */
#include "text/text.h"
bool loadTranslationTable() { return true; }
const char* findTranslation(int32_t) { return nullptr; }
void installScriptTextHook() {}
