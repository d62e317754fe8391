#pragma once
// How the launcher and the loader tell the player what went wrong: a message
// box (unless asked not to) and the same text on stderr, in UTF-8 for a pipe
// or a file.
#include <windows.h>

#include <string>

namespace launcher {

extern const wchar_t LAUNCHER_CAPTION[];

void report(const std::wstring& text, bool showBox, const wchar_t* caption = LAUNCHER_CAPTION);

// The system's own description of an error code, without the trailing line
// break; a plain number when the system has none.
std::wstring systemReason(DWORD error);

// The same for an NTSTATUS, such as the exit status of a process the loader
// could not start.
std::wstring statusReason(DWORD status);

}  // namespace launcher
