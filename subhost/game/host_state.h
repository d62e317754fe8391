#pragma once
// State the scenario sets and the game's routines read.
#include <windows.h>

#include <cstdint>
#include <string>

// What the game's own full-screen routine answers ("FULL").
constexpr uint32_t HOST_FULLSCREEN_ANSWER = 0x46554C4C;

// The script text routine's result, from all four of its inputs.
constexpr uint32_t scriptTextResult(uint32_t record, uint32_t edx, uint32_t selector, uint32_t arg4)
{
    return record ^ (edx * 0x9E3779B1u) ^ ((selector << 11) | (selector >> 21)) ^
           ((arg4 << 23) | (arg4 >> 9));
}

void setScriptLine(int32_t id, const std::string& text);
const std::string* findScriptLine(int32_t id);
long hostFullScreenCalls();
// Set by a thread around fetches of its own that write no event (a loop).
extern thread_local bool quietScriptText;

// The patch module as the game loaded it (null when it did not).
extern HMODULE patchModule;
// The patch that load_patch loads when it names none (--patch, or
// belquin_tw.dll beside the game).
extern std::string defaultPatchPath;
