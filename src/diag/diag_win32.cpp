// The switch files, the log's serialised writes, the install-step observer
// and the harvest's writer thread.
#include "diag/diag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/immortal.h"
#include "common/last_error.h"
#include "diag/harvest_queue.h"
#include "diag/log_sink.h"
#include "diag/pe_base.h"
#include "hook/hook.h"

#ifndef PALPATCH_HARVEST_CODEPAGE
#define PALPATCH_HARVEST_CODEPAGE 932
#endif
#ifndef PALPATCH_VERSION
#define PALPATCH_VERSION "unknown"
#endif

namespace diag {

bool logOn = false;
bool harvestOn = false;
bool liveOn = false;
bool idsOn = false;

namespace {

// Hooks may report after the module's detach, when ordinary statics are
// gone; these never are.
Immortal<LogSink> sink;
Immortal<HarvestQueue> queue;
SRWLOCK logLock = SRWLOCK_INIT;
SRWLOCK queueLock = SRWLOCK_INIT;
HANDLE logFile = INVALID_HANDLE_VALUE;
HANDLE harvestFile = INVALID_HANDLE_VALUE;
HANDLE harvestWake = nullptr;
std::atomic<bool> writerStarted{false};

std::string toUtf8(const wchar_t* text, int length)
{
    std::string out;
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return out;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace

std::wstring besideGame(const wchar_t* name)
{
    wchar_t path[2048];
    const DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (n == 0 || n >= sizeof path / sizeof path[0])
        return {};
    std::wstring folder(path, n);
    const size_t slash = folder.find_last_of(L"\\/");
    folder.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return folder + name;
}

namespace {

// A switch that only needs to be there: a file (not a folder) of that name.
bool switchPresent(const wchar_t* name)
{
    const std::wstring path = besideGame(name);
    const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool writeAll(HANDLE file, const char* bytes, size_t size)
{
    DWORD written = 0;
    return WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

bool writeToLog(void*, const char* bytes, size_t size)
{
    return writeAll(logFile, bytes, size);
}

// Opens an existing switch file for appending; INVALID_HANDLE_VALUE when it
// is absent or cannot be written (read-only, locked). A file whose last
// line a killed game cut short gets a line break first, so the next line
// does not run into it. *size is the file's size afterwards.
HANDLE openSwitchFile(const wchar_t* name, uint64_t* size)
{
    const std::wstring path = besideGame(name);
    if (path.empty())
        return INVALID_HANDLE_VALUE;
    // A file marked read-only is the player saying no; an administrator's
    // handle (or Wine run by root) might otherwise write it anyway.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return INVALID_HANDLE_VALUE;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(file, &length)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    *size = static_cast<uint64_t>(length.QuadPart);
    if (*size != 0) {
        LARGE_INTEGER last{};
        last.QuadPart = length.QuadPart - 1;
        char byte = 0;
        DWORD got = 0;
        if (SetFilePointerEx(file, last, nullptr, FILE_BEGIN) && ReadFile(file, &byte, 1, &got, nullptr) &&
            got == 1 && byte != '\n') {
            if (!writeAll(file, "\n", 1)) {
                CloseHandle(file);
                return INVALID_HANDLE_VALUE;
            }
            ++*size;
        }
    }
    return file;
}

std::string moduleLabel(HMODULE module, const char* fallback)
{
    if (!module)
        return std::string(fallback) + " not loaded";
    wchar_t path[1024];
    const DWORD n = GetModuleFileNameW(module, path, sizeof path / sizeof path[0]);
    std::string label = fallback;
    uint32_t preferred = 0;
    bool known = false;
    if (n != 0 && n < sizeof path / sizeof path[0]) {
        const wchar_t* base = path;
        for (const wchar_t* p = path; *p; ++p)
            if (*p == L'\\' || *p == L'/')
                base = p + 1;
        label = toUtf8(base, -1);
        if (!label.empty() && label.back() == '\0')
            label.pop_back();
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            uint8_t head[4096];
            DWORD got = 0;
            known = ReadFile(file, head, sizeof head, &got, nullptr) &&
                    preferredImageBase(head, got, &preferred);
            CloseHandle(file);
        }
    }
    const auto actual = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module));
    char text[160];
    if (!known)
        std::snprintf(text, sizeof text, " at 0x%08X (preferred base unknown)", actual);
    else if (preferred == actual)
        std::snprintf(text, sizeof text, " at 0x%08X (its preferred base)", actual);
    else
        std::snprintf(text, sizeof text, " at 0x%08X (relocated: it prefers 0x%08X)", actual, preferred);
    return label + text;
}

void writeHeader()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char time[64];
    std::snprintf(time, sizeof time, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    const std::string game = moduleLabel(GetModuleHandleW(nullptr), "game executable");
    const std::string engine = moduleLabel(GetModuleHandleA("PAL.DLL"), "PAL.DLL");
    writeLog("belquin_tw %s log, started %s; code page %u; %s; %s", PALPATCH_VERSION, time, GetACP(),
             game.c_str(), engine.c_str());
}

// The install step being bracketed, fed by the hook layer's observer. Steps
// run one after another (attach, then the late start-up, then the start-up
// thread), so one record serves; results from other threads are not its.
struct Step {
    const char* name = nullptr;
    int begins = 0;
    int attaches = 0;
    int attachFailures = 0;
    int firstFailure = 0;  // 1-based attach number
    long firstError = 0;
    long commitError = 0;
};
Step step;
// The thread whose step is open, 0 between steps. Only that thread touches
// `step`; any other thread's transaction sees a different id and leaves.
std::atomic<DWORD> stepThread{0};

void observe(DetourStep kind, long result)
{
    if (stepThread.load(std::memory_order_acquire) != GetCurrentThreadId())
        return;
    switch (kind) {
    case DetourStep::Begin:
        if (result == 0)
            ++step.begins;
        break;
    case DetourStep::Attach:
        ++step.attaches;
        if (result != 0 && step.attachFailures++ == 0) {
            step.firstFailure = step.attaches;
            step.firstError = result;
        }
        break;
    case DetourStep::Commit:
        if (result != 0 && step.commitError == 0 && step.attachFailures == 0)
            step.commitError = result;
        break;
    case DetourStep::Abort:
        break;
    }
}

const char* meaningOf(long error)
{
    switch (error) {
    case ERROR_INVALID_HANDLE: return "the function to hook was not found";
    case ERROR_INVALID_OPERATION: return "another hook transaction was open, or two hooks overlap";
    case ERROR_NOT_ENOUGH_MEMORY: return "no memory for the trampoline";
    case ERROR_INVALID_BLOCK: return "the routine's first instructions cannot be moved";
    case ERROR_INVALID_PARAMETER: return "no hook function";
    default: return "the system refused to change the code's protection";
    }
}

std::string decodeSource(const std::string& bytes)
{
    if (bytes.empty())
        return {};
    const int length = static_cast<int>(bytes.size());
    UINT codePage = PALPATCH_HARVEST_CODEPAGE;
    int n = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    if (n <= 0) {
        // The build's code page is not installed here: the game's own is
        // the best remaining guess.
        codePage = CP_ACP;
        n = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    }
    if (n <= 0)
        return bytes;  // harvestLine turns what is not UTF-8 into U+FFFD
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), length, &wide[0], n);
    return toUtf8(wide.data(), n);
}

// Set once the file has reached its limit: the game's thread then stops
// at the flag, without the lock.
std::atomic<bool> harvestStopped{false};

void noteHarvestStopped()
{
    if (!harvestStopped.exchange(true))
        log("run time: BELQUIN_TW.HARVEST reached its %u MiB limit; no more lines are harvested",
            static_cast<unsigned>(HarvestQueue::FILE_LIMIT >> 20));
}

void writeHarvested(const HarvestItem& item, bool locked)
{
    try {
        const std::string line = ::harvestLine(item.id, decodeSource(item.text), item.translated);
        if (!locked)
            AcquireSRWLockExclusive(&queueLock);
        const bool admitted = queue->chargeFile(line.size());
        if (!locked)
            ReleaseSRWLockExclusive(&queueLock);
        if (!admitted) {
            // At detach (locked) the log's lock may be held by a thread the
            // process's end stopped: no line then.
            if (locked)
                harvestStopped.store(true);
            else
                noteHarvestStopped();
            return;
        }
        writeAll(harvestFile, line.data(), line.size());
    } catch (const std::bad_alloc&) {
    }
}

bool takeNext(HarvestItem& item)
{
    AcquireSRWLockExclusive(&queueLock);
    const bool got = queue->take(item);
    ReleaseSRWLockExclusive(&queueLock);
    return got;
}

DWORD WINAPI harvestWriter(LPVOID)
{
    for (;;) {
        if (WaitForSingleObject(harvestWake, INFINITE) != WAIT_OBJECT_0)
            return 0;
        HarvestItem item;
        while (takeNext(item))
            writeHarvested(item, false);
    }
}

}  // namespace

