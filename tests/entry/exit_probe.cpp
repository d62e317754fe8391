// A DLL with the module's entry point. Its exit list takes a lock that a
// thread of its own may hold for ever, as the unwinder's lock is held by a
// thread stopped inside an exception when the process ends. What runs is
// written to a file the test reads.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

HANDLE marker = INVALID_HANDLE_VALUE;
SRWLOCK lock = SRWLOCK_INIT;

void note(const char* text)
{
    DWORD written = 0;
    WriteFile(marker, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void exitListEntry()
{
    note("exit list\n");
    AcquireSRWLockExclusive(&lock);
    ReleaseSRWLockExclusive(&lock);
}

DWORD WINAPI holdLock(LPVOID held)
{
    AcquireSRWLockExclusive(&lock);
    SetEvent(static_cast<HANDLE>(held));
    Sleep(INFINITE);
    return 0;
}

}  // namespace

extern "C" __declspec(dllexport) BOOL probeArm(const char* markerPath, BOOL holdTheLock)
{
    marker = CreateFileA(markerPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE || std::atexit(exitListEntry) != 0)
        return FALSE;
    if (!holdTheLock)
        return TRUE;
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = held ? CreateThread(nullptr, 0, holdLock, held, 0, nullptr) : nullptr;
    if (!thread)
        return FALSE;
    CloseHandle(thread);
    return WaitForSingleObject(held, 30000) == WAIT_OBJECT_0;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH)
        note(reserved ? "detach at process end\n" : "detach at unload\n");
    return TRUE;
}
