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
// Results are 0 (NO_ERROR) or a Windows error code:
//   ERROR_INVALID_HANDLE      null slot or null target
//   ERROR_INVALID_OPERATION   no transaction open, or one already open
//   ERROR_NOT_ENOUGH_MEMORY   no trampoline memory
//   ERROR_INVALID_BLOCK       the target is too small or cannot be relocated
//   ERROR_INVALID_PARAMETER   null hook
#include <cstdint>

long DetourTransactionBegin();
long DetourAttach(void** slot, void* hook);
long DetourTransactionCommit();
long DetourTransactionAbort();

// Typed convenience for slots declared as function pointers.
template <class Fn>
inline long DetourAttach(Fn* slot, Fn hook)
{
    return DetourAttach(reinterpret_cast<void**>(slot), reinterpret_cast<void*>(hook));
}
