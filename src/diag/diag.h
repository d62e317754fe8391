#pragma once
// The translator's switches: BELQUIN_TW.LOG (a log of the start-up and of
// what fails afterwards), BELQUIN_TW.HARVEST (each script line the game
// fetches, once), BELQUIN_TW.LIVE (the table is STRINGS.JSON beside the
// game, reloaded when it is saved) and BELQUIN_TW.IDS (each line shown with
// its id). All are files the player creates beside the game executable;
// without them nothing is created or written, and every entry point below
// costs one test of a flag that never changes after attach.
//
// Nothing here changes what the module does: a log or harvest that cannot
// be written is dropped silently.
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <string>

namespace diag {

// Set by openSwitches at attach, before any hook exists; constant after.
extern bool logOn;
extern bool harvestOn;
extern bool liveOn;
extern bool idsOn;

// The path of `name` in the game executable's folder (not the current
// folder, which a shortcut may set anywhere); empty if it does not fit.
std::wstring besideGame(const wchar_t* name);

// Looks for the two files beside the game executable and opens those that
// exist for appending; writes the log's header. Safe under the loader lock:
// no thread is started and nothing is waited for.
void openSwitches(HINSTANCE module);

void writeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
template <class... Args>
inline void log(const char* format, Args... args)
{
    if (logOn)
        writeLog(format, args...);
}

// Brackets one install step: the hook layer's results on this thread in
// between become the step's line ("attached", or which attach failed and
// why). `whyNothing` explains a step that tried no hook at all.
void beginStep(const char* name);
void endStep(const char* whyNothing);

// From the script text hook, on the game's thread: queues the line for the
// writer thread unless its id was harvested before. Never touches the disk.
void harvestLine(int32_t id, const char* text, size_t length, bool translated);

// At process detach: writes what the writer thread did not get to.
void flushHarvest();

}  // namespace diag
