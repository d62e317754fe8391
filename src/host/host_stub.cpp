/*
 * Every presentation hook and patch routine here does nothing, and writeProcessBytes always
 * reports failure.
 */
#include "host/presentation.h"
void installTitleHook() {}
void installQuitPromptHook() {}
void installMovieHook(HMODULE) {}
bool writeProcessBytes(HANDLE, void*, const uint8_t*, size_t) { return false; }
void patchGameExecutable() {}
void patchEngineModule(HANDLE, HMODULE) {}
