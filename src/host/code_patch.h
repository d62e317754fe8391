#pragma once
// Fixed bytes written over the loaded images of the game executable and
// PAL.DLL. The bytes they replace are neither read nor compared.
#include <windows.h>
#include <array>
#include <cstddef>
#include <cstdint>

#include "hostif/host_items.h"

// The routine written at PAL.DLL + ENGINE_PATCH_ROUTINE for PAL.DLL loaded at
// `engineBase`: it loads the object pointer stored at engineBase +
// ENGINE_GLOBAL_POINTER (0x10125E1C at the preferred base), sets the
// object's 16-bit field at +0x1C8 to 1 and returns 1, leaving its arguments
// to the caller.
std::array<uint8_t, host::ENGINE_PATCH_SIZE> engineRoutineFor(uintptr_t engineBase);

// Writes each patch at base + offset, in order, whether or not the one
// before it succeeded. Returns how many were written completely.
size_t applyFillPatches(HANDLE process, void* base, const host::FillPatch* patches, size_t count);

// writeProcessBytes, patchGameExecutable and patchEngineModule are declared
// in host/presentation.h.