void openSwitches(HINSTANCE)
{
    uint64_t size = 0;
    logFile = openSwitchFile(L"BELQUIN_TW.LOG", &size);
    if (logFile != INVALID_HANDLE_VALUE) {
        sink->start(size, writeToLog, nullptr);
        logOn = sink->active();
        if (logOn) {
            detourObserver = observe;
            writeHeader();
        }
    }
    harvestFile = openSwitchFile(L"BELQUIN_TW.HARVEST", &size);
    if (harvestFile != INVALID_HANDLE_VALUE) {
        queue->startFile(size);
        harvestWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        harvestOn = harvestWake != nullptr;
    }
    liveOn = switchPresent(L"BELQUIN_TW.LIVE");
    idsOn = switchPresent(L"BELQUIN_TW.IDS");
    if (logOn) {
        writeLog("harvest: %s", harvestOn ? "on, to BELQUIN_TW.HARVEST" : "off");
        if (liveOn)
            writeLog("live translation: on; STRINGS.JSON beside the game is the table, reloaded when it is saved");
        if (idsOn)
            writeLog("ids: on; each line the game fetches by id is shown with its id in front");
    }
}

void writeLog(const char* format, ...)
{
    if (!logOn)
        return;
    LastErrorKeeper keep;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char line[1024];
    int at = std::snprintf(line, sizeof line, "%02u:%02u:%02u.%03u ", now.wHour, now.wMinute, now.wSecond,
                           now.wMilliseconds);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line + at, sizeof line - at, format, args);
    va_end(args);
    if (n < 0)
        return;
    const size_t length = std::strlen(line);
    AcquireSRWLockExclusive(&logLock);
    sink->append(std::string_view(line, length));
    ReleaseSRWLockExclusive(&logLock);
}

