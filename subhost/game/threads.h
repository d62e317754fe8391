#pragma once
// Threads of this process, and the ones that appear while the full-screen
// routine is being called.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint32_t> processThreads();  // ids, sorted

// Base names of the modules holding each thread's start routine ("" when it
// cannot be told, e.g. the thread ended before it attached to PAL.DLL and
// nothing holds it any more).
std::vector<std::string> startModules(const std::vector<uint32_t>& ids);

// Called on a new thread as it attaches (PAL.DLL's thread attach): notes its
// start module while the thread can still be asked.
void noteThreadStart();

// Marks the start and end of a full-screen call; between them newThreads()
// lists the threads that did not exist at its start and exist now.
// endWatchingThreads() returns every thread seen appearing during the call,
// also those that ended before its end.
void beginWatchingThreads();
std::vector<uint32_t> newThreads();
bool watchingThreads();
std::vector<uint32_t> endWatchingThreads();

// Threads that appeared during full-screen calls, opened as they were seen
// so that their end can be waited for later.
struct StartedThread {
    uint32_t id;
    HANDLE handle;  // null when it ended before it could be opened
};
std::vector<StartedThread>& startedThreads();
