#pragma once
// Title, quit prompt, opening movie, and the fixed byte patches of the host.
#include <windows.h>
#include <cstddef>
#include <cstdint>

void installTitleHook();
void installQuitPromptHook();
void installMovieHook(HMODULE engineModule);

bool writeProcessBytes(HANDLE process, void* address, const uint8_t* bytes, size_t count);
void patchGameExecutable();
void patchEngineModule(HANDLE process, HMODULE engineModule);
