#pragma once
// `packtool imports GAME.EXE`: the DLLs a game imports, and which of them a
// proxy loader build exists for, so the patch maker can pick its name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"

namespace packtool {

// The DLL names of a 32-bit PE file's import directory, in its order, as the
// Windows loader walks it (up to the first descriptor without a name or an
// address table). False with a reason when the file is not such an image or
// the directory does not lie inside it.
bool readImportedDlls(const uint8_t* data, size_t size, std::vector<std::string>& dlls, std::string& error);

// The loader build for a DLL name (any case, with or without ".dll"):
// "winmm" for "WINMM.dll"; empty when there is none.
std::string loaderBuildFor(const std::string& dll);

int importsCommand(const Args& args);

}  // namespace packtool
