/*
 * Implements the engine exports with the stack-argument conventions declared in the header: the
 * file open and seek calls pass through to the Win32 file API, and the movie call only folds its
 * arguments into a number. Each export then hands its call name, any text argument and a row of
 * 32-bit values to the one observer registered through PalSubhostObserve, if there is one. The
 * file calls save GetLastError right after the Win32 call and restore it after the observer
 * returns, so the caller sees the file call's error and not one left by the observer. DllMain
 * prepares the engine's global object on process attach and reports thread attach, thread detach
 * and process detach.
 */
#include "pal/pal.h"

#include <cstring>

extern "C" {
extern unsigned char palGlobalObject[];
extern void* palGlobalPointer;
}

namespace {

// Null until PalSubhostObserve sets it; each later call replaces it, so only the most recent
// observer hears calls.
PalObserver observer = nullptr;

void report(const char* call, const char* text, const uint32_t* values, int count)
{
    if (observer)
        observer(call, text, values, count);
}

// Keeps the low 32 bits of a pointer or HANDLE, which is the whole value on 32-bit Windows.
uint32_t u32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

extern "C" {

void PalSubhostObserve(PalObserver o) { observer = o; }

HANDLE PalFileCreateEx(const char* path, uint32_t a2, uint32_t a3, uint32_t a4,
                       uint32_t a5, uint32_t* info)
{
    // A zero in a2..a5 selects the default, so PalFileCreateEx(path, 0, 0, 0, 0, info) opens an
    // existing file for shared reading.
    HANDLE file = CreateFileA(path, a2 ? a2 : GENERIC_READ, a3 ? a3 : FILE_SHARE_READ, nullptr,
                              a4 ? a4 : OPEN_EXISTING, a5 ? a5 : FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = GetLastError();
    if (info) {
        if (file == INVALID_HANDLE_VALUE) {
            info[0] = error;
            info[1] = info[2] = 0;
        } else {
            // With a null high word only the low 32 bits of the size are returned; the same value
            // goes into both info[1] and info[2].
            DWORD size = GetFileSize(file, nullptr);
            info[0] = 0;
            info[1] = info[2] = size;
        }
    }
    // Reported order: the four engine arguments, the info pointer, then the handle returned.
    const uint32_t values[] = {a2, a3, a4, a5, u32(info), u32(file)};
    report("PalFileCreateEx", path, values, 6);
    SetLastError(error);
    return file;
}

bool PalFileSetFilePointer(HANDLE file, uint32_t low, int32_t high, int64_t* newPosition,
                           uint32_t method)
{
    LARGE_INTEGER distance;
    // low and high form one signed 64-bit distance: low = 0x10, high = -1 gives
    // 0xFFFFFFFF00000010, that is 16 - 2^32 bytes back from the origin.
    distance.LowPart = low;
    distance.HighPart = high;
    LARGE_INTEGER position{};
    BOOL ok = SetFilePointerEx(file, distance, &position, method);
    DWORD error = GetLastError();
    // On failure *newPosition is left as it was.
    if (ok && newPosition)
        *newPosition = position.QuadPart;
    // high is reported as its bit pattern, so -1 arrives as 0xFFFFFFFF.
    const uint32_t values[] = {u32(file), low, static_cast<uint32_t>(high), u32(newPosition), method,
                               ok ? 1u : 0u};
    report("PalFileSetFilePointer", nullptr, values, 6);
    SetLastError(error);
    return ok != FALSE;
}

uint32_t PalVideoPlay(const char* name, uint32_t a2, uint32_t a3)
{
    // Every argument counts, so a test sees that the name, both further
    // arguments and the stack arrived as the caller placed them.
    uint32_t sum = 0;
    // A null name leaves sum at 0. For "ab", sum = 97, then 97 * 31 + 98 = 3105; with a2 = 1 and
    // a3 = 2 the result is 3105 ^ 3 ^ 10 = 3112, all in wrapping 32-bit arithmetic.
    if (name)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
            sum = sum * 31 + *p;
    uint32_t result = sum ^ (a2 * 3) ^ (a3 * 5);
    const uint32_t values[] = {u32(name), a2, a3, result};
    report("PalVideoPlay", name, values, 4);
    return result;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    const uint32_t tid = GetCurrentThreadId();
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // Clears the 0x400 bytes and publishes their address before any engine code can read
        // through the global pointer.
        std::memset(palGlobalObject, 0, 0x400);
        palGlobalPointer = palGlobalObject;
        break;
    case DLL_THREAD_ATTACH:
        report("thread_attach", nullptr, &tid, 1);
        break;
    case DLL_THREAD_DETACH:
        report("thread_detach", nullptr, &tid, 1);
        break;
    case DLL_PROCESS_DETACH: {
        // The engine is in the process before the patch, so the loader
        // detaches it after the patch: this report shows the loader got
        // past the patch's detach.
        const uint32_t ending = reserved != nullptr;
        // reserved is non-null when the process is terminating and null when the module is
        // unloaded by FreeLibrary, so 1 means process end.
        report("process_detach", nullptr, &ending, 1);
        break;
    }
    default:
        break;
    }
    // TRUE for every reason, so the load never fails here.
    return TRUE;
}
