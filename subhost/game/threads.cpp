#include "game/threads.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>

namespace {
std::vector<uint32_t> before;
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
