/*
 * Turns what the start-up steps left behind into log lines: the code page and whether Wine hosts
 * it, the private font record, the byte patches in the game and engine images, the pack's source
 * and entry count, and a summary of the translation table. Each report returns at once when logOn
 * is off, and otherwise reads only state an earlier step has set, so reportFont follows
 * loadPrivateFont, reportPack follows the file redirection and reportTable follows the table load.
 * ANSI and wide text is converted to UTF-8 before it goes into a line.
 */
#include "entry/startup_report.h"

#include <cstring>
#include <string>
#include <vector>

#include "diag/code_page_note.h"
#include "diag/diag.h"
#include "text/table_summary.h"
#include "hostif/host_items.h"
#include "font/font.h"
#include "host/code_patch.h"
#include "pack/pack_diagnosis.h"
#include "redirect/redirect.h"
#include "text/ansi_encoding.h"
#include "text/live_table.h"
#include "text/pack_file.h"
#include "text/text.h"

namespace diag {

namespace {

const char PACK_FILE[] = "BELQUIN_TW.PCK";

std::string wideToUtf8(const wchar_t* text)
{
    const int m = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The measuring call counts the terminator, and the buffer is never smaller than one byte;
    // once filled, the string is cut at its first NUL, so the terminator the conversion wrote is
    // not part of its length.
    std::string out(static_cast<size_t>(m > 0 ? m : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], m, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string ansiToUtf8(const char* text)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    // When the measuring call fails, the ANSI bytes go into the log unconverted rather than being
    // dropped.
    if (n <= 0)
        return text;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
    return wideToUtf8(wide.c_str());
}

// Whether [at, at + count) is committed, readable memory.
bool readable(const uint8_t* at, size_t count)
{
    const uint8_t* end = at + count;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (!VirtualQuery(at, &info, sizeof info) || info.State != MEM_COMMIT ||
            (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0)
            return false;
        // Each VirtualQuery answers for the whole region that holds at, so the walk jumps to that
        // region's end. A range that spans two regions passes only if both are committed and
        // accessible, and a zero count passes at once.
        at = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize;
    }
    return true;
}

// Looks again at the pack reportPack could not find in use: an embedded one is read straight from
// the module's resource, and a loose one is opened again from the current folder. An empty answer
// leaves the wording to the caller.
std::string whyPackRefused(HINSTANCE module, bool embedded)
{
    if (embedded) {
        HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1001), MAKEINTRESOURCEA(10));
        HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        if (!bytes)
            return "the resource cannot be loaded";
        return MyPack::diagnosePack(static_cast<const uint8_t*>(bytes), SizeofResource(module, resource));
    }
    HANDLE file = CreateFileA(PACK_FILE, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // GetLastError is read before any other call can overwrite it.
    if (file == INVALID_HANDLE_VALUE)
        return "it cannot be opened (error " + std::to_string(GetLastError()) + ")";
    // Mapped as the reader maps it: only the part that holds the index.
    const auto pack = MyPack::PackFile::Open(PACK_FILE);
    std::string reason = pack ? MyPack::diagnosePackFile(*pack) : "its size cannot be read";
    CloseHandle(file);
    return reason;
}

}  // namespace

void reportCodePage()
{
    if (!logOn)
        return;
    // Wine's ntdll exports its version; Windows' has no such export.
    using WineVersionFn = const char*(__cdecl*)();
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto wineVersion = reinterpret_cast<WineVersionFn>(
        reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "wine_get_version") : nullptr));
    // On Windows wineVersion stays null, and codePageNote is given a null version.
    log("%s", codePageNote(GetACP(), wineVersion ? wineVersion() : nullptr).c_str());
}

