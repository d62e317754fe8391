#include "text/script_text_hook.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "diag/diag.h"
#include "hostif/host_items.h"
#include "hook/hook.h"
#include "text/ansi_encoding.h"
#include "text/text.h"
#include "text/translation_table.h"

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

void writeRecordWithId(void* record, int32_t id, const char* text, const AnsiEncoding& encoding)
{
    char* area = static_cast<char*>(record) + sizeof(int32_t);
    char line[host::SCRIPT_TEXT_CAPACITY];
    const int written = std::snprintf(line, sizeof line, "#%ld ", static_cast<long>(id));
    const size_t prefix = written > 0 ? static_cast<size_t>(written) : 0;
    // The game's own text is copied aside before the record is written.
    const char* body = text ? text : area;
    const std::string_view whole(body, strnlen(body, host::SCRIPT_TEXT_CAPACITY - 1));
    const size_t length = fitAtCharBoundary(whole, sizeof line - 1 - prefix, encoding);
    std::memcpy(line + prefix, whole.data(), length);
    line[prefix + length] = '\0';
    std::memcpy(area, line, prefix + length + 1);
}

namespace {

// The code page's lead bytes, for cutting a line with its id in front; read
// at attach when the ids switch is on. Hooks outlive the module's statics.
Immortal<AnsiEncoding> idsEncoding;

// The hook's work once the table's text for the line is known.
inline void translateRecord(void* record, int32_t id, const char* text)
{
    if (diag::harvestOn) {
        const char* line = static_cast<const char*>(record) + sizeof(int32_t);
        // An empty text (a spreadsheet's untranslated cell) blanks the line:
        // the translator still has it to do.
        diag::harvestLine(id, line, strnlen(line, host::SCRIPT_TEXT_CAPACITY), text != nullptr && *text != '\0');
    }
    if (diag::idsOn)
        writeRecordWithId(record, id, text, *idsEncoding);
    else if (text)
        writeRecordText(record, text);
}

}  // namespace

extern "C" void applyScriptTranslation(void* record, uint32_t selector)
{
    if (!record || !selectorTranslates(selector))
        return;
    int32_t id;
    std::memcpy(&id, record, sizeof id);
    if (diag::liveOn) {
        // A reload may retire the table: it waits until this read has ended.
        const TranslationRead read(*TranslationTable);
        translateRecord(record, id, read.find(id));
        return;
    }
    translateRecord(record, id, findTranslation(id));
}

void installScriptTextHook()
{
    if (diag::idsOn)
        *idsEncoding = systemAnsiEncoding();
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    scriptTextRoutine = base + host::SCRIPT_TEXT_ROUTINE;
    DetourTransactionBegin();
    DetourAttach(&scriptTextRoutine, reinterpret_cast<void*>(scriptTextHook));
    DetourTransactionCommit();
}
