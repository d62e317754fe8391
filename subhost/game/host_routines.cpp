// The bodies of the game's two routines. Each reports what it received, so
// a test can tell whether a hook in front of it passed the call on exactly.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "game/host_image.h"
#include "game/host_state.h"
#include "game/transcript.h"

namespace {
// Counts every call to hostFullScreen; it is atomic so calls on several threads are each counted.
std::atomic<long> fullScreenCalls{0};
}

long hostFullScreenCalls() { return fullScreenCalls; }

// Per thread, so one thread's silent loop of fetches does not hide the events of another.
thread_local bool quietScriptText = false;

// Looks up the line named by edx and copies it into the record, cut to SCRIPT_TEXT_CAPACITY - 1
// bytes and always NUL-terminated. An unknown id leaves empty text but still sets textId and
// computes the result.
extern "C" uint32_t hostScriptText(ScriptTextRecord* record, uint32_t edx, uint32_t selector,
                                   uint32_t arg4)
{
    // Saved and restored at both exits, so writing the event leaves the caller's last error as it
    // was.
    DWORD error = GetLastError();
    int32_t id = static_cast<int32_t>(edx);
    const std::string* line = findScriptLine(id);
    record->textId = id;
    size_t n = 0;
    if (line) {
        n = std::min<size_t>(line->size(), host::SCRIPT_TEXT_CAPACITY - 1);
        std::memcpy(record->text, line->data(), n);
    }
    record->text[n] = 0;
    uint32_t result = scriptTextResult(reinterpret_cast<uintptr_t>(record), edx, selector, arg4);
    if (quietScriptText) {
        SetLastError(error);
        return result;
    }
    Event("host_script_text")
        .num("record", reinterpret_cast<uintptr_t>(record))
        .num("edx", edx)
        .num("selector", selector)
        .num("arg4", arg4)
        .flag("found", line != nullptr)
        .num("result", result)
        .emit();
    SetLastError(error);
    return result;
}

extern "C" uint32_t hostFullScreen(void* object)
{
    DWORD error = GetLastError();
    ++fullScreenCalls;
    Event("host_fullscreen")
        .num("object", reinterpret_cast<uintptr_t>(object))
        .num("result", HOST_FULLSCREEN_ANSWER)
        .emit();
    SetLastError(error);
    return HOST_FULLSCREEN_ANSWER;
}