void beginStep(const char* name)
{
    if (!logOn)
        return;
    step = Step{};
    step.name = name;
    stepThread.store(GetCurrentThreadId(), std::memory_order_release);
}

void endStep(const char* whyNothing)
{
    if (!logOn || stepThread.load(std::memory_order_acquire) != GetCurrentThreadId())
        return;
    stepThread.store(0, std::memory_order_release);
    const Step s = step;
    if (s.begins == 0 && s.attaches == 0)
        writeLog("%s: not installed: %s", s.name, whyNothing);
    else if (s.attachFailures != 0)
        writeLog("%s: hook %d of %d not attached: error %ld, %s%s", s.name, s.firstFailure, s.attaches,
                 s.firstError, meaningOf(s.firstError),
                 s.attachFailures < s.attaches ? " (hooks in their own transactions attached)" : "");
    else if (s.commitError != 0)
        writeLog("%s: not attached: the commit failed with error %ld", s.name, s.commitError);
    else if (s.attaches > 1)
        writeLog("%s: attached (%d hooks)", s.name, s.attaches);
    else
        writeLog("%s: attached", s.name);
}

void harvestLine(int32_t id, const char* text, size_t length, bool translated)
{
    if (!harvestOn || harvestStopped.load(std::memory_order_relaxed))
        return;
    LastErrorKeeper keep;
    AcquireSRWLockExclusive(&queueLock);
    const uint64_t droppedBefore = queue->dropped();
    const bool queued = queue->offer(id, text, length, translated);
    const bool firstDrop = droppedBefore == 0 && queue->dropped() != 0;
    ReleaseSRWLockExclusive(&queueLock);
    if (firstDrop)
        log("run time: the harvest's queue is full (%u lines or %u KiB wait for its writer); lines first "
            "fetched while it is full are not harvested",
            static_cast<unsigned>(HarvestQueue::MAX_PENDING_LINES),
            static_cast<unsigned>(HarvestQueue::MAX_PENDING_BYTES >> 10));
    if (!queued)
        return;
    // Started by the first line rather than at attach: DllMain may not wait
    // for a thread, and a process that never fetches a line needs none.
    if (!writerStarted.exchange(true)) {
        HANDLE writer = CreateThread(nullptr, 0, harvestWriter, nullptr, 0, nullptr);
        if (writer)
            CloseHandle(writer);
    }
    SetEvent(harvestWake);
}

void flushHarvest()
{
    if (!harvestOn)
        return;
    // At process exit the writer was stopped wherever it stood; if that was
    // inside the lock, what it held is lost, and waiting would never end.
    if (!TryAcquireSRWLockExclusive(&queueLock))
        return;
    HarvestItem item;
    while (queue->take(item))
        writeHarvested(item, true);
    ReleaseSRWLockExclusive(&queueLock);
}

}  // namespace diag
