/*
 * Begin, commit and abort report success; every attach returns the nonzero code 1.
 */
#include "hook/hook.h"
long DetourTransactionBegin() { return 0; }
long DetourAttach(void**, void*) { return 1; }
long DetourTransactionCommit() { return 0; }
long DetourTransactionAbort() { return 0; }
