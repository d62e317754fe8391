#pragma once
// What the loader tells the player, in the launcher's words and manner: a
// message box and the same text on stderr.
#include <windows.h>

#include <string>

namespace loader {

void notify(const std::wstring& text);

// For what the game cannot run without: tells the player once and ends the
// process with `exitCode`. A second thread that gets here meanwhile waits
// for that end instead of showing a second box; the box's own thread, come
// back here from inside the box, ends the process at once.
[[noreturn]] void fatal(const std::wstring& text, UINT exitCode);

}  // namespace loader
