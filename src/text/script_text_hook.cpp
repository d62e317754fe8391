#include "text/script_text_hook.h"

#include <windows.h>

#include <cstring>

#include "diag/diag.h"
#include "hostif/host_items.h"
#include "hook/hook.h"
#include "text/text.h"

void* scriptTextRoutine = nullptr;

bool selectorTranslates(uint32_t selector)
{
    return (selector & 0x10000000u) == 0 && selector != 0x0FFFFFFFu;
}

void writeRecordText(void* record, const char* text)
{
    // The table cuts its texts to fit at a character boundary already; the
    // bound here only keeps a write that could never be right inside the area.
    char* area = static_cast<char*>(record) + sizeof(int32_t);
    size_t length = strnlen(text, host::SCRIPT_TEXT_CAPACITY - 1);
    std::memcpy(area, text, length);
    area[length] = '\0';
}

extern "C" void applyScriptTranslation(void* record, uint32_t selector)
{
    if (!record || !selectorTranslates(selector))
        return;
    int32_t id;
    std::memcpy(&id, record, sizeof id);
    const char* text = findTranslation(id);
    if (diag::harvestOn) {
        const char* line = static_cast<const char*>(record) + sizeof(int32_t);
        // An empty text (a spreadsheet's untranslated cell) blanks the line:
        // the translator still has it to do.
        diag::harvestLine(id, line, strnlen(line, host::SCRIPT_TEXT_CAPACITY), text != nullptr && *text != '\0');
    }
    if (text)
        writeRecordText(record, text);
}

void installScriptTextHook()
{
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    scriptTextRoutine = base + host::SCRIPT_TEXT_ROUTINE;
    DetourTransactionBegin();
    DetourAttach(&scriptTextRoutine, reinterpret_cast<void*>(scriptTextHook));
    DetourTransactionCommit();
}
