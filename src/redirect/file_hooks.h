#pragma once
// The four file hooks and their slots. Exposed so that tests can point the
// slots at fakes and call the hooks directly.
#include <windows.h>
#include <cstdint>

using PalFileCreateExFn = HANDLE(__cdecl*)(const char* path, uint32_t a2, uint32_t a3,
                                            uint32_t a4, uint32_t a5, uint32_t* info);
using ReadFileFn = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);

extern PalFileCreateExFn palFileCreateExSlot;
extern void* palFileSetFilePointerSlot;  // reached by a jump, any argument count
extern ReadFileFn readFileSlot;
extern CloseHandleFn closeHandleSlot;

HANDLE __cdecl palFileCreateExHook(const char* path, uint32_t a2, uint32_t a3, uint32_t a4,
                                   uint32_t a5, uint32_t* info);
// Written in assembly: the engine passes at least five arguments and only the
// first and fifth are ours, so a call that is not for a virtual file goes on
// by a jump with the caller's frame untouched.
extern "C" void palFileSetFilePointerHook();
// Written in assembly too: they see every ReadFile and CloseHandle of the
// process, and a handle that cannot be virtual goes on to the system after
// one test and a jump, with the caller's frame untouched.
extern "C" BOOL WINAPI readFileHook(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                                    LPOVERLAPPED overlapped);
extern "C" BOOL WINAPI closeHandleHook(HANDLE object);

// Attaches readFileHook and closeHandleHook, in the transaction open on this
// thread, each behind a filter in its trampoline page that lets through
// only handle values that may be fabricated: every other ReadFile and
// CloseHandle of the process goes on to the system by direct jumps, without
// a stop in the hook. 0, or the first failing attach's error.
long attachReadAndCloseHooks();

// The seek decision for one handle: -1 when the call is not ours, otherwise
// the one-byte result (1 for move methods 0 to 2, 0 for any other).
extern "C" int __cdecl virtualSeekResult(uint32_t handle, uint32_t method);
