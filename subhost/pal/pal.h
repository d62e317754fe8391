#pragma once
// The substitute engine module PAL.DLL: the three exports the patch hooks,
// with the engine's calling conventions (every argument on the stack,
// removed by the caller), and one extra export through which the substitute
// game hears what the engine was asked.
#include <windows.h>
#include <cstdint>

extern "C" {

// Opens `path` for reading. a2..a5 are the engine's own arguments: desired
// access, share mode, creation disposition, flags and attributes (0 picks
// GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL).
// On success info holds 0, size, size and the handle is returned; on failure
// info holds GetLastError(), 0, 0 and INVALID_HANDLE_VALUE is returned.
HANDLE PalFileCreateEx(const char* path, uint32_t a2, uint32_t a3, uint32_t a4,
                       uint32_t a5, uint32_t* info);

// Moves the file pointer of `file` by the 64-bit distance (low, high) with
// `method` (FILE_BEGIN, FILE_CURRENT, FILE_END); the new position goes to
// newPosition when that is not null. True on success.
bool PalFileSetFilePointer(HANDLE file, uint32_t low, int32_t high,
                           int64_t* newPosition, uint32_t method);

// Plays a movie: here it only reports what it was asked. The result is
// derived from every argument (see subhost/README.md).
uint32_t PalVideoPlay(const char* name, uint32_t a2, uint32_t a3);

// Observer of engine calls: call name, the text argument (or null), and
// 32-bit values whose meaning depends on the call (see the README).
typedef void (*PalObserver)(const char* call, const char* text,
                            const uint32_t* values, int count);
void PalSubhostObserve(PalObserver observer);

}
