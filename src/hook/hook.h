#pragma once
// The interception layer: four operations of a hooking transaction over
// x86-32 functions of this process.
//
// A HookSlot is a pointer-sized cell per redirected function. The installer
// stores the target's entry address in it; DetourAttach queues slot and hook;
// DetourTransactionCommit rewrites every queued slot to its trampoline (which
// runs the original function) and then redirects each target to its hook.
// After a failed attach the transaction commits nothing, and after an abort
// every slot still holds its target.
//
// One transaction is open at a time in the process, owned by the thread
// that began it; Attach, Commit and Abort from any other thread fail with
// ERROR_INVALID_OPERATION and leave it alone.
//
// DetourAttach does every fallible step: it decodes and moves the target's
// first instructions into a trampoline (VirtualAlloc'd, then made
// execute-read, never freed once committed) and makes the bytes it will
// write writable. Commit cannot fail half-way: it stores every slot, then
// redirects each target to its hook, restores the targets' protection and
// flushes the instruction cache. Other threads may be running the targets
// meanwhile (none is suspended), so no thread entering a target ever runs
// a half-written jump:
//   - a hot-patchable head (`8B FF`, mov edi,edi, with 5 bytes of 90 or CC
//     padding before it, as system libraries are built) gets E9 rel32 in the
//     padding and then `EB F9` (a short jump to it) over `8B FF` in one
//     2-byte store; bytes 2 on stay as they were;
//   - any other head gets E9 rel32 over its first 5 bytes in one locked
//     8-byte compare-exchange (atomic at any alignment; the aligned word
//     holding the 5 bytes when there is one). A thread that stopped inside
//     those bytes (after a short first instruction) is not protected.
// The rest of the overwritten instructions is left as it was. A head
// hot-patched before (`EB F9` to an E9 in its padding) is taken as starting
// at that E9, so a second hook stacks on the first. A commit after a failed
// attach installs nothing, undoes the prepared protections and returns the
// attach's error; once an attach failed, later attaches of the transaction
// return that error too.
//
// Results are 0 (NO_ERROR) or a Windows error code:
//   ERROR_INVALID_HANDLE      null slot or null target
//   ERROR_INVALID_OPERATION   no transaction open on this thread, one already
//                             open, or a target overlapping one already
//                             attached in this transaction
//   ERROR_NOT_ENOUGH_MEMORY   no trampoline memory, or more than 16 attaches
//   ERROR_INVALID_BLOCK       the target is too small or cannot be relocated
//   ERROR_INVALID_PARAMETER   null hook, or a filter's argument offset
//                             past 127
#include <cstdint>

#include "hook/trampoline.h"

long DetourTransactionBegin();
long DetourAttach(void** slot, void* hook);

// DetourAttach for a hook that wants only some of the target's calls. The
// trampoline page gets the filter's test in front of the moved head, and
// the target is redirected to that test instead of to the hook: a call the
// test lets through goes to the hook; any other runs the original function
// at once, through direct jumps only (no indirect jump, no stop in the
// hook). When the target ends within a few instructions of its head (an
// import thunk, a small leaf) its tail is moved too, so that path does not
// jump back into the target either. The slot gets the trampoline behind the
// test, so the hook's calls through it are not tested again. The test
// overwrites EAX and the flags on the way (see trampoline::makeFilter); the
// hook must still answer any call, as it may be called directly too.
using DetourFilter = trampoline::Filter;
long DetourAttachFiltered(void** slot, void* hook, const DetourFilter& filter);
long DetourTransactionCommit();
long DetourTransactionAbort();

// Told the result of every Begin, Attach, Commit and Abort of any thread,
// after the step; null (the default) costs one test per step. Set once,
// before hooks are installed, by whoever wants to report installs.
enum class DetourStep { Begin, Attach, Commit, Abort };
using DetourObserver = void (*)(DetourStep step, long result);
extern DetourObserver detourObserver;

// Typed convenience for slots declared as function pointers.
template <class Fn>
inline long DetourAttach(Fn* slot, Fn hook)
{
    return DetourAttach(reinterpret_cast<void**>(slot), reinterpret_cast<void*>(hook));
}
template <class Fn>
inline long DetourAttachFiltered(Fn* slot, Fn hook, const DetourFilter& filter)
{
    return DetourAttachFiltered(reinterpret_cast<void**>(slot), reinterpret_cast<void*>(hook),
                                filter);
}
