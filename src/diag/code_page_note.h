#pragma once
// The log's line on the system's code page. Under Wine the warning's
// remedies (a Windows setting, Locale Emulator) do not apply: the code page
// comes from the locale the game is started in, so the line says how to
// start it there.
#include <string>

namespace diag {

// `wineVersion`: what ntdll's wine_get_version says, or null on Windows.
std::string codePageNote(unsigned codePage, const char* wineVersion);

}  // namespace diag
