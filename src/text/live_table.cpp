// The live table's watcher. Editors save in place (truncate, then several
// writes) or write a new file and rename it over the old one, so a change
// in the folder starts a wait until the file has stayed the same for a
// moment and can be opened with writers shut out; then it is read whole
// and reloaded. A save that ends as the one read already does nothing.
#include "text/live_table.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "diag/diag.h"
#include "text/ansi_encoding.h"
#include "text/table_reload.h"
#include "text/text.h"

namespace {

const wchar_t TABLE_FILE[] = L"STRINGS.JSON";
// Larger than any script's table, small enough for the game's address space.
constexpr uint64_t MAX_TABLE_BYTES = uint64_t(256) << 20;
// The file must stay unchanged this long before it is read.
constexpr DWORD QUIET_MS = 200;
constexpr DWORD LOOK_MS = 50;
// Without a change notice the file is still looked at this often, in case
// one is missed (a network folder, a notice the system dropped).
constexpr DWORD IDLE_LOOK_MS = 1000;

// What identifies one save: a rename brings another creation time, a write
// in place another write time or size.
struct Signature {
    bool exists = false;
    uint64_t size = 0;
    FILETIME written{};
    FILETIME created{};

    bool operator==(const Signature& o) const
    {
        return exists == o.exists && size == o.size && std::memcmp(&written, &o.written, sizeof written) == 0 &&
               std::memcmp(&created, &o.created, sizeof created) == 0;
    }
    bool operator!=(const Signature& o) const { return !(*this == o); }
};

// Only the watcher thread touches these after the first load, which runs
// before the watcher starts.
std::wstring* tablePath = nullptr;
Signature loaded;

const std::wstring& path()
{
    if (!tablePath)
        tablePath = new std::wstring(diag::besideGame(TABLE_FILE));
    return *tablePath;
}

Signature signatureOf(const std::wstring& file)
{
    Signature s;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (file.empty() || !GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return s;
    s.exists = true;
    s.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    s.written = data.ftLastWriteTime;
    s.created = data.ftCreationTime;
    return s;
}

enum class Read { Whole, Busy, Missing, TooLarge };

// Reads the file whole with writers shut out (or, `besideWriters`, beside an
// editor that keeps a handle open for writing while it is idle); Busy when
// it cannot be opened so (an editor still writing) or changed while it was
// read.
Read readWhole(const std::wstring& file, const Signature& expected, std::vector<char>& bytes,
               bool besideWriters = false)
{
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | (besideWriters ? FILE_SHARE_WRITE : 0),
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Read::Missing : Read::Busy;
    Read result = Read::Whole;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
        result = Read::Busy;
    } else if (static_cast<uint64_t>(size.QuadPart) > MAX_TABLE_BYTES) {
        result = Read::TooLarge;
    } else {
        try {
            bytes.resize(static_cast<size_t>(size.QuadPart));
        } catch (const std::bad_alloc&) {
            bytes.clear();
            result = Read::TooLarge;
        }
        size_t at = 0;
        while (result == Read::Whole && at < bytes.size()) {
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1u << 20));
            if (!ReadFile(h, bytes.data() + at, want, &got, nullptr) || got == 0)
                result = Read::Busy;
            at += got;
        }
        char extra;
        DWORD got = 0;
        if (result == Read::Whole && ReadFile(h, &extra, 1, &got, nullptr) && got != 0)
            result = Read::Busy;  // grew while it was read
    }
    CloseHandle(h);
    if (result == Read::Whole && signatureOf(file) != expected)
        result = Read::Busy;
    return result;
}

void pauseBriefly()
{
    Sleep(1);
}

double millisecondsSince(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now{}, frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart ? double(now.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart) : 0.0;
}

