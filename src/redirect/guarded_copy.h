#pragma once
// A copy that a bad address cannot turn into an exception.
//
// The file hooks copy into buffers the game hands them, on any of its
// threads. Checking the buffer first (VirtualQuery) and copying afterwards
// are two steps: another thread may free or protect the buffer in between,
// and the copy would then fault inside the hook with the file table's lock
// held. This copy carries its own exception frame: a fault in it, on either
// side, ends it and it answers false, as the system's ReadFile answers
// ERROR_NOACCESS for such a buffer. Bytes before the faulting one may have
// been written by then; the system does the same.
#include <cstdint>

extern "C" bool __cdecl guardedCopy(void* destination, const void* source, uint32_t size);