void reportFont(bool fileRead)
{
    if (!logOn)
        return;
    const PrivateFontReport& r = privateFontReport;
    const UINT codePage = GetACP();
    std::string why;
    // The causes are tested in the order registration goes, so only the earliest one is named: a
    // file that was read but whose name was not found reports the name, even if GDI would also
    // have refused it.
    if (!fileRead)
        why = describeFontProblem(FontProblem::NoFile, r.nameStatus, r.layout, codePage);
    else if (r.nameStatus != FaceNameStatus::Found)
        why = describeFontProblem(FontProblem::Name, r.nameStatus, r.layout, codePage);
    else if (r.pathTooLong)
        why = "its full path is longer than MAX_PATH";
    else if (r.fontsAdded <= 0)
        why = describeFontProblem(FontProblem::GdiRefused, r.nameStatus, r.layout, codePage);
    else if (!privateFont.registered)
        why = describeFontProblem(FontProblem::NotRealized, r.nameStatus, r.layout, codePage);
    // Each face asked for and what GDI drew for it; the last one is the
    // registered face when there is one.
    std::string asked;
    // A registered font's last attempt is the one that worked, so it is left out of the refused
    // list. For example, three attempts give two refused names when the font is registered and all
    // three when it is not.
    const uint32_t refused = privateFont.registered ? r.attemptCount - 1 : r.attemptCount;
    for (uint32_t i = 0; i < refused; ++i)
        asked += std::string(i ? ", " : "") + "\"" + ansiToUtf8(r.attempts[i].asked) + "\" gives \"" +
                 wideToUtf8(r.attempts[i].realized) + "\"";
    if (!privateFont.registered) {
        if (!asked.empty())
            why += " (" + asked + ")";
        log("font: FONT.TTF not registered: %s; fonts use SimHei", why.c_str());
        return;
    }
    std::string line = "font: FONT.TTF registered, face \"" + ansiToUtf8(privateFont.faceName) + "\"";
    const std::string realized = wideToUtf8(r.attempts[r.attemptCount - 1].realized);
    // GDI's name for the face is added only when it differs from the registered name, with both
    // compared as UTF-8.
    if (realized != ansiToUtf8(privateFont.faceName))
        line += ", which GDI reports as \"" + realized + "\"";
    if (r.layout.kind == FontFileKind::Collection)
        line += "; font " + std::to_string(r.font) + " of a collection of " + std::to_string(r.layout.fontCount);
    if (!asked.empty())
        line += "; GDI realized no earlier name: " + asked;
    log("%s", line.c_str());
}

void reportGamePatches()
{
    if (!logOn)
        return;
    const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
    const size_t count = sizeof host::GAME_PATCHES / sizeof host::GAME_PATCHES[0];
    // firstFailed starts at count, which no index reaches, and keeps the first miss. For example,
    // with five patches and the third not in place, the log reads 4 of 5 written, number 3.
    size_t inPlace = 0, firstFailed = count;
    for (size_t i = 0; i < count; ++i) {
        const host::FillPatch& patch = host::GAME_PATCHES[i];
        const uint8_t* at = base + patch.offset;
        // A patch counts as written only when its whole range is readable and every byte holds the
        // patch's value; the byte loop stops at the first mismatch and never reads an unreadable
        // range.
        bool ok = readable(at, patch.count);
        for (uint32_t k = 0; ok && k < patch.count; ++k)
            ok = at[k] == patch.value;
        if (ok)
            ++inPlace;
        else if (firstFailed == count)
            firstFailed = i;
    }
    if (firstFailed == count)
        log("game byte patches: all %u written", static_cast<unsigned>(count));
    else
        log("game byte patches: %u of %u written; the first that failed is number %u (game +0x%X, %u "
            "bytes of 0x%02X)",
            static_cast<unsigned>(inPlace), static_cast<unsigned>(count), static_cast<unsigned>(firstFailed + 1),
            host::GAME_PATCHES[firstFailed].offset, host::GAME_PATCHES[firstFailed].count,
            host::GAME_PATCHES[firstFailed].value);
}