void reload(const std::vector<char>& json)
{
    static const AnsiEncoding* encoding = new (std::nothrow) AnsiEncoding(systemAnsiEncoding());
    if (!encoding)
        return;
    LARGE_INTEGER start{};
    QueryPerformanceCounter(&start);
    TableLoadFacts facts;
    TableSlip slip;
    switch (reloadTranslations(*TranslationTable, std::string_view(json.data(), json.size()), *encoding,
                               pauseBriefly, facts, slip)) {
    case ReloadResult::Reloaded:
        diag::log("table: STRINGS.JSON reloaded: %u %s, %u %s, %.0f ms", static_cast<unsigned>(facts.members),
                  facts.members == 1 ? "member" : "members", static_cast<unsigned>(facts.texts),
                  facts.texts == 1 ? "text" : "texts", millisecondsSince(start));
        break;
    case ReloadResult::Slip:
        if (slip.located)
            diag::log("table: STRINGS.JSON:%u:%u: %s; the table in force stays", static_cast<unsigned>(slip.at.line),
                      static_cast<unsigned>(slip.at.column), slip.message.c_str());
        else
            diag::log("table: STRINGS.JSON: %s; the table in force stays", slip.message.c_str());
        break;
    case ReloadResult::OutOfMemory:
        diag::log("table: out of memory reloading STRINGS.JSON; the table in force stays");
        break;
    }
}

// Waits until the file has stayed as it is for QUIET_MS; its signature then.
Signature settled(const std::wstring& file)
{
    Signature last = signatureOf(file);
    DWORD quietSince = GetTickCount();
    for (;;) {
        Sleep(LOOK_MS);
        const Signature now = signatureOf(file);
        if (now != last) {
            last = now;
            quietSince = GetTickCount();
        } else if (GetTickCount() - quietSince >= QUIET_MS) {
            return last;
        }
    }
}

DWORD WINAPI watch(LPVOID)
{
    const std::wstring& file = path();
    const size_t slash = file.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : file.substr(0, slash + 1);
    HANDLE notice = FindFirstChangeNotificationW(
        folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
    bool goneLogged = false;
    int busy = 0;
    DWORD wait = 0;  // a save during the first load is looked at at once
    for (;;) {
        if (notice != INVALID_HANDLE_VALUE) {
            if (WaitForSingleObject(notice, wait) == WAIT_OBJECT_0)
                FindNextChangeNotification(notice);
        } else {
            Sleep(wait);
        }
        wait = IDLE_LOOK_MS;
        if (signatureOf(file) == loaded)
            continue;
        const Signature now = settled(file);
        if (now == loaded)
            continue;
        if (!now.exists) {
            if (!goneLogged)
                diag::log("table: STRINGS.JSON beside the game is gone; the table in force stays until it is saved again");
            goneLogged = true;
            loaded = now;
            continue;
        }
        // An editor may hold the file open for writing while it idles: after
        // some eight tries (two seconds and more, each waiting for quiet), a
        // file that stays quiet and reads the same from start to end is
        // taken beside the editor's handle.
        std::vector<char> json;
        const Read read = readWhole(file, now, json, busy >= 8);
        if (read == Read::Busy || read == Read::Missing) {
            ++busy;
            wait = LOOK_MS;  // still being written: look again soon
            continue;
        }
        busy = 0;
        loaded = now;
        goneLogged = false;
        if (read == Read::TooLarge) {
            diag::log("table: STRINGS.JSON is larger than %u MiB or does not fit in memory; the table in force stays",
                      static_cast<unsigned>(MAX_TABLE_BYTES >> 20));
            continue;
        }
        reload(json);
    }
}

}  // namespace

bool readLiveTableFile(std::vector<char>& json, bool forTheLoad)
{
    const std::wstring& file = path();
    for (int attempt = 0; attempt < 50; ++attempt) {
        const Signature now = signatureOf(file);
        if (forTheLoad)
            loaded = now;
        if (!now.exists)
            return false;
        json.clear();
        switch (readWhole(file, now, json)) {
        case Read::Whole:
            return true;
        case Read::Missing:
        case Read::TooLarge:
            json.clear();
            return false;
        case Read::Busy:
            Sleep(LOOK_MS);
            break;
        }
    }
    // Never quiet: the watcher takes it from here.
    json.clear();
    if (forTheLoad)
        loaded = Signature{};
    return false;
}

void startLiveTranslation()
{
    if (!diag::liveOn)
        return;
    if (HANDLE thread = CreateThread(nullptr, 0, watch, nullptr, 0, nullptr))
        CloseHandle(thread);
}
