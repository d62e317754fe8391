#pragma once
// The operating-system seam of the interception layer: the few memory calls
// a transaction makes. Everything that decides what to write lives in the
// portable decoder and trampoline builder; this is only how to write it.
#include <cstddef>
#include <cstdint>

namespace hookmem {

// Memory for one trampoline, readable and writable, not executable.
// Null when the system has none.
uint8_t* allocate(size_t size);
// Gives back memory from allocate() that was never made executable.
void release(uint8_t* p);
// Makes [p, p+size) executable and read-only. 0 or a Windows error code.
long makeExecuteRead(uint8_t* p, size_t size);
// Makes the page holding p writable (keeping it executable) and returns its
// protection before, for restore(). 0 or a Windows error code.
long makeWritable(uint8_t* p, uint32_t& previous);
void restore(uint8_t* p, uint32_t previous);
void flush(const uint8_t* p, size_t size);
// How many of the `want` bytes from p can be read without a fault.
size_t readable(const uint8_t* p, size_t want);
uint32_t currentThread();

constexpr uintptr_t PAGE_SIZE_BYTES = 4096;

}  // namespace hookmem