void reportEnginePatch(HMODULE engine)
{
    if (!logOn)
        return;
    if (!engine) {
        log("engine routine: PAL.DLL is not loaded; nothing patched");
        return;
    }
    const auto* at = reinterpret_cast<const uint8_t*>(engine) + host::ENGINE_PATCH_ROUTINE;
    // The routine carries the engine global's address as relocated for where
    // the engine was loaded, so compare with the bytes made for that base.
    const auto routine = engineRoutineFor(reinterpret_cast<uintptr_t>(engine));
    // readable is checked first, so memcmp never touches an unmapped page; either failure is
    // logged as not written.
    const bool ok = readable(at, routine.size()) && std::memcmp(at, routine.data(), routine.size()) == 0;
    log(ok ? "engine routine: written at PAL.DLL +0x%X (%u bytes)"
           : "engine routine: NOT written at PAL.DLL +0x%X (%u bytes): the memory could not be changed",
        host::ENGINE_PATCH_ROUTINE, static_cast<unsigned>(routine.size()));
}

void reportPack(HINSTANCE module)
{
    if (!logOn)
        return;
    // Whenever the module carries the resource the line names the embedded pack, so a
    // BELQUIN_TW.PCK in the folder is then not mentioned.
    const bool embedded = FindResourceA(module, MAKEINTRESOURCEA(1001), MAKEINTRESOURCEA(10)) != nullptr;
    const char* source = embedded ? "embedded in the module" : "BELQUIN_TW.PCK in the current folder";
    // A null pack is either absent or refused; the two are told apart by whether any source
    // exists.
    if (pack) {
        const size_t entries = pack->Entries().size();
        log("pack: %s, %u %s", source, static_cast<unsigned>(entries), entries == 1 ? "entry" : "entries");
    } else if (!embedded && GetFileAttributesA(PACK_FILE) == INVALID_FILE_ATTRIBUTES) {
        log("pack: none (none embedded, no BELQUIN_TW.PCK in the current folder); the game reads its own files");
    } else {
        std::string reason = whyPackRefused(module, embedded);
        // An empty diagnosis means the pack's bytes looked sound, so the reader's own failure is
        // the likely cause.
        if (reason.empty())
            reason = "the reader could not take it (out of memory?)";
        log("pack: %s refused: %s; the game reads its own files", source, reason.c_str());
    }
}

void reportTable()
{
    if (!logOn)
        return;
    // STRINGS.JSON beside the game takes the place of the pack's table, so it alone is summarized.
    if (tableFromLooseFile) {
        std::vector<char> json;
        readLiveTableFile(json, false);
        const TableSummary summary = summarizeTable(json.data(), json.size(), systemAnsiEncoding());
        log("table: STRINGS.JSON beside the game: %s", describeTable(summary).c_str());
        return;
    }
    // With live translation on, the pack's table stands in until a file is saved beside the game.
    if (diag::liveOn)
        log("table: no STRINGS.JSON beside the game yet; the pack's is loaded until one is saved");
    if (!pack) {
        log("table: no pack, so no STRINGS.JSON; only the built-in text is loaded");
        return;
    }
    std::vector<char> json;
    EntryHandle entry = nullptr;
    if (openPackFile("STRINGS.JSON", &entry)) {
        uint32_t size = 0;
        const uint8_t* data = nullptr;
        // An entry that opens with size zero or no data leaves json empty, and the handle is
        // closed whenever the open succeeded.
        if (getPackFileSize(&entry, &size) && getPackFileData(&entry, &data) && size && data)
            json.assign(data, data + size);
        closePackFile(&entry);
    }
    // The load reads an entry that does not open as empty; the log tells
    // the damage from an entry that is not there.
    if (json.empty() && pack->HasEntry("STRINGS.JSON")) {
        const std::string why = MyPack::whyEntryDoesNotOpen(*pack, "STRINGS.JSON");
        // An empty reason means the entry opens but holds no bytes.
        if (why.empty())
            log("table: STRINGS.JSON in the pack is empty; only the built-in text is loaded");
        else
            log("table: STRINGS.JSON is in the pack but does not open (%s); only the built-in text is loaded",
                why.c_str());
        return;
    }
    // The summary decodes the table in the system's ANSI encoding, the same one the hooks use for
    // text.
    const TableSummary summary = summarizeTable(json.data(), json.size(), systemAnsiEncoding());
    log("table: %s", describeTable(summary).c_str());
}

}  // namespace diag
