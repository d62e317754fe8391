#pragma once
// The module's spine: attach sequence, late start-up step, start-up thread.
#include <windows.h>
#include <atomic>

extern bool attachDone;
extern HINSTANCE moduleInstance;

void onProcessAttach(HINSTANCE instance);
// processEnding: the detach comes from the process's end, not FreeLibrary.
void onProcessDetach(bool processEnding);
void installHostPatches(HINSTANCE instance);
void runLateStartup();
DWORD WINAPI startupThreadMain(LPVOID parameter);

void installFullScreenHook();

// How many times the late start-up step has done its work (0 or 1). Tests
// read it through the substitute host to show a second call changes nothing.
extern std::atomic<long> lateStartupRuns;

// False when the module carries a host signature that the host's images in
// memory did not match at attach: then no hook or byte goes to a fixed place.
extern bool hostCodeWritable;
