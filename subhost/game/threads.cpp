/*
 * Tracks the threads that appear while a full-screen call is watched. beginWatchingThreads takes a
 * sorted snapshot of thread ids and marks how long startedThreads was. Each newThreads call diffs
 * a fresh snapshot against that snapshot and appends unseen ids, opened for waiting, to
 * startedThreads. endWatchingThreads takes one last diff and returns the entries added since the
 * begin. A thread's start module comes from noteThreadStart, which the thread runs as it attaches,
 * or else from asking the thread directly.
 */
#include "game/threads.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <map>

namespace {
// Sorted ids taken when watching began; set_difference needs both lists sorted, and processThreads
// sorts them.
std::vector<uint32_t> before;
// Index in startedThreads where the current watch began, so threads from earlier calls are not
// returned again.
size_t firstStarted = 0;
std::atomic<bool> watching{false};
// newThreads() runs on the calling thread and on any thread that shows a box.
CRITICAL_SECTION lock;
struct LockInit {
    LockInit() { InitializeCriticalSection(&lock); }
} lockInit;
}  // namespace

std::vector<uint32_t> processThreads()
{
    std::vector<uint32_t> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    DWORD self = GetCurrentProcessId();
    for (BOOL ok = Thread32First(snap, &entry); ok; ok = Thread32Next(snap, &entry))
        if (entry.th32OwnerProcessID == self)
            ids.push_back(entry.th32ThreadID);
    CloseHandle(snap);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void beginWatchingThreads()
{
    before = processThreads();
    firstStarted = startedThreads().size();
    watching = true;
}

bool watchingThreads() { return watching; }

std::vector<uint32_t> newThreads()
{
    std::vector<uint32_t> now = processThreads(), added;
    EnterCriticalSection(&lock);
    // Ids in now but not in before; a thread that starts and ends between two snapshots appears in
    // neither.
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    for (uint32_t id : added) {
        auto& seen = startedThreads();
        if (std::none_of(seen.begin(), seen.end(), [&](const StartedThread& t) { return t.id == id; }))
            seen.push_back({id, OpenThread(SYNCHRONIZE, FALSE, id)});
    }
    LeaveCriticalSection(&lock);
    return added;
}

std::vector<uint32_t> endWatchingThreads()
{
    // One last diff, so threads started just before the end are included.
    newThreads();
    watching = false;
    std::vector<uint32_t> ids;
    EnterCriticalSection(&lock);
    for (size_t i = firstStarted; i < startedThreads().size(); ++i)
        ids.push_back(startedThreads()[i].id);
    LeaveCriticalSection(&lock);
    return ids;
}

std::vector<StartedThread>& startedThreads()
{
    static std::vector<StartedThread> threads;
    return threads;
}

namespace {

// Base name of the module holding the start routine of the thread `h`
// ("" when it cannot be told).
std::string startModuleOf(HANDLE h)
{
    using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    // The thread information class for the start address; the query returns status 0 on success.
    const int THREAD_WIN32_START_ADDRESS = 9;
    void* start = nullptr;
    HMODULE module = nullptr;
    // Any failure gives empty text: no handle, no function, a failed query, or an address that
    // lies in no module.
    if (!h || !query || query(h, THREAD_WIN32_START_ADDRESS, &start, sizeof start, nullptr) != 0 ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(start), &module))
        return "";
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    std::string full(path, n);
    size_t cut = full.find_last_of("\\/");
    return cut == std::string::npos ? full : full.substr(cut + 1);
}

// Start modules noted by the threads themselves as they attached; a thread
// that has ended and whose last handle is closed can no longer be asked.
std::map<uint32_t, std::string> attachedStartModules;

}  // namespace

void noteThreadStart()
{
    std::string name = startModuleOf(GetCurrentThread());
    EnterCriticalSection(&lock);
    // A later attach under a reused id overwrites the earlier entry.
    attachedStartModules[GetCurrentThreadId()] = name;
    LeaveCriticalSection(&lock);
}

std::vector<std::string> startModules(const std::vector<uint32_t>& ids)
{
    std::vector<std::string> names;
    for (uint32_t id : ids) {
        // The lock is released before the thread is asked, so a slow query does not hold it.
        EnterCriticalSection(&lock);
        auto noted = attachedStartModules.find(id);
        std::string name = noted == attachedStartModules.end() ? std::string() : noted->second;
        LeaveCriticalSection(&lock);
        // Falls back to asking the thread when nothing was noted or the noted name is empty.
        if (name.empty()) {
            HANDLE h = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
            name = startModuleOf(h);
            if (h)
                CloseHandle(h);
        }
        names.push_back(name);
    }
    return names;
}
